import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const page = (name: string) => resolve(import.meta.dirname, name);

export default defineConfig({
  // Pages are served from the root of the application's own origin, and
  // every asset is requested by its absolute path ("/assets/...").
  base: "/",
  plugins: [react(), tailwindcss()],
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
