// The settings view, the account dialog and the update notice in chromium
// against a fake desktop: every panel with its optional rows shown, in every
// theme and language at the default and the minimum window size, checked for
// overflow, cut text and unnamed controls; a keyboard walk that changes
// settings without a mouse.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { STORAGE, libraryItems, mainWindowBridge } from "./fixtures/main-window.mjs";
import { frontendDir, openPage, serverAndBrowser } from "./harness.mjs";
import { focusedElement, layoutFaults, unnamedControls } from "./layout-checks.mjs";

const shared = serverAndBrowser();

const THEMES = ["dark", "light", "eyecare"];
const LOCALES = ["zh", "en"];
const SIZES = [
  [1240, 800],
  [900, 620],
];

const FOUND = {
  currentVersion: "1.1.13",
  latestVersion: "1.2.0",
  hasUpdate: true,
  notes: "修复若干问题\n新增光影预设与更多细节改进，说明文字较长时应在框内换行而不是撑破卡片。",
  publishedAt: "2026-12-20T08:00:00Z",
  releaseUrl: "https://www.site.test/releases/1.2.0",
  assetUrl: "https://dl.site.test/Korvendal-1.2.0-setup.exe",
  assetName: "Korvendal-1.2.0-setup.exe",
  assetSize: 52428800,
  assetSha256: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  channel: "stable",
  signatureVerified: true,
};

// Every optional row on: volume, busy threshold, taskbar box with opacity,
// hotkey chips, rules, a custom storage folder with a long path.
const SETTINGS = {
  audio: true,
  pauseOnHighCpu: true,
  taskbarStyle: "acrylic",
  taskbarColor: "#0ea5e9",
  taskbarOpacity: 0.65,
  hotkeysEnabled: true,
  appRules: [
    { id: "app-rule-a-game", process: "C:\\Program Files (x86)\\Steam\\steamapps\\common\\A Very Long Game Name\\Game.exe", condition: "foreground", action: "pause", enabled: true },
    { id: "app-rule-b-obs64", process: "obs64.exe", condition: "running", action: "keepRunning", enabled: false },
  ],
  ledSync: { enabled: true, provider: "openRgb", host: "127.0.0.1", port: 6742, webhookUrl: "", brightness: 0.85, smoothing: 0.45 },
};

async function settingsPage({ theme = "dark", locale = "zh", replies = {}, storage = {} } = {}) {
  const bridge = mainWindowBridge(libraryItems(4), {
    replies: {
      get_wallpaper_storage_info: { ...STORAGE, isCustom: true, currentDir: "/home/user/一个很长的文件夹名字/另一个很长的子文件夹/Korvendal 壁纸存储目录" },
      check_for_update: FOUND,
      list_crash_logs: [{ fileName: "crash-1.log", sizeBytes: 100, preview: "" }],
      decoder_caps: [
        { codec: "H.264", status: "", hardware: true, software: true },
        { codec: "VP9", status: "", hardware: false, software: true },
        { codec: "HEVC", status: "", hardware: false, software: false },
        { codec: "AV1", status: "", hardware: false, software: false },
      ],
      list_running_apps: [
        { exe: "obs64.exe", title: "OBS" },
        { exe: "Code.exe", title: "Editor" },
      ],
      ...replies,
    },
    config: { settings: { uiTheme: theme, ...SETTINGS } },
    storage: { "korvendal.ui.theme": theme, "korvendal.locale.v1": locale, "korvendal.update.autoCheck": "0", ...storage },
  });
  const { page } = await openPage(shared.browser, shared.server, "", bridge);
  await page.locator(".nav-item").last().click();
  await page.locator(".settings-view").waitFor();
  return page;
}

describe("settings view", () => {
  it("fits the window in every theme and language, panel by panel", { timeout: 600000 }, async () => {
    const shots = join(frontendDir, "test-results", "settings");
    mkdirSync(shots, { recursive: true });
    const faults = [];
    for (const theme of THEMES) {
      for (const locale of LOCALES) {
        const page = await settingsPage({ theme, locale });
        // the rows that show only after an action
        await page.locator(".kr-update-card .btn").first().click();
        await page.locator(".kr-update-new").waitFor();
        await page.locator(".kr-update-buttons .btn.ghost").click();
        await page.locator(".app-rule-add .btn").last().click();
        await page.locator(".app-rule-chips").waitFor();
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          const panels = await page.locator(".settings-view .panel").count();
          for (let i = 0; i < panels; i++) {
            await page.locator(".settings-view .panel").nth(i).scrollIntoViewIfNeeded();
            if (theme === "dark" || i === 0) {
              writeFileSync(join(shots, `${theme}-${locale}-${w}x${h}-${String(i).padStart(2, "0")}.png`), await page.screenshot());
            }
          }
          const name = `${theme}-${locale}-${w}x${h}`;
          for (const f of await layoutFaults(page)) faults.push(`${name}: ${f}`);
          for (const f of await unnamedControls(page)) faults.push(`${name}: no accessible name: ${f}`);
        }
        await page.close();
      }
    }
    assert.deepEqual(faults, []);
  });

  it("the account dialog and the update notice fit the smallest window", { timeout: 180000 }, async () => {
    const faults = [];
    const tickets = {
      unread_count: 0,
      items: [
        { id: 1, ticket_no: "FB-20261201-0001", created_at: "2026-12-01 08:00", status: "RESOLVED", title: "切换壁纸时偶尔卡顿", content: "第一行\n第二行很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长", admin_reply: "已在 1.2.0 修复", replied_at: "2026-12-02 10:00" },
        { id: 2, ticket_no: "FB-20261203-0002", created_at: "2026-12-03 09:30", status: "PENDING", title: "", content: "希望增加更多光影预设", admin_reply: null },
      ],
    };
    for (const signedIn of [false, true]) {
      const account = signedIn
        ? { loggedIn: true, sub: "u1", name: "林晓", email: "a-very-long-address-for-testing@example.com", role: "USER" }
        : { loggedIn: false, sub: "", name: "", email: "", role: "" };
      const page = await settingsPage({
        replies: { get_qova_account: account, list_my_feedbacks: tickets },
        storage: { "korvendal.update.autoCheck": "1" },
      });
      await page.setViewportSize({ width: 900, height: 620 });
      await page.locator(".kr-update-toast").waitFor({ timeout: 10000 });
      for (const f of await layoutFaults(page)) faults.push(`notice: ${f}`);
      await page.locator(".header-actions [aria-label*='QOVA'], .header-actions [aria-label*='账号']").first().click();
      const dialog = page.locator("[role=dialog]");
      await dialog.waitFor();
      for (const tab of [0, 1, 2]) {
        await dialog.locator(".account-tabs .btn").nth(tab).click();
        if (signedIn && tab === 0) await dialog.locator(".btn.danger").click();
        if (!signedIn && tab === 0) await dialog.locator(".account-modes .btn").nth(1).click();
        await page.waitForTimeout(100);
        const name = `account ${signedIn ? "in" : "out"} tab ${tab}`;
        writeFileSync(join(frontendDir, "test-results", "settings", `${name.replaceAll(" ", "-")}.png`), await page.screenshot());
        for (const f of await layoutFaults(page)) faults.push(`${name}: ${f}`);
        for (const f of await unnamedControls(page)) faults.push(`${name}: no accessible name: ${f}`);
      }
      await page.keyboard.press("Escape");
      await page.waitForTimeout(50);
      assert.equal(await dialog.count(), 0);
      await page.close();
    }
    assert.deepEqual(faults, []);
  });

  it("is walked and changed without a mouse, every stop showing its focus", { timeout: 120000 }, async () => {
    const page = await settingsPage();
    await page.setViewportSize({ width: 1240, height: 800 });
    const focused = () => focusedElement(page);
    // from the view's first button on, as a keyboard user reaches it
    await page.locator(".settings-view .btn").first().focus();
    await page.keyboard.press("Shift+Tab");
    const seen = [];
    for (let i = 0; i < 200; i++) {
      await page.keyboard.press("Tab");
      const f = await focused();
      seen.push(f);
      assert.ok(f.outline, `focus visible on ${f.role} ${f.name}`);
      assert.ok(f.inView, `focused ${f.role} ${f.name} scrolled into view`);
      if (f.name === "高动态范围色彩（HDR）") break;
    }
    assert.equal(seen.at(-1).name, "高动态范围色彩（HDR）");
    assert.ok(seen.some((s) => s.role === "radio"), "theme cards reached");
    const calls = () => page.evaluate(() => window.__KR_BRIDGE__.calls.filter((c) => c.command === "save_config").length);
    const before = await calls();
    await page.keyboard.press("Space");
    await page.waitForFunction((n) => window.__KR_BRIDGE__.calls.filter((c) => c.command === "save_config").length > n, before);
    assert.equal((await focused()).checked, "true");
    const saved = await page.evaluate(() => window.__KR_BRIDGE__.calls.filter((c) => c.command === "save_config").at(-1).args.config.settings.hdr);
    assert.equal(saved, true);

    // a theme card is chosen from the keyboard
    await page.locator(".theme-card").nth(1).focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.close();
  });
});
