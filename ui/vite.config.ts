import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const page = (name: string) => resolve(import.meta.dirname, name);

// The main page imports its views (src/app/App.tsx) as a module of their own right after its
// entry runs. Named in the page as module preloads, they and the modules they import are read
// and compiled while the entry still runs, instead of only once it asks for them.
const FIRST_SCREEN_MODULES = [page("src/app/App.tsx"), page("src/app/ErrorBoundary.tsx")];

function preloadFirstScreen(): Plugin {
  return {
    name: "tarvolen-preload-first-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle || !ctx.chunk) return;
        const chunks = new Map(Object.values(bundle).flatMap((out) => (out.type === "chunk" ? [[out.fileName, out] as const] : [])));
        const wanted: string[] = [];
        const visit = (file: string) => {
          const chunk = chunks.get(file);
          if (!chunk || wanted.includes(file) || file === ctx.chunk!.fileName) return;
          wanted.push(file);
          chunk.imports.forEach(visit);
        };
        for (const file of ctx.chunk.dynamicImports) {
          const chunk = chunks.get(file);
          if (chunk?.facadeModuleId && FIRST_SCREEN_MODULES.includes(chunk.facadeModuleId)) visit(file);
        }
        return wanted
          .filter((file) => !html.includes(`/${file}"`))
          .map((file) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` }, injectTo: "head" as const }));
      },
    },
  };
}

export default defineConfig({
  // Pages are served from the root of the application's own origin, and
  // every asset is requested by its absolute path ("/assets/...").
  base: "/",
  plugins: [react(), tailwindcss(), preloadFirstScreen()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Everything is served from the program's embedded file table, so
    // inlining images as data URLs gains nothing; keep them as files.
    assetsInlineLimit: 0,
    // Chunks are read from memory, not fetched over a network; the limit only flags
    // chunks far beyond what the main window needs at start.
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      input: {
        main: page("index.html"),
        overlay: page("overlay.html"),
        "stop-button": page("stop-button.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
