// The page's renderers in headless chromium on the software rasteriser:
// each preset's frame time at 640×360 against a pass-through shader drawn the
// same way in the same run, the scene renderer at 1920×1080 with 400
// particles and 16 photo regions, and the thumbnail queue's time per preview.
//   node bench/render.bench.mjs
import { openRenderPage } from "../e2e/render/open.mjs";

const PASS_THROUGH =
  "#version 300 es\nprecision highp float;\nin vec2 v_uv;\nout vec4 fragColor;\nuniform float u_time;\n" +
  "void main() { fragColor = vec4(v_uv, fract(u_time), 1.0); }\n";

const { page, close } = await openRenderPage();
try {
  // frames enough for about a second of drawing, at least 5
  const timed = (fragment, w, h) =>
    page.evaluate(
      ([f, w, h]) => {
        const probe = window.kr.fragmentFrameTime(f, w, h, 2);
        return window.kr.fragmentFrameTime(f, w, h, Math.max(5, Math.min(200, Math.round(1000 / Math.max(probe, 0.1)))));
      },
      [fragment, w, h],
    );
  const reference = await timed(PASS_THROUGH, 640, 360);
  console.log(`pass-through: ${reference.toFixed(2)} ms per 640x360 frame`);
  console.log("| preset | ms per 640×360 frame | × pass-through |");
  console.log("|---|---:|---:|");
  for (const preset of await page.evaluate(() => window.kr.SHADER_PRESETS)) {
    const source = await page.evaluate((p) => window.kr.presetFragmentSource(p), preset);
    const ms = await timed(source, 640, 360);
    console.log(`| ${preset} | ${ms.toFixed(1)} | ${(ms / reference).toFixed(1)} |`);
  }

  const picture = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 1920;
    c.height = 1080;
    const ctx = c.getContext("2d");
    const g = ctx.createLinearGradient(0, 0, 1920, 1080);
    g.addColorStop(0, "#1d4ed8");
    g.addColorStop(1, "#f59e0b");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 1920, 1080);
    return c.toDataURL("image/jpeg", 0.9);
  });
  const effects = ["waterRipple", "windSway", "breathingGlow", "depthFloat"];
  const regions = Array.from({ length: 16 }, (_, i) => ({
    x: 0.1 + (i % 4) * 0.25, y: 0.15 + Math.floor(i / 4) * 0.22, radius: 0.1, effect: effects[i % 4], strength: 1,
  }));
  const scene = {
    backgroundColorA: "#081226", backgroundColorB: "#172d4f", backgroundImage: picture, parallaxStrength: 0.04, layers: [],
    particles: { kind: "fireflies", count: 400, speed: 1, size: 1, color: "#fde68a", wind: 0.12, audioPulse: true },
    widgets: { showClock: true, clock24h: true, showDate: true, showSpectrum: true, showCountdown: false, countdownTitle: "",
      countdownDate: "", showSystemStats: true, showMediaCard: false, greeting: "晚上好", position: "center", opacity: 0.92 },
    photoMotion: { enabled: true, speed: 1, strength: 1, regions },
  };
  const frame = await page.evaluate((s) => window.kr.sceneFrameTime(s, 1920, 1080, 30), scene);
  console.log(
    `scene renderer: ${frame.ms.toFixed(1)} ms per 1920x1080 frame (${frame.particles} particles, ${frame.regions} photo regions)`,
  );
  const landscape = await page.evaluate(
    (s) => window.kr.sceneFrameTime({ ...s, backgroundImage: null, photoMotion: null }, 1920, 1080, 10),
    scene,
  );
  console.log(`scene renderer over the shader landscape: ${landscape.ms.toFixed(1)} ms per 1920x1080 frame`);

  // distinct signatures, so that nothing comes from the cache
  const items = [];
  for (const [i, preset] of (await page.evaluate(() => window.kr.SHADER_PRESETS)).entries()) {
    items.push({ kind: "shader", shader: { preset, colorA: "#34d399", colorB: "#38bdf8", colorC: "#070e1d", intensity: 1 + i / 100, speed: 1 } });
    items.push({ kind: "scene", scene: { ...scene, backgroundImage: null, photoMotion: null, backgroundColorA: `#0812${20 + i}` } });
  }
  const queue = await page.evaluate((list) => window.kr.thumbnailQueueTime(list), items);
  console.log(
    `thumbnail queue: ${(queue.ms / queue.delivered).toFixed(1)} ms per preview (${queue.delivered} of ${items.length} in ${queue.ms.toFixed(0)} ms, shader and scene previews alternating)`,
  );
} finally {
  await close();
}
