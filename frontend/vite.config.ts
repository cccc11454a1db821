import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The shell embeds every file; inlining nothing keeps the set to index.html, one script, one sheet, the logo.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "overlay/**/*.test.ts"],
    restoreMocks: true,
    // A loaded machine (parallel builds, CI) can take seconds to render a page the first time; the
    // tests wait on events, so only a hang should fail them.
    testTimeout: 30_000,
    setupFiles: ["src/test/setup.ts"],
    // Files share a worker's page and modules instead of building a fresh page for each (which took three
    // quarters of the run). Each test leaves the page empty (setup.ts) and puts its own transport in place.
    isolate: false,
  },
});
