// The browser tests' own page: the render modules on a bare page, reached
// from the test through window.kr.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const outDir = join(here, "../../test-results/render-page");

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  esbuild: { jsx: "automatic" },
  build: { outDir, emptyOutDir: true, modulePreload: false, assetsInlineLimit: Number.MAX_SAFE_INTEGER },
};
