// Serves the built front end on loopback with the page's real security
// policy, and drives Debian's chromium headless against it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { after, before } from "node:test";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createFakeBridge } from "../src/testing/fake-bridge.js";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, "..");
const distDir = join(frontendDir, "dist");
const repoDir = resolve(frontendDir, "..");
const CHROMIUM = process.env.KR_CHROMIUM || "/usr/bin/chromium";

const MIME = { ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

/** The policy the executable sends, computed from the same build by the same script. */
function policy() {
  return execFileSync("python3", [join(repoDir, "scripts/embed_frontend.py"), "--policy", distDir], {
    encoding: "utf8",
  }).trim();
}

/**
 * Serves the built front end, or the already built folder `dir` (then without
 * the executable's policy).
 */
export async function startServer({ dir } = {}) {
  if (!dir && !existsSync(join(distDir, "index.html"))) {
    execFileSync("npx", ["vite", "build"], { cwd: frontendDir, stdio: "inherit" });
  }
  const root = dir ?? distDir;
  const csp = dir ? null : policy();
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const path = url.pathname === "/" ? "/index.html" : decodeURIComponent(url.pathname);
    const file = normalize(join(root, path));
    if (!file.startsWith(root + "/") || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": MIME[extname(file)] ?? "application/octet-stream" };
    if (csp && file.endsWith("index.html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    csp,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "kr-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--disable-gpu",
      // WebGL2 on the software rasteriser, as on a machine without a GPU
      "--enable-unsafe-swiftshader",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Installs the fake native bridge before any page script runs. `replies` maps
 * command names to JSON replies; `errors` to rejection strings; `storage`
 * seeds local storage. The page reaches the fake as window.__KR_BRIDGE__
 * (calls, closed, emit).
 */
export async function installBridge(page, { replies = {}, errors = {}, storage = {} } = {}) {
  await page.addInitScript({
    content: `(() => {
      // one browser profile serves every test: start each page from clean storage
      localStorage.clear();
      for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);
      (${createFakeBridge.toString()})(window, ${JSON.stringify(replies)}, ${JSON.stringify(errors)});
    })();`,
  });
}

/**
 * A new page of `browser` on `search` of the served build, with the fake bridge
 * installed. `violations` collects the policy violations the console reports.
 */
export async function openPage(browser, server, search, bridge) {
  const page = await browser.context.newPage();
  const violations = [];
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  await installBridge(page, bridge);
  await page.goto(`${server.origin}/${search}`);
  return { page, violations };
}

// One page server and one browser for a test file: started before its tests,
// stopped after them. Read `server` and `browser` from the returned object.
export function serverAndBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await startBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/**
 * Waits until the page is still: every finite animation and transition has
 * ended, every image in the window has loaded (or failed; lazy ones below the
 * fold never start), and two frames were drawn after that. On a loaded
 * machine this takes as long as it takes; the test's own time limit ends a
 * page that never settles.
 */
export async function settled(page) {
  await page.waitForFunction(
    () => {
      const moving = document
        .getAnimations()
        .some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      const shown = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
      };
      return !moving && [...document.images].filter(shown).every((img) => img.complete);
    },
    null,
    { timeout: 0 },
  );
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}
