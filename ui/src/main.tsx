import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installOverlayScroll } from "./app/overlayScroll";
import { initNetworkProxy, initPlatform } from "./agent/sandbox";
import { startModuleServices } from "./app/startup";
import { shareStyleNonce } from "./components/styleNonce";
import { registerRenderableBlocks } from "./preview/blocks/register";
import "./styles/index.css";

declare global {
  interface Window {
    /** False until the root view is handed to React; the page's start-up error handler reads it. */
    __tarvolenRootMounted?: boolean;
  }
}

shareStyleNonce();
registerRenderableBlocks();
void startModuleServices({ initPlatform, initNetworkProxy });
installOverlayScroll();
// Benchmark hooks load only into a page opened for a benchmark run.
if (new URLSearchParams(location.search).get("bench") === "1") {
  void import("./bench/benchHooks");
  void import("./bench/outputsBench");
  void import("./bench/mcpBench");
  void import("./bench/skillInstallBench");
}

const container = document.getElementById("root");
if (!container) throw new Error("the page has no #root element");

// The views come as a module of their own, loaded at once beside this one.
Promise.all([import("./app/App"), import("./app/ErrorBoundary")]).then(
  ([{ App }, { ErrorBoundary }]) => {
    createRoot(container).render(
      <StrictMode>
        <ErrorBoundary>
          <App />
        </ErrorBoundary>
      </StrictMode>,
    );
    window.__tarvolenRootMounted = true;
  },
  (error: unknown) => {
    // A rejection is not an "error" event: hand it to the page's start-up error page as one.
    window.dispatchEvent(new ErrorEvent("error", { error, message: String(error) }));
  },
);
