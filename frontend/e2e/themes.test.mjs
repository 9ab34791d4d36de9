import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { frontendDir, openPage, serverAndBrowser } from "./harness.mjs";

const shared = serverAndBrowser();

// token: [dark, light, eyecare]
const TOKENS = {
  "--bg-canvas": ["#0a0d12", "#f3f6fb", "#e9f0e6"],
  "--bg-rail": ["#10141c", "#ffffff", "#e1ebdd"],
  "--bg-surface": ["#161c27", "#ffffff", "#f4f8f1"],
  "--bg-surface-hover": ["#1d2534", "#eef3f9", "#e5efe0"],
  "--bg-elevated": ["#18202e", "#ffffff", "#f6faf3"],
  "--bg-inset": ["rgba(15, 23, 42, .58)", "#ebf0f7", "#dde8d8"],
  "--bg-hover-subtle": ["rgba(255, 255, 255, .05)", "rgba(15, 23, 42, .045)", "rgba(27, 45, 35, .055)"],
  "--bg-active-pill": ["rgba(255, 255, 255, .11)", "rgba(2, 132, 199, .13)", "rgba(15, 118, 110, .14)"],
  "--border-subtle": ["rgba(255, 255, 255, .08)", "rgba(15, 23, 42, .09)", "rgba(27, 45, 35, .11)"],
  "--border-strong": ["rgba(255, 255, 255, .16)", "rgba(15, 23, 42, .18)", "rgba(27, 45, 35, .21)"],
  "--ink-primary": ["#edf2f8", "#0f172a", "#1b2d23"],
  "--ink-secondary": ["#b7c3d4", "#334155", "#374f41"],
  "--ink-muted": ["#7f8ea3", "#64748b", "#587061"],
  "--accent": ["#38bdf8", "#0284c7", "#0f766e"],
  "--accent-dim": ["rgba(56, 189, 248, .14)", "rgba(2, 132, 199, .11)", "rgba(15, 118, 110, .12)"],
  "--accent-dim-hover": ["rgba(56, 189, 248, .22)", "rgba(2, 132, 199, .19)", "rgba(15, 118, 110, .2)"],
  "--accent-border": ["rgba(56, 189, 248, .45)", "rgba(2, 132, 199, .42)", "rgba(15, 118, 110, .42)"],
  "--accent-ink": ["#bae6fd", "#0369a1", "#115e59"],
  "--btn-primary-bg": ["#0ea5e9", "#0284c7", "#0f766e"],
  "--btn-primary-hover": ["#38bdf8", "#0369a1", "#115e59"],
  "--btn-primary-ink": ["#06131f", "#ffffff", "#f5fbf8"],
  "--ok": ["#34d399", "#059669", "#15803d"],
  "--ok-dim": ["rgba(52, 211, 153, .14)", "rgba(5, 150, 105, .12)", "rgba(21, 128, 61, .12)"],
  "--warn": ["#fbbf24", "#d97706", "#b45309"],
  "--warn-ink": ["#fde68a", "#92400e", "#92400e"],
  "--danger": ["#f87171", "#dc2626", "#b91c1c"],
  "--danger-dim": ["rgba(248, 113, 113, .12)", "rgba(220, 38, 38, .09)", "rgba(185, 28, 28, .09)"],
  "--danger-dim-hover": ["rgba(248, 113, 113, .2)", "rgba(220, 38, 38, .16)", "rgba(185, 28, 28, .16)"],
  "--danger-border": ["rgba(248, 113, 113, .4)", "rgba(220, 38, 38, .34)", "rgba(185, 28, 28, .34)"],
  "--danger-ink": ["#fecaca", "#b91c1c", "#991b1b"],
  "--highlight": ["#c084fc", "#7c3aed", "#6d28d9"],
  "--highlight-dim": ["rgba(192, 132, 252, .15)", "rgba(124, 58, 237, .1)", "rgba(109, 40, 217, .1)"],
  "--highlight-border": ["rgba(192, 132, 252, .4)", "rgba(124, 58, 237, .34)", "rgba(109, 40, 217, .32)"],
  "--highlight-ink": ["#e9d5ff", "#6d28d9", "#5b21b6"],
  "--backdrop-scrim": ["rgba(5, 8, 12, .72)", "rgba(15, 23, 42, .42)", "rgba(22, 36, 28, .45)"],
  "--drag-scrim": ["rgba(10, 13, 18, .84)", "rgba(243, 246, 251, .88)", "rgba(233, 240, 230, .9)"],
  "--shadow-elevated": ["0 14px 36px rgba(0, 0, 0, .52)", "0 16px 40px rgba(15, 23, 42, .14)", "0 16px 38px rgba(22, 36, 28, .15)"],
  "--shadow-card": ["none", "0 1px 3px rgba(15, 23, 42, .05)", "0 1px 3px rgba(22, 36, 28, .06)"],
  "--radius-sm": ["6px", "6px", "6px"],
  "--radius-md": ["10px", "10px", "10px"],
  "--radius-lg": ["14px", "14px", "14px"],
};
const THEMES = ["dark", "light", "eyecare"];
const COLOR_SCHEME = { dark: "dark", light: "light", eyecare: "light" };

/** The CSS property a token is read through, so values compare as the browser computes them. */
const propertyOf = (token) => (token.startsWith("--shadow") ? "box-shadow" : token.startsWith("--radius") ? "border-top-left-radius" : "color");

/** For every token: [computed through the token, computed from the literal]. */
function computeTokens(page, table, column) {
  return page.evaluate(
    ({ rows, column }) => {
      const probe = (css) => {
        const el = document.createElement("div");
        el.style.cssText = css;
        document.body.appendChild(el);
        const style = getComputedStyle(el);
        const value = style.getPropertyValue(css.split(":")[0]);
        el.remove();
        return value;
      };
      return rows.map(([token, prop, values]) => [token, probe(`${prop}: var(${token})`), probe(`${prop}: ${values[column]}`)]);
    },
    { rows: Object.entries(table).map(([t, v]) => [t, propertyOf(t), v]), column },
  );
}

async function themedPage(theme) {
  const { page } = await openPage(shared.browser, shared.server, "", { storage: { "korvendal.ui.theme": theme } });
  await page.locator("#root h1").waitFor();
  return page;
}

/** RGBA of one pixel of a PNG screenshot, decoded by the page itself. */
function pixelOf(page, png, x, y) {
  return page.evaluate(
    async ({ data, x, y }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0);
      return Array.from(ctx.getImageData(x, y, 1, 1).data);
    },
    { data: png.toString("base64"), x, y },
  );
}

describe("themes", () => {
  for (const [column, theme] of THEMES.entries()) {
    it(`${theme} sets every token to its own value`, async () => {
      const page = await themedPage(theme);
      for (const [token, viaToken, literal] of await computeTokens(page, TOKENS, column)) {
        assert.equal(viaToken, literal, `${theme} ${token}`);
      }
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), COLOR_SCHEME[theme]);
      await page.close();
    });
  }

  it("gives eyecare colours of its own, apart from dark and light", () => {
    for (const [token, [dark, light, eyecare]] of Object.entries(TOKENS)) {
      if (token.startsWith("--radius") || token === "--warn-ink") continue;
      assert.notEqual(eyecare, dark, token);
      assert.notEqual(eyecare, light, token);
    }
  });

  it("paints the boot page in each theme's canvas and text colours", async () => {
    const shots = join(frontendDir, "test-results", "themes");
    mkdirSync(shots, { recursive: true });
    const seen = new Map();
    for (const theme of THEMES) {
      const page = await themedPage(theme);
      await page.setViewportSize({ width: 480, height: 300 });
      const png = await page.screenshot();
      writeFileSync(join(shots, `${theme}.png`), png);
      // right margin of the workspace, above the bottom navigation bar
      const [r, g, b] = await pixelOf(page, png, 474, 200);
      const canvas = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const ink = await page.evaluate(() => getComputedStyle(document.querySelector("#root h1")).color);
      assert.equal(`rgb(${r}, ${g}, ${b})`, canvas, theme);
      seen.set(theme, [canvas, ink]);
      await page.close();
    }
    const expected = (column) => [TOKENS["--bg-canvas"][column], TOKENS["--ink-primary"][column]];
    for (const [column, theme] of THEMES.entries()) {
      const [hexCanvas, hexInk] = expected(column);
      const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
      assert.deepEqual(seen.get(theme), [rgb(hexCanvas), rgb(hexInk)], theme);
    }
  });

  it("shows dark on a page whose theme script could not run", async () => {
    const { page } = await openPage(shared.browser, shared.server, "", {});
    await page.locator("#root h1").waitFor();
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    const [[, viaToken, literal]] = await computeTokens(page, { "--bg-canvas": TOKENS["--bg-canvas"] }, 0);
    assert.equal(viaToken, literal);
    await page.close();
  });
});

describe("global rules", () => {
  it("sets the page's font, sizing, selection, theme fade and control rules", async () => {
    const page = await themedPage("dark");
    const got = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const root = getComputedStyle(document.getElementById("root"));
      const div = document.body.appendChild(document.createElement("div"));
      const button = document.body.appendChild(document.createElement("button"));
      const input = document.body.appendChild(document.createElement("input"));
      const b = getComputedStyle(button);
      return {
        fontSize: body.fontSize,
        lineHeight: body.lineHeight,
        font: body.fontFamily,
        userSelect: body.userSelect,
        margin: body.margin,
        rootHeight: root.height === `${window.innerHeight}px`,
        transition: [body.transitionProperty, body.transitionDuration, body.transitionTimingFunction],
        boxSizing: getComputedStyle(div).boxSizing,
        button: [b.fontSize, b.fontFamily === body.fontFamily, b.color === body.color, b.cursor],
        input: getComputedStyle(input).fontSize,
      };
    });
    assert.deepEqual(got, {
      fontSize: "13px",
      lineHeight: "19.5px",
      font: '"Segoe UI Variable", "Microsoft YaHei UI", "PingFang SC", system-ui, sans-serif',
      userSelect: "none",
      margin: "0px",
      rootHeight: true,
      transition: ["background-color, color", "0.18s, 0.18s", "ease, ease"],
      boxSizing: "border-box",
      button: ["13px", true, true, "pointer"],
      input: "13px",
    });
    await page.close();
  });

  it("outlines a keyboard-focused control in the accent colour", async () => {
    const page = await themedPage("light");
    await page.evaluate(() => document.body.appendChild(document.createElement("button")));
    await page.keyboard.press("Tab");
    const outline = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.tagName, s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
    });
    assert.deepEqual(outline, ["BUTTON", "solid", "2px", "2px", "rgb(2, 132, 199)"]);
    await page.close();
  });

  it("colours the notice banner, its error form and the 8K badge", async () => {
    const page = await themedPage("dark");
    const got = await page.evaluate(() => {
      const make = (cls) => {
        const el = document.body.appendChild(document.createElement("div"));
        el.className = cls;
        return getComputedStyle(el);
      };
      const pick = (s) => [s.borderTopColor, s.backgroundColor, s.color];
      const notice = make("notice-banner");
      return {
        notice: pick(notice),
        box: [notice.display, notice.columnGap, notice.padding, notice.borderTopLeftRadius, notice.fontSize, notice.marginBottom],
        error: pick(make("notice-banner error-banner")),
        badge: pick(make("uhd8k")),
      };
    });
    const violet = ["rgba(192, 132, 252, 0.4)", "rgba(192, 132, 252, 0.15)", "rgb(233, 213, 255)"];
    assert.deepEqual(got, {
      notice: violet,
      box: ["flex", "9px", "10px 13px", "6px", "12.5px", "16px"],
      error: ["rgba(248, 113, 113, 0.4)", "rgba(248, 113, 113, 0.12)", "rgb(254, 202, 202)"],
      badge: violet,
    });
    await page.close();
  });

  it("runs each wallpaper transition once over 0.55 s and keeps its end", async () => {
    const page = await themedPage("dark");
    const got = await page.evaluate(() => {
      const frames = new Map();
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule instanceof CSSKeyframesRule) frames.set(rule.name, Array.from(rule.cssRules, (k) => k.style.cssText));
        }
      }
      const transitions = ["kr-trans-fade", "kr-trans-slide", "kr-trans-zoom"].map((cls) => {
        const el = document.body.appendChild(document.createElement("div"));
        el.className = cls;
        const s = getComputedStyle(el);
        return [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationIterationCount, s.animationFillMode];
      });
      return { frames: Object.fromEntries([...frames].map(([name, keys]) => [name, keys.join(" | ")])), transitions };
    });
    // the build's minifier may write translateX(a) as translate(a)
    const expected = {
      "kr-spin": /^transform: rotate\(360deg\);$/,
      "kr-trans-fade-in": /^opacity: 0; \| opacity: 1;$/,
      // translate and scale leave the stage's own transform (zoom, flips) in effect
      "kr-trans-slide-in": /^opacity: 0\.25; translate: 4%( 0(px)?)?; \| opacity: 1; translate: 0(px)?( 0(px)?)?;$/,
      "kr-trans-zoom-in": /^opacity: 0\.15; scale: 1\.06; \| opacity: 1; scale: 1;$/,
    };
    assert.deepEqual(Object.keys(got.frames).sort(), Object.keys(expected));
    for (const [name, frames] of Object.entries(expected)) assert.match(got.frames[name], frames, name);
    for (const [name] of got.transitions.entries()) {
      const [anim, ...rest] = got.transitions[name];
      assert.equal(anim, ["kr-trans-fade-in", "kr-trans-slide-in", "kr-trans-zoom-in"][name]);
      assert.deepEqual(rest, ["0.55s", "cubic-bezier(0.22, 1, 0.36, 1)", "1", "both"]);
    }
    await page.close();
  });
});

describe("narrow windows", () => {
  // [window width, class, CSS property, value]
  const cases = [
    [1000, "app-frame", "grid-template-columns", /^216px \d/],
    [769, "app-frame", "grid-template-columns", /^216px \d/],
    [768, "app-frame", "grid-template-columns", /^768px$/],
    [768, "nav-rail", "height", /^62px$/],
    [768, "nav-rail", "overflow-x", /^auto$/],
    [768, "brand-header", "display", /^none$/],
    [769, "engine-dock", "display", /^block$/],
    [768, "engine-dock", "display", /^none$/],
    [768, "nav-label", "font-size", /^10\.5px$/],
    [768, "adjust-grid", "grid-template-columns", /^none$|^\d+px$/],
    [768, "focus-controls", "flex-direction", /^column$/],
    [781, "theme-cards", "grid-template-columns", /^(\S+ ){3}\S+$/],
    [780, "theme-cards", "grid-template-columns", /^\S+ \S+$/],
    [861, "studio-layout", "grid-template-columns", /^\S+ \S+$/],
    [860, "studio-layout", "grid-template-columns", /^\S+$/],
    [861, "studio-preview-col", "position", /^sticky$/],
    [860, "studio-preview-col", "position", /^static$/],
  ];

  it("switch the layouts at 860, 780 and 768 px", async () => {
    const page = await themedPage("dark");
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        "beforeend",
        `<div class="app-frame"><nav class="nav-rail"><button class="nav-item"><span class="nav-icon"></span><span class="nav-label">x</span></button><div class="brand-header"></div><div class="engine-dock"></div></nav><main class="workspace"></main></div>
         <div class="theme-cards"><div></div><div></div><div></div><div></div></div>
         <div class="studio-layout"><div class="studio-preview-col"></div><div></div></div>
         <div class="adjust-grid" style="display:grid"><div></div><div></div></div>
         <div class="focus-controls" style="display:flex"></div>`,
      );
    });
    for (const [width, cls, property, value] of cases) {
      await page.setViewportSize({ width, height: 600 });
      const got = await page.evaluate(
        ({ cls, property }) => getComputedStyle(document.querySelector(`.${cls}`)).getPropertyValue(property),
        { cls, property },
      );
      assert.match(got, value, `${cls} ${property} at ${width} px`);
    }
    await page.close();
  });
});
