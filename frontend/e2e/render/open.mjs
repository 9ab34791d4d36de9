// Builds the render test page and opens it in headless chromium.
import { build } from "vite";
import { join } from "node:path";
import { startBrowser, startServer } from "../harness.mjs";
import config, { outDir } from "./vite.config.mjs";

export async function openRenderPage() {
  await build({ ...config, configFile: false });
  const server = await startServer({ dir: outDir });
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => window.kr !== undefined);
  return {
    page,
    errors,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export const goldenDir = join(import.meta.dirname, "../golden");
