// The main window in chromium against a fake desktop: every view in every
// theme and language at the default and the minimum window size, checked for
// overflow and clipped text; a keyboard-only walk through the library.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { libraryItems, mainWindowBridge } from "./fixtures/main-window.mjs";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { frontendDir, openPage, serverAndBrowser, settled } from "./harness.mjs";
import { focusedElement, layoutFaults, unnamedControls } from "./layout-checks.mjs";

const shared = serverAndBrowser();

const VIEWS = ["library", "studio", "schedule", "focus", "monitors", "settings"];
const SIZES = [
  [1240, 800],
  [900, 620],
];
const THEMES = ["dark", "light", "eyecare"];
const LOCALES = ["zh", "en"];

// Escape closes the dialog on top: waits for it to go (as long as the test's
// limit allows), then checks that it went.
async function escapeCloses(page, what) {
  await page.keyboard.press("Escape");
  await page.locator("[role=dialog]").first().waitFor({ state: "detached", timeout: 60000 }).catch(() => {});
  assert.equal(await page.locator("[role=dialog]").count(), 0, `${what} closes on Escape`);
}

async function mainPage({ theme = "dark", locale = "zh", items = libraryItems(12), replies = {}, storage = {} } = {}) {
  const bridge = mainWindowBridge(items, {
    replies,
    config: { settings: { uiTheme: theme } },
    storage: { "korvendal.ui.theme": theme, "korvendal.locale.v1": locale, ...storage },
  });
  const { page } = await openPage(shared.browser, shared.server, "", bridge);
  await page.locator(".nav-item").first().waitFor();
  return page;
}

describe("main window views", () => {
  it("fit the window in every theme and language, at 1240×800 and at 900×620", { timeout: 600000 }, async () => {
    const shots = join(frontendDir, "test-results", "main-window");
    mkdirSync(shots, { recursive: true });
    const faults = [];
    for (const theme of THEMES) {
      for (const locale of LOCALES) {
        const page = await mainPage({ theme, locale });
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          for (const [i, view] of VIEWS.entries()) {
            await page.locator(".nav-item").nth(i).click();
            await page.waitForFunction((n) => document.querySelectorAll(".nav-item")[n].ariaCurrent === "page", i);
            await settled(page);
            const name = `${view}-${theme}-${locale}-${w}x${h}`;
            writeFileSync(join(shots, `${name}.png`), await page.screenshot());
            for (const f of await layoutFaults(page)) faults.push(`${name}: ${f}`);
            for (const f of await unnamedControls(page)) faults.push(`${name}: no accessible name: ${f}`);
          }
        }
        await page.close();
      }
    }
    assert.deepEqual(faults, []);
  });

  it("fit the window with the dialogs open", { timeout: 120000 }, async () => {
    const faults = [];
    for (const locale of LOCALES) {
      const page = await mainPage({
        locale,
        replies: {
          check_library_health: {
            checked: 9,
            missing: [{ id: "item-4", title: "网页时钟 5", path: "/home/user/壁纸/一个非常非常长的文件夹名字/另一个很长的子文件夹/item-4.mp4" }],
            duplicates: [{ size: 4096, keepId: "item-0", ids: ["item-0", "item-5", "item-10"] }],
            duplicateBytes: 8192,
          },
        },
      });
      await page.setViewportSize({ width: 900, height: 620 });
      const dialogs = [
        [".wp-card >> nth=0 >> .wp-card-picture", "preview"],
        [".wp-card >> nth=0 >> [aria-label='画面调色、构图与倍速']", "adjust"],
        [".library-top-actions >> button >> nth=2", "health"],
        [".header-actions >> button >> nth=2", "web address"],
        ["[aria-label='打开隐私政策与许可协议'], [aria-label='Open Privacy & Terms']", "legal"],
      ];
      for (const [opener, name] of dialogs) {
        await page.locator(opener).first().click();
        await page.locator("[role=dialog]").first().waitFor();
        await settled(page);
        for (const f of await layoutFaults(page)) faults.push(`${name} ${locale}: ${f}`);
        await escapeCloses(page, name);
      }
      await page.close();
    }
    assert.deepEqual(faults, []);
  });
});

describe("schedule, displays and studio", () => {
  it("fit the window with their dialogs open", { timeout: 120000 }, async () => {
    const faults = [];
    for (const locale of LOCALES) {
      const page = await mainPage({ locale });
      await page.setViewportSize({ width: 900, height: 620 });
      await page.locator(".nav-item").nth(2).click();
      const dialogs = [
        [".forecast-card >> nth=0", "day editor"],
        [".template-card >> nth=3", "rule editor (weekdays, time window)"],
        [".template-card >> nth=0", "rule editor (annual date)"],
      ];
      for (const [opener, name] of dialogs) {
        await page.locator(opener).click();
        await page.locator("[role=dialog]").waitFor();
        await settled(page);
        writeFileSync(join(frontendDir, "test-results", "main-window", `dialog-${name.replace(/[^a-z]+/gi, "-")}-${locale}.png`), await page.screenshot());
        for (const f of await layoutFaults(page)) faults.push(`${name} ${locale}: ${f}`);
        for (const f of await unnamedControls(page)) faults.push(`${name} ${locale}: no accessible name: ${f}`);
        await escapeCloses(page, name);
      }
      await page.close();
    }
    assert.deepEqual(faults, []);
  });

  it("paints motion regions on the studio's preview with the pointer and saves them", { timeout: 120000 }, async () => {
    const saved = { ...libraryItems(1)[0], id: "custom-1", kind: "scene" };
    const page = await mainPage({ replies: { save_creative_wallpaper: [{}, saved] } });
    await page.setViewportSize({ width: 1240, height: 800 });
    await page.locator(".nav-item").nth(1).click();
    await page.getByRole("button", { name: "微风飘动" }).click();
    const box = page.locator(".studio-preview-box");
    assert.equal(await box.evaluate((el) => getComputedStyle(el).cursor), "crosshair");
    const r = await box.boundingBox();
    // a press and a short drag in one spot paint one region; a second press further on another
    await page.mouse.move(r.x + r.width * 0.3, r.y + r.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(r.x + r.width * 0.3 + 3, r.y + r.height * 0.5 + 2, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(r.x + r.width * 0.7, r.y + r.height * 0.4);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.locator(".studio-region-mark").count(), 2);
    assert.equal(await page.locator(".studio-badge").textContent(), "动态涂抹模式 · 已绘制 2/16 区域");
    await page.getByRole("button", { name: "保存到壁纸库" }).click();
    await page.waitForFunction(() => window.__KR_BRIDGE__.calls.some((c) => c.command === "save_creative_wallpaper"));
    const sent = await page.evaluate(() => window.__KR_BRIDGE__.calls.find((c) => c.command === "save_creative_wallpaper").args);
    const regions = sent.scene.photoMotion.regions;
    assert.equal(sent.scene.photoMotion.enabled, true);
    assert.deepEqual(regions.map((g) => [g.effect, g.radius, g.strength]), [["windSway", 0.11, 1], ["windSway", 0.11, 1]]);
    assert.ok(Math.abs(regions[0].x - 0.3) < 0.01 && Math.abs(regions[1].y - 0.4) < 0.01, JSON.stringify(regions));
    await page.close();
  });

  it("draws the studio's work and saves the canvas as its thumbnail", { timeout: 120000 }, async () => {
    const saved = { ...libraryItems(1)[0], id: "custom-1", kind: "scene" };
    const page = await mainPage({ replies: { save_creative_wallpaper: [{}, saved] } });
    await page.setViewportSize({ width: 1240, height: 800 });
    await page.locator(".nav-item").nth(1).click();
    const decode = (dataUrl) => PNG.sync.read(Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));
    for (const [i, mode] of ["互动场景", "实时光影"].entries()) {
      await page.getByRole("button", { name: mode, exact: true }).click();
      await page.waitForFunction(() => document.querySelector(".studio-preview-box canvas")?.width > 0);
      await page.waitForTimeout(300);
      // Time stands still from here: the stage draws only on demand, so the
      // saved thumbnail and the picture read afterwards show the same frame.
      // The save is pressed without moving the pointer, which the stage follows.
      const reference = await page.evaluate(() => {
        window.requestAnimationFrame = () => 0;
        return new Promise((ok) =>
          setTimeout(() => {
            const button = [...document.querySelectorAll(".studio-actions button")].find((b) => b.textContent === "保存到壁纸库");
            button.click();
            const canvas = document.querySelector(".studio-preview-box canvas");
            canvas.__krRenderNow();
            const out = document.createElement("canvas");
            out.width = 480;
            out.height = 270;
            out.getContext("2d").drawImage(canvas, 0, 0, 480, 270);
            ok(out.toDataURL("image/png"));
          }, 100),
        );
      });
      await page.waitForFunction(() => window.__KR_BRIDGE__.calls.some((c) => c.command === "save_creative_wallpaper"));
      const sent = await page.evaluate(() => window.__KR_BRIDGE__.calls.filter((c) => c.command === "save_creative_wallpaper").at(-1).args);
      assert.equal(sent.kind, i === 0 ? "scene" : "shader");
      assert.match(sent.thumbnailBase64 ?? "", /^data:image\/png;base64,/);
      const thumb = decode(sent.thumbnailBase64);
      const drawn = decode(reference);
      assert.deepEqual([thumb.width, thumb.height], [480, 270]);
      // not a flat picture: the channels vary across it
      const values = [];
      for (let p = 0; p < drawn.data.length; p += 4 * 97) values.push(drawn.data[p] + drawn.data[p + 1] + drawn.data[p + 2]);
      const mean = values.reduce((a, b) => a + b, 0) / values.length;
      const spread = Math.sqrt(values.reduce((a, b) => a + (b - mean) ** 2, 0) / values.length);
      assert.ok(spread > 8, `${mode}: the canvas is flat (spread ${spread.toFixed(1)})`);
      const differing = pixelmatch(thumb.data, drawn.data, null, 480, 270, { threshold: 0.1 }) / (480 * 270);
      assert.ok(differing < 0.01, `${mode}: thumbnail differs from the canvas in ${(differing * 100).toFixed(2)}% of pixels`);
      await page.reload();
      await page.locator(".nav-item").nth(1).click();
    }
    await page.close();
  });
});

describe("keyboard", () => {
  it("walks the library without a mouse: search, filter, preview and back", { timeout: 120000 }, async () => {
    const page = await mainPage({ items: libraryItems(8) });
    await page.setViewportSize({ width: 1240, height: 800 });
    const focused = () => focusedElement(page);
    // every stop up to the search box shows its focus
    const stops = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      const f = await focused();
      stops.push(f);
      assert.ok(f.outline, `focus visible on ${f.tag} ${f.name}`);
      if (f.tag === "INPUT" && f.name === "搜索标题或标签...") break;
    }
    assert.equal(stops.at(-1).name, "搜索标题或标签...");
    assert.ok(stops.some((s) => s.name === "暂停一段时间"), "dock reached");
    await page.keyboard.type("雪山");
    await page
      .waitForFunction(
        () => [...document.querySelectorAll(".wp-card .wp-title")].every((t) => t.textContent.startsWith("雪山")),
        null,
        { timeout: 60000 },
      )
      .catch(() => {});
    const titles = await page.locator(".wp-card .wp-title").allTextContents();
    assert.ok(titles.length > 0 && titles.every((t) => t.startsWith("雪山")), titles.join());

    // on to the first card's picture, which opens the preview
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      if ((await page.evaluate(() => document.activeElement.className)).includes("wp-card-picture")) break;
    }
    const opener = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
    assert.match(opener, /^预览：雪山/);
    await page.keyboard.press("Enter");
    const dialog = page.locator("[role=dialog]");
    await dialog.waitFor();
    // Tab stays inside the dialog
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => !!document.activeElement.closest("[role=dialog]")), "focus stays in the dialog");
    }
    await escapeCloses(page, "the preview");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), opener);

    // the pause-for menu opens and closes from the keyboard
    await page.locator("[aria-label='暂停一段时间']").focus();
    await page.keyboard.press("Enter");
    await page.locator("[role=menu]").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("role")), "menuitem");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("[role=menu]").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "暂停一段时间");
    await page.close();
  });

  it("walks the schedule and the displays without a mouse", { timeout: 120000 }, async () => {
    const page = await mainPage({ items: libraryItems(8) });
    await page.setViewportSize({ width: 1240, height: 800 });
    const focused = () => focusedElement(page);
    const tabTo = async (wanted) => {
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press("Tab");
        const f = await focused();
        assert.ok(f.outline, `focus visible on ${f.className} ${f.name}`);
        if (wanted(f)) return f;
      }
      assert.fail("never reached");
    };
    await page.locator(".nav-item").nth(2).focus();
    await page.keyboard.press("Enter");
    const card = await tabTo((f) => f.className.includes("forecast-card"));
    assert.match(card.name, /^编辑 今天 \d+\/\d+ 自动切换壁纸$/);
    await page.keyboard.press("Enter");
    await page.locator("[role=dialog]").waitFor();
    await escapeCloses(page, "the day editor");
    assert.equal((await focused()).name, card.name, "focus returns to the day's card");
    const rules = await tabTo((f) => f.className.includes("toggle"));
    assert.equal(rules.name, "启用自动切换规则");

    await page.locator(".nav-item").nth(4).focus();
    await page.keyboard.press("Enter");
    const box = await tabTo((f) => f.className.includes("monitor-box") && f.pressed === "false");
    await page.keyboard.press("Enter");
    assert.equal((await focused()).pressed, "true", `${box.name} selected from the keyboard`);
    await page.close();
  });

  it("draws only the first page of a large library and no more images than cards", { timeout: 120000 }, async () => {
    const page = await mainPage({ items: libraryItems(5000) });
    await page.locator(".wp-card").first().waitFor();
    const counts = await page.evaluate(() => ({
      cards: document.querySelectorAll(".wp-card").length,
      images: document.querySelectorAll(".wp-card img").length,
    }));
    assert.ok(counts.cards <= 24, `cards drawn at first: ${counts.cards}`);
    assert.ok(counts.images <= counts.cards, `images: ${counts.images}`);
    // scrolling to the end of the grid draws the next page
    await page.locator(".view-body").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction(() => document.querySelectorAll(".wp-card").length > 24);
    await page.close();
  });
});
