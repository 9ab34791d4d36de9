import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage as openPageOf, serverAndBrowser } from "./harness.mjs";

const shared = serverAndBrowser();

const openPage = (search, bridge) => openPageOf(shared.browser, shared.server, search, bridge);

function scene(id) {
  return {
    id,
    title: id,
    path: "",
    kind: "scene",
    width: 3840,
    height: 2160,
    addedAt: "2026-12-13T00:00:00Z",
    tags: [],
    favorite: false,
    builtin: false,
    variants: [],
    scene: {
      backgroundColorA: "#081226",
      backgroundColorB: "#172d4f",
      parallaxStrength: 0.04,
      layers: [],
      particles: { kind: "none", count: 0, speed: 1, size: 1, color: "#ffffff", wind: 0, audioPulse: false },
      widgets: {
        showClock: true, clock24h: true, showDate: true, showSpectrum: false, showCountdown: false,
        countdownTitle: "", countdownDate: "", showSystemStats: false, showMediaCard: false,
        greeting: "", position: "center", opacity: 1,
      },
    },
  };
}

describe("page boot", () => {
  it("boots the main window and applies the stored theme before the bundle", async () => {
    const { page, violations } = await openPage("", {
      storage: { "korvendal.ui.theme": "eyecare", "korvendal.locale.v1": "zh" },
    });
    await page.locator("#root h1").waitFor();
    assert.equal(await page.locator("#root h1").textContent(), "壁纸库");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "eyecare");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
    assert.deepEqual(violations, []);
    await page.close();
  });

  it("reads an unknown stored theme as dark", async () => {
    const { page } = await openPage("", { storage: { "korvendal.ui.theme": "neon" } });
    await page.locator("#root h1").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await page.close();
  });

  it("boots the screensaver with the assigned wallpaper and the clock", async () => {
    const config = {
      version: 2,
      wallpapers: [scene("a"), scene("b")],
      assignments: [{ monitorId: "*", wallpaperId: "b", fit: "cover" }],
    };
    const { page, violations } = await openPage("?mode=screensaver", { replies: { get_config: config } });
    await page.locator("[data-wallpaper-id]").waitFor();
    assert.equal(await page.locator("[data-wallpaper-id]").getAttribute("data-wallpaper-id"), "b");
    assert.match(await page.locator(".kr-wallpaper-fullscreen").textContent(), /\d{2}:\d{2}.*Korvendal 屏保/);
    const box = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector(".kr-wallpaper-fullscreen"));
      return [s.position, s.top, s.left, s.width, s.height, s.overflow, s.backgroundColor, s.cursor];
    });
    assert.deepEqual(box, ["fixed", "0px", "0px", "1280px", "720px", "hidden", "rgb(5, 8, 13)", "none"]);
    await page.waitForTimeout(700);
    await page.keyboard.press("a");
    assert.equal(await page.evaluate(() => window.__KR_BRIDGE__.closed), 1);
    assert.deepEqual(violations, []);
    await page.close();
  });

  it("boots the wallpaper page for its monitor without touching the theme", async () => {
    const surface = {
      monitorId: "DISPLAY-1", item: scene("w1"), fit: "cover", layout: "clone", paused: false, fpsCap: 60,
      muted: true, volume: 0.5, mouseParallax: true, audioReactive: true,
    };
    const { page } = await openPage("?mode=wallpaper", {
      replies: { get_wallpaper_surface: surface },
      storage: { "korvendal.ui.theme": "light" },
    });
    await page.locator("[data-wallpaper-id='w1']").waitFor();
    const calls = await page.evaluate(() => window.__KR_BRIDGE__.calls);
    assert.deepEqual(calls[0], { command: "get_wallpaper_surface", args: { monitorId: "DISPLAY-1" } });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
    await page.evaluate((s) => window.__KR_BRIDGE__.emit("kr://wallpaper-state", { ...s, item: { ...s.item, id: "w2" } }), surface);
    await page.locator("[data-wallpaper-id='w2']").waitFor();
    await page.close();
  });
});

describe("error boundary", () => {
  it("shows the recovery panel for a view that throws, and reloads in the same mode", async () => {
    // A configuration reply whose library is not a list breaks the screensaver's rendering.
    const { page } = await openPage("?mode=screensaver", { replies: { get_config: { wallpapers: 5, assignments: [] } } });
    const logged = [];
    page.on("console", (m) => logged.push(m.text()));
    const panel = page.getByRole("alert");
    await panel.waitFor();
    assert.match(await panel.textContent(), /Korvendal 界面遇到意外异常/);
    assert.match(await panel.locator("pre").textContent(), /\S/);
    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "重新加载界面" }).click()]);
    assert.match(page.url(), /\?mode=screensaver$/);
    await page.getByRole("alert").waitFor();
    assert.ok(logged.some((t) => t.includes("[Korvendal ErrorBoundary]")));
    await page.close();
  });
});

describe("content-security policy", () => {
  it("is served with the page and names the inline script's hash only", () => {
    assert.match(shared.server.csp, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=';/);
    assert.doesNotMatch(shared.server.csp, /script-src[^;]*'unsafe-inline'/);
  });

  // Another loopback origin: neither the page itself nor any source the policy names.
  const foreign = () => shared.server.origin.replace("127.0.0.1", "localhost");

  /** The main window page, recording policy violations in window.__violations. */
  async function openMainPage() {
    const { page } = await openPage("", {});
    await page.locator("#root h1").waitFor();
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
    });
    return page;
  }
  const settle = (page) => page.waitForTimeout(300).then(() => page.evaluate(() => window.__violations));

  it("blocks an inline script that is not the page's own while the page's own ran", async () => {
    const page = await openMainPage();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__foreign = 1;";
      document.body.appendChild(s);
    });
    const seen = await settle(page);
    assert.equal(await page.evaluate(() => window.__foreign), undefined);
    assert.ok(seen.some((d) => d.startsWith("script-src")), seen.join(","));
    await page.close();
  });

  it("lets any http page load in a frame", async () => {
    const page = await openMainPage();
    await page.evaluate(async (url) => {
      const frame = document.createElement("iframe");
      const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
      frame.src = url;
      document.body.appendChild(frame);
      await loaded;
    }, `${foreign()}/index.html?mode=wallpaper`);
    assert.deepEqual(await settle(page), []);
    assert.ok(page.frames().some((f) => f.url().startsWith(foreign())));
    await page.close();
  });

  it("refuses object elements, form submissions and fetches to foreign origins", async () => {
    const page = await openMainPage();
    const fetched = await page.evaluate(async (url) => {
      const o = document.createElement("object");
      o.data = "/index.html";
      document.body.appendChild(o);
      const form = document.createElement("form");
      form.action = "/index.html";
      form.target = "_blank";
      document.body.appendChild(form);
      form.submit();
      return fetch(url).then(
        () => true,
        () => false,
      );
    }, `${foreign()}/index.html`);
    // a busy page (previews being drawn) may report its violations late
    const expected = ["connect-src", "object-src", "form-action"];
    await page
      .waitForFunction((ds) => ds.every((d) => window.__violations.includes(d)), expected, { timeout: 15000 })
      .catch(() => undefined);
    const seen = await page.evaluate(() => window.__violations);
    assert.equal(fetched, false);
    for (const directive of expected) {
      assert.ok(seen.includes(directive), `${directive} not in ${seen.join(",")}`);
    }
    await page.close();
  });
});
