import { defineConfig } from "vite";
import pkg from "./package.json" with { type: "json" };

// The executable embeds exactly index.html, one style sheet and one script
// module, so everything else (images, fonts) is inlined and nothing is split.
export default defineConfig({
  base: "./",
  // the one place the page takes its version from (checked against CMake's by a test)
  define: { __KR_VERSION__: JSON.stringify(pkg.version) },
  // the native shell loads the page from here while the front end is developed
  server: { port: 1425, strictPort: true },
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    // A first render in a fresh worker takes seconds on a machine that many
    // builds share; the tests wait for conditions, the limit only ends a hang.
    testTimeout: 30000,
  },
} as never);
