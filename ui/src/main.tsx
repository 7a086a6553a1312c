import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { installOverlayScroll } from "./app/overlayScroll";
import "./styles/index.css";

declare global {
  interface Window {
    /** False until the root view is handed to React; the page's start-up error handler reads it. */
    __tarvolenRootMounted?: boolean;
  }
}

installOverlayScroll();

const container = document.getElementById("root");
if (!container) throw new Error("the page has no #root element");
createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
window.__tarvolenRootMounted = true;
