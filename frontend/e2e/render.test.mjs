// The page's renderers in Debian's chromium on the software rasteriser:
// presets, custom shaders, the scene background and renderer against golden
// pictures, the stage's frame loop and the generated previews.
//   KR_UPDATE_GOLDEN=1 npm test   rewrites the golden pictures
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { frontendDir } from "./harness.mjs";
import { goldenDir, openRenderPage } from "./render/open.mjs";

let page;
let session;

before(async () => {
  session = await openRenderPage();
  page = session.page;
});

after(async () => {
  assert.deepEqual(session?.errors ?? [], []);
  await session?.close();
});

const decode = (dataUrl) => PNG.sync.read(Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));

/** Share of pixels that differ noticeably between two pictures of one size. */
function difference(a, b) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  return pixelmatch(a.data, b.data, null, a.width, a.height, { threshold: 0.1 }) / (a.width * a.height);
}

const UPDATE = process.env.KR_UPDATE_GOLDEN === "1";
const diffDir = join(frontendDir, "test-results/golden");

function matchesGolden(name, dataUrl) {
  const file = join(goldenDir, `${name}.png`);
  const actual = decode(dataUrl);
  if (UPDATE) {
    mkdirSync(goldenDir, { recursive: true });
    writeFileSync(file, PNG.sync.write(actual));
    return;
  }
  assert.ok(existsSync(file), `no golden picture ${name}.png (KR_UPDATE_GOLDEN=1 writes it)`);
  const share = difference(actual, PNG.sync.read(readFileSync(file)));
  if (share > 0.005) {
    mkdirSync(diffDir, { recursive: true });
    writeFileSync(join(diffDir, `${name}.png`), PNG.sync.write(actual));
  }
  assert.ok(share <= 0.005, `${name}: ${(share * 100).toFixed(2)} % of the pixels differ (see test-results/golden)`);
}

const PRESETS = ["aurora", "clouds", "rainwindow", "nebula", "ocean", "cybergrid", "silk", "spectrum"];
const shader = (preset, more = {}) => ({
  preset,
  speed: 1,
  intensity: 1,
  audioReactive: true,
  mouseParallax: true,
  colorA: "#34d399",
  colorB: "#38bdf8",
  colorC: "#070e1d",
  ...more,
});
const W = 192;
const H = 108;

const shaderFrames = (config, times, w = W, h = H) =>
  page.evaluate(([c, t, w, h]) => window.kr.shaderFrames(c, w, h, t), [config, times, w, h]);

describe("shader presets", () => {
  for (const preset of PRESETS) {
    it(`${preset} compiles and draws a moving picture that is neither black nor flat`, async () => {
      const { frames, error } = await shaderFrames(shader(preset), [13.6, 43.6]);
      assert.equal(error, undefined);
      const [first, later] = frames;
      assert.ok(first.mean > 8, `mean ${first.mean}`);
      assert.ok(first.spread > 5, `spread ${first.spread}`);
      assert.ok(first.colours > 150, `${first.colours} colours`);
      assert.ok(difference(decode(first.png), decode(later.png)) > 0.01, "the picture does not change over time");
      matchesGolden(`preset-${preset}`, first.png);
    });
  }

  it("draws a one pixel high window", async () => {
    const { frames, error } = await shaderFrames(shader("spectrum"), [2], 64, 1);
    assert.equal(error, undefined);
    assert.ok(frames[0].mean > 0);
  });
});

describe("custom fragment shaders", () => {
  const SOLID = "#version 300 es\nprecision highp float;\nin vec2 v_uv;\nout vec4 fragColor;\nuniform float u_time;\n" +
    "void main() { fragColor = vec4(1.0, 0.5, 0.0, 1.0); }\n";
  // [case, preset, custom code, expected error (null: none), picture: "preset" or "solid"]
  const cases = [
    ["blank", "custom", "", null, "aurora"],
    ["white space only", "ocean", "  \n\t \n", null, "ocean"],
    ["a syntax error", "nebula", "#version 300 es\nvoid main() { oops }", /ERROR/, "nebula"],
    ["a missing version line", "silk", "void main() {}", /ERROR|version/i, "silk"],
    ["code of its own", "aurora", SOLID, null, "solid"],
  ];
  for (const [name, preset, customGlsl, expected, pictureOf] of cases) {
    it(`${name}: ${expected ? "reports the driver's log and draws the preset" : "reports nothing"}`, async () => {
      const { frames, error } = await shaderFrames(shader(preset, { customGlsl }), [13.6]);
      if (expected) assert.match(error ?? "", expected);
      else assert.equal(error, undefined);
      const got = decode(frames[0].png);
      if (pictureOf === "solid") {
        assert.deepEqual([...got.data.subarray(0, 4)], [255, 128, 0, 255]);
      } else {
        const { frames: reference } = await shaderFrames(shader(pictureOf), [13.6]);
        assert.equal(difference(got, decode(reference[0].png)), 0);
      }
    });
  }
});

const scene = (kind, more = {}) => ({
  backgroundColorA: "#081226",
  backgroundColorB: "#172d4f",
  parallaxStrength: 0.04,
  layers: [],
  particles: { kind, count: 60, speed: 1, size: 1, color: "#fde68a", wind: 0.12, audioPulse: true },
  widgets: {
    showClock: false, clock24h: true, showDate: false, showSpectrum: false, showCountdown: false,
    countdownTitle: "", countdownDate: "", showSystemStats: false, showMediaCard: false,
    greeting: "", position: "center", opacity: 1,
  },
  ...more,
});

describe("scene background", () => {
  // [kind, mode]
  for (const [kind, mode] of [["fireflies", 0], ["sakura", 1], ["stars", 2]]) {
    it(`draws the landscape of mode ${mode} with the shader (${kind})`, async () => {
      const frame = await page.evaluate(([s]) => window.kr.sceneBackgroundFrame(s, 192, 108, 9.5, false), [scene(kind)]);
      assert.equal(frame.shader, true);
      assert.ok(frame.mean > 8 && frame.spread > 4, `mean ${frame.mean}, spread ${frame.spread}`);
      matchesGolden(`scene-shader-mode${mode}`, frame.png);
    });
  }

  it("gives the three modes three different pictures and 'none' the first one", async () => {
    const pictures = await page.evaluate(
      (scenes) => scenes.map((s) => window.kr.sceneBackgroundFrame(s, 96, 54, 9.5, false).png),
      ["fireflies", "sakura", "stars", "none", "rain"].map((k) => scene(k)),
    );
    const [fire, sakura, stars, none, rain] = pictures.map(decode);
    assert.ok(difference(fire, sakura) > 0.05 && difference(fire, stars) > 0.05 && difference(sakura, stars) > 0.05);
    assert.equal(difference(fire, none), 0);
    assert.equal(difference(fire, rain), 0);
  });

  for (const kind of ["fireflies", "sakura", "stars", "embers"]) {
    it(`paints the 2-D landscape for ${kind}`, async () => {
      const frame = await page.evaluate(([s]) => window.kr.sceneBackgroundFrame(s, 192, 108, 9.5, true), [scene(kind)]);
      assert.ok(frame.mean > 8 && frame.spread > 4, `mean ${frame.mean}, spread ${frame.spread}`);
      matchesGolden(`scene-painter-${kind}`, frame.png);
    });
  }

  it("paints its stars from a fixed seed: the same moment gives the same picture", async () => {
    const [a, b, c] = await page.evaluate(
      (s) => [1, 1, 1.7].map((t) => window.kr.sceneBackgroundFrame(s, 192, 108, t, true).png),
      scene("none", { backgroundColorA: "#000000", backgroundColorB: "#000000" }),
    );
    assert.equal(difference(decode(a), decode(b)), 0);
    assert.ok(difference(decode(a), decode(c)) > 0);
  });
});

describe("scene renderer", () => {
  const widgets = {
    showClock: true, clock24h: true, showDate: true, showSpectrum: true, showCountdown: true,
    countdownTitle: "新年", countdownDate: "01-01", showSystemStats: true, showMediaCard: true,
    greeting: "晚上好", position: "center", opacity: 1,
  };

  it("draws background, particles and widgets", async () => {
    const frame = await page.evaluate(
      ([s]) => window.kr.sceneFrame(s, 320, 180, 2.5, { sysStats: { cpuPercent: 12.4, memPercent: 41.6 } }),
      [scene("fireflies", { widgets })],
    );
    assert.equal(frame.particles, 60);
    matchesGolden("scene-renderer", frame.png);
  });

  it("draws no particles for 'none' and at most 400", async () => {
    const counts = await page.evaluate(
      (scenes) => Promise.all(scenes.map((s) => window.kr.sceneFrame(s, 64, 36, 0.1).then((f) => f.particles))),
      [scene("none"), scene("snow", { particles: { kind: "snow", count: 1000 } }), scene("rain", { particles: { kind: "rain" } })],
    );
    assert.deepEqual(counts, [60, 400, 0]);
    const [withNone, withoutParticles] = await page.evaluate(
      (scenes) => Promise.all(scenes.map((s) => window.kr.sceneFrame(s, 96, 54, 0.1).then((f) => f.png))),
      [scene("none"), scene("fireflies", { particles: { kind: "fireflies", count: 0 } })],
    );
    // 'none' keeps the landscape of mode 0 and draws nothing over it
    assert.equal(difference(decode(withNone), decode(withoutParticles)), 0);
  });

  it("moves at most 16 photo regions over a loaded picture", async () => {
    const picture = await page.evaluate(() => {
      const c = document.createElement("canvas");
      c.width = 256;
      c.height = 144;
      const ctx = c.getContext("2d");
      const g = ctx.createLinearGradient(0, 0, 256, 144);
      g.addColorStop(0, "#1d4ed8");
      g.addColorStop(1, "#f59e0b");
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, 256, 144);
      ctx.fillStyle = "#f8fafc";
      for (let x = 0; x < 256; x += 8) ctx.fillRect(x, 0, 3, 144);
      return c.toDataURL("image/png");
    });
    const regions = Array.from({ length: 20 }, (_, i) => ({
      x: 0.1 + (i % 5) * 0.2,
      y: 0.2 + Math.floor(i / 5) * 0.2,
      radius: 0.12,
      effect: ["waterRipple", "windSway", "breathingGlow", "depthFloat"][i % 4],
      strength: 1,
    }));
    const motion = (more) => ({ enabled: true, speed: 1, strength: 1, regions, ...more });
    const frames = await page.evaluate(
      (scenes) => Promise.all(scenes.map((s) => window.kr.sceneFrame(s, 256, 144, 1.3))),
      [
        scene("none", { backgroundImage: picture, photoMotion: motion() }),
        scene("none", { backgroundImage: picture, photoMotion: motion({ strength: 0 }) }),
        scene("none", { photoMotion: motion() }),
      ],
    );
    assert.deepEqual(frames.map((f) => [f.background, f.regions]), [["image", 16], ["image", 0], ["shader", 0]]);
    assert.ok(difference(decode(frames[0].png), decode(frames[1].png)) > 0.01, "the regions changed nothing");
  });
});

const solidShader = (id, body = "fragColor = vec4(fract(u_time * 0.1), 0.0, 0.0, 1.0);") => ({
  id,
  title: id,
  path: "",
  kind: "shader",
  width: 1920,
  height: 1080,
  addedAt: "2026-12-13T00:00:00Z",
  tags: [],
  favorite: false,
  builtin: false,
  variants: [],
  shader: shader("aurora", {
    customGlsl: `#version 300 es\nprecision highp float;\nin vec2 v_uv;\nout vec4 fragColor;\nuniform float u_time;\nvoid main() { ${body} }\n`,
  }),
});

describe("wallpaper stage", () => {
  const draws = () => page.evaluate(() => window.kr.counts.drawArrays);
  const mount = (props) => page.evaluate((p) => window.kr.mountStage(p), props);
  const drawsDuring = async (ms) => {
    const before = await draws();
    await page.waitForTimeout(ms);
    return (await draws()) - before;
  };

  it("keeps its frame-rate cap", async () => {
    // [fpsCap, highest rate it may draw at]
    for (const [fpsCap, limit] of [[5, 10], [20, 20]]) {
      await mount({ item: solidShader("cap"), fpsCap });
      await page.waitForTimeout(150);
      const n = await drawsDuring(1500);
      assert.ok(n <= (limit * 1.5) / 0.9 + 1, `fpsCap ${fpsCap}: ${n} frames in 1.5 s`);
      assert.ok(n >= limit * 1.5 * 0.5, `fpsCap ${fpsCap}: only ${n} frames in 1.5 s`);
    }
    await page.evaluate(() => window.kr.unmountStage());
  });

  it("draws nothing while paused or hidden, and its time stands still meanwhile", async () => {
    await mount({ item: solidShader("pause"), fpsCap: 60 });
    await page.waitForTimeout(300);
    await mount({ item: solidShader("pause"), fpsCap: 60, paused: true });
    assert.equal(await drawsDuring(400), 0);
    await mount({ item: solidShader("pause"), fpsCap: 60 });
    assert.ok((await drawsDuring(300)) > 3);

    const red = async () => (await page.evaluate(() => window.kr.stagePixel()))[0];
    const before = await red();
    await page.evaluate(() => window.kr.setHidden(true));
    const hiddenDraws = await drawsDuring(1000);
    // the one frame drawn to read the time back is the only draw
    assert.equal(hiddenDraws, 0);
    const whileHidden = await red();
    assert.ok(Math.abs(whileHidden - before) <= 3, `time moved while hidden: ${before} -> ${whileHidden}`);
    await page.evaluate(() => window.kr.setHidden(false));
    assert.ok((await drawsDuring(300)) > 3);
    await page.evaluate(() => window.kr.unmountStage());
  });

  it("draws the preset and reports the error of custom code that does not build", async () => {
    await page.evaluate(() => {
      window.__shaderErrors = [];
    });
    await page.evaluate(
      (item) => window.kr.mountStage({ item, onShaderError: (m) => window.__shaderErrors.push(m ?? null) }),
      solidShader("broken", "oops"),
    );
    const errors = await page.evaluate(() => window.__shaderErrors);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /ERROR/);
    const pixel = await page.evaluate(() => window.kr.stagePixel());
    assert.notDeepEqual(pixel.slice(0, 3), [0, 0, 0]);
    await page.evaluate(() => window.kr.unmountStage());
  });

  it("survives a lost context and draws again once it is restored", async () => {
    await mount({ item: solidShader("lost", "fragColor = vec4(0.0, 1.0, 0.0, 1.0);"), fpsCap: 60 });
    await page.waitForTimeout(100);
    await page.evaluate(() => {
      const gl = window.kr.stageHost().querySelector("canvas").getContext("webgl2");
      window.__loseContext = gl.getExtension("WEBGL_lose_context");
      window.__loseContext.loseContext();
    });
    await page.waitForTimeout(200);
    assert.equal(await drawsDuring(300), 0);
    await page.evaluate(() => window.__loseContext.restoreContext());
    await page.waitForFunction(() => window.kr.stagePixel()?.[1] === 255, null, { timeout: 5000 });
    assert.ok((await drawsDuring(300)) > 3);
    await page.evaluate(() => window.kr.unmountStage());
  });

  it("snapshots a canvas at its backing size", async () => {
    await page.evaluate((item) => window.kr.mountStage({ item }, 200, 100), solidShader("snap"));
    const png = decode(await page.evaluate(() => window.kr.stageSnapshot(50)));
    assert.deepEqual([png.width, png.height], [200, 100]);
    await page.evaluate(() => window.kr.unmountStage());
    assert.equal(await page.evaluate(() => window.kr.stageSnapshot()), undefined);
  });

  it("maps adjustments, fit and transitions onto the drawn element", async () => {
    const item = {
      ...solidShader("adjusted"),
      adjustments: { playbackRate: 1, brightness: 1.2, contrast: 1, saturation: 0.5, hueShift: 30, vignette: 0.5,
        zoom: 0.5, offsetX: 0.8, offsetY: 0, flipH: true, flipV: false },
    };
    await page.evaluate((p) => window.kr.mountStage(p), { item, transitionStyle: "zoom", transitionDurationMs: 5000 });
    const got = await page.evaluate(() => {
      const canvas = window.kr.stageHost().querySelector("canvas");
      const vignette = window.kr.stageHost().querySelector(".kr-stage-vignette");
      return {
        className: canvas.className,
        filter: canvas.style.filter,
        transform: canvas.style.transform,
        duration: canvas.style.animationDuration,
        vignette: vignette?.style.background ?? null,
      };
    });
    assert.deepEqual(got, {
      className: "kr-stage-canvas kr-trans-zoom",
      filter: "brightness(1.2) saturate(0.5) hue-rotate(30deg)",
      transform: "translate(50%, 0%) scale(-1, 1)",
      duration: "2000ms",
      vignette: "radial-gradient(circle, transparent 38%, rgba(0, 0, 0, 0.525) 100%)",
    });
    await page.evaluate(() => window.kr.unmountStage());
  });
});

describe("generated previews", () => {
  it("draws every preset as a 480 × 270 JPEG, and nothing for custom code that does not build", async () => {
    const urls = await page.evaluate(
      (configs) => configs.map((c) => window.kr.renderShaderPreview(c) ?? null),
      [...PRESETS.map((p) => shader(p)), shader("aurora", { customGlsl: "void main() { nope }" })],
    );
    for (const url of urls.slice(0, -1)) assert.match(url, /^data:image\/jpeg;base64,/);
    assert.equal(new Set(urls.slice(0, -1)).size, PRESETS.length);
    assert.equal(urls.at(-1), null);
    const size = await page.evaluate(
      (url) => new Promise((ok) => {
        const img = new Image();
        img.onload = () => ok([img.naturalWidth, img.naturalHeight]);
        img.src = url;
      }),
      urls[0],
    );
    assert.deepEqual(size, [480, 270]);
  });

  it("draws scene previews with dots for 'none' and text only with the clock", async () => {
    const [none, fireflies, noClock, greeting] = await page.evaluate(
      (scenes) => scenes.map((s) => window.kr.renderScenePreview(s)),
      [
        scene("none"),
        scene("fireflies"),
        scene("fireflies", { widgets: { ...scene("x").widgets, showClock: false, greeting: "晚上好", showSystemStats: true } }),
        scene("fireflies", { widgets: { ...scene("x").widgets, showClock: true, greeting: "晚上好" } }),
      ],
    );
    for (const url of [none, fireflies, noClock, greeting]) assert.match(url, /^data:image\/jpeg;base64,/);
    assert.notEqual(none, fireflies);
    assert.equal(noClock, fireflies); // neither greeting nor system text without the clock
    assert.notEqual(greeting, fireflies);
  });
});
