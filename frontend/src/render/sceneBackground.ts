// The night landscape behind a scene without a background image: drawn by a
// shader on one hidden page-wide WebGL2 canvas and copied into the caller's
// 2-D context, or painted with the 2-D canvas where WebGL2 is not available.
import type { ParticleKind, SceneConfig } from "../model/types";
import { mulberry32 } from "./random";
import { buildProgram, drawTriangle, FRAGMENT_HEADER, orOne, parseHexColor, uniformLocations, uploadUniforms, type UniformLocations } from "./shader";
import sceneBody from "./shaders/scene.glsl?raw";

const MAX_W = 2560;
const MAX_H = 1440;
const DEFAULT_A = "#081226";
const DEFAULT_B = "#172d4f";
const DEFAULT_PARTICLE = "#fde68a";

type SceneLike = Pick<SceneConfig, "backgroundColorA" | "backgroundColorB"> & {
  particles?: Partial<SceneConfig["particles"]> | null;
};

export const SCENE_FRAGMENT_SOURCE = `${FRAGMENT_HEADER}\n${sceneBody}`;

export function sceneModeFor(kind: string | null | undefined): 0 | 1 | 2 {
  if (kind === "sakura") return 1;
  if (kind === "stars") return 2;
  return 0;
}

const colorMemo = new Map<string, [number, number, number]>();
function memoColor(text: string): [number, number, number] {
  const hit = colorMemo.get(text);
  if (hit) return hit;
  if (colorMemo.size > 128) colorMemo.clear();
  const rgb = parseHexColor(text);
  colorMemo.set(text, rgb);
  return rgb;
}

interface Shared {
  canvas: HTMLCanvasElement;
  gl: WebGL2RenderingContext;
  at: UniformLocations;
  program: WebGLProgram;
  vao: WebGLVertexArrayObject | null;
}
let shared: Shared | null = null;
// A shader that failed to build once is not tried again on this page.
let givenUp = false;

function sharedContext(width: number, height: number): Shared | null {
  if (shared && !shared.gl.isContextLost()) return shared;
  shared = null;
  if (givenUp) return null;
  const canvas = document.createElement("canvas");
  canvas.width = Math.min(MAX_W, Math.max(1, width));
  canvas.height = Math.min(MAX_H, Math.max(1, height));
  const gl = canvas.getContext("webgl2", {
    alpha: false,
    antialias: false,
    preserveDrawingBuffer: true,
    powerPreference: "high-performance",
  });
  if (!gl) {
    givenUp = true;
    return null;
  }
  // a lost context is replaced on the next call
  canvas.addEventListener("webglcontextlost", (e) => e.preventDefault());
  const built = buildProgram(gl, SCENE_FRAGMENT_SOURCE);
  if ("error" in built) {
    givenUp = true;
    return null;
  }
  shared = { canvas, gl, program: built.program, at: uniformLocations(gl, built.program), vao: gl.createVertexArray() };
  return shared;
}

/** Draws the shader landscape over the whole target area; false when it cannot. */
export function renderSceneBackground(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  scene: SceneLike,
  time: number,
  pointerX: number,
  pointerY: number,
  pulse: number,
): boolean {
  try {
    const s = sharedContext(width, height);
    if (!s) return false;
    const w = Math.min(MAX_W, Math.max(1, Math.round(width)));
    const h = Math.min(MAX_H, Math.max(1, Math.round(height)));
    if (s.canvas.width !== w) s.canvas.width = w;
    if (s.canvas.height !== h) s.canvas.height = h;
    const { gl } = s;
    gl.viewport(0, 0, w, h);
    gl.useProgram(s.program);
    uploadUniforms(gl, s.at, {
      time,
      width: w,
      height: h,
      mouse: [pointerX, pointerY],
      bass: pulse,
      mid: 0.7 * pulse,
      treble: 0.5 * pulse,
      speed: orOne(scene.particles?.speed),
      intensity: 1.04,
      colors: [
        memoColor(scene.backgroundColorA || DEFAULT_A),
        memoColor(scene.backgroundColorB || DEFAULT_B),
        memoColor(scene.particles?.color || DEFAULT_PARTICLE),
      ],
      spectrum: [],
      sceneMode: sceneModeFor(scene.particles?.kind),
    });
    drawTriangle(gl, s.vao);
    ctx.drawImage(s.canvas, 0, 0, width, height);
    return true;
  } catch {
    return false;
  }
}

// --- the 2-D painter -------------------------------------------------------

export function rgba(hex: string, alpha: number): string {
  const [r, g, b] = parseHexColor(hex);
  return `rgba(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)}, ${alpha})`;
}

const fract = (x: number) => x - Math.floor(x);
const mod = (x: number, m: number) => ((x % m) + m) % m;
const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const hash1 = (x: number) => fract(Math.sin(127.1 * x + 311.7) * 43758.5453123);

function noise1(x: number): number {
  const i = Math.floor(x);
  const f = x - i;
  const u = f * f * f * (f * (f * 6 - 15) + 10);
  return hash1(i) + (hash1(i + 1) - hash1(i)) * u;
}

function ridged1(x: number): number {
  let sum = 0;
  let amp = 0.54;
  let weight = 1;
  let freq = 1;
  for (let i = 0; i < 5; i++) {
    let n = 1 - Math.abs(2 * noise1(x * freq) - 1);
    n *= n;
    sum += n * amp * weight;
    weight = Math.min(1, Math.max(0.2, 1.45 * n));
    freq *= 2.08;
    amp *= 0.48;
  }
  return sum;
}

interface Ridge {
  scale: number;
  base: number;
  height: number;
  seed: number;
  parallax: number;
  color: string;
  mist: number;
  trees: boolean;
}
const RIDGES: Ridge[] = [
  { scale: 2.3, base: 0.12, height: 0.22, seed: 3.1, parallax: 0.45, color: "rgba(24, 39, 68, 0.76)", mist: 0.28, trees: false },
  { scale: 3.3, base: 0.07, height: 0.15, seed: 8.7, parallax: 0.75, color: "rgba(13, 24, 44, 0.90)", mist: 0.19, trees: false },
  { scale: 4.6, base: 0.025, height: 0.085, seed: 15.2, parallax: 1.15, color: "rgba(5, 10, 20, 0.98)", mist: 0.09, trees: true },
];
const CLOUD_BANDS = [
  [0.22, 0.22, 1.05, 0.004, 0.075],
  [0.66, 0.31, 0.92, 0.006, 0.065],
  [0.45, 0.14, 0.78, 0.003, 0.055],
];
const CRATERS = [
  [0.24, -0.15, 0.48, 0.065],
  [-0.22, 0.18, 0.42, 0.055],
  [0.08, 0.28, 0.36, 0.045],
  [-0.3, -0.22, 0.34, 0.05],
];
const STAR_SEED = 20261213;

/** The simpler landscape of the 2-D canvas; offsets are parallax shifts in pixels. */
export function paintSceneBackground2d(
  ctx: CanvasRenderingContext2D,
  w: number,
  h: number,
  scene: SceneLike,
  time: number,
  px: number,
  py: number,
  pulse: number,
): void {
  const kind = (scene.particles?.kind ?? "fireflies") as ParticleKind;
  const sakura = kind === "sakura";
  const embers = kind === "embers";
  const starsKind = kind === "stars";
  const b = 0.75 * h + 0.35 * py;
  const colorA = scene.backgroundColorA || DEFAULT_A;
  const colorB = scene.backgroundColorB || DEFAULT_B;
  const particle = scene.particles?.color || DEFAULT_PARTICLE;
  const minSide = Math.min(w, h);
  ctx.save();

  // 1. sky
  const sky = ctx.createLinearGradient(0, 0, 0, Math.max(1, b));
  sky.addColorStop(0, colorA);
  sky.addColorStop(0.58, colorB);
  sky.addColorStop(1, sakura ? "#3b214f" : embers ? "#3a1b1e" : "#1c3354");
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, w, h);

  // 2. horizon glow
  const glowAlpha = sakura ? 0.18 + 0.08 * pulse : embers ? 0.22 + 0.1 * pulse : 0.16 + 0.08 * pulse;
  const glowRgb = sakura ? "244, 114, 182" : embers ? "251, 146, 60" : "96, 165, 250";
  const glow = ctx.createRadialGradient(0.52 * w + 0.4 * px, b, 0, 0.52 * w + 0.4 * px, b, Math.max(1, 0.68 * w));
  glow.addColorStop(0, `rgba(${glowRgb}, ${glowAlpha})`);
  glow.addColorStop(1, `rgba(${glowRgb}, 0)`);
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, w, b + 0.1 * h);

  // 3. the Milky Way of a starry scene
  if (starsKind) {
    ctx.save();
    ctx.translate(0.42 * w + 0.2 * px, 0.34 * h + 0.15 * py);
    ctx.rotate(-0.46);
    ctx.scale(1.65, 0.32);
    const r = Math.max(1, 0.42 * w);
    const band = ctx.createRadialGradient(0, 0, 0, 0, 0, r);
    band.addColorStop(0, "rgba(226, 232, 255, 0.18)");
    band.addColorStop(0.5, "rgba(196, 181, 253, 0.08)");
    band.addColorStop(1, "rgba(196, 181, 253, 0)");
    ctx.fillStyle = band;
    ctx.beginPath();
    ctx.arc(0, 0, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.restore();
  }

  // 4. stars in the same places on every draw
  const rand = mulberry32(STAR_SEED);
  const count = starsKind ? 135 : 85;
  for (let i = 0; i < count; i++) {
    const x = mod(mod(rand() * 1.15 * w - 0.075 * w + 0.25 * px, w) + w, w);
    const y = rand() * 0.84 * b;
    const k = Math.pow(rand(), 2.2);
    const phase = 2 * Math.PI * rand();
    const radius = Math.max(0.5, ((0.55 + 1.35 * k) * minSide) / 900);
    const alpha =
      (0.25 + 0.72 * k) * (0.62 + 0.38 * Math.sin(time * (1.4 + 2.5 * k) + phase)) * clamp01((b - y) / (0.45 * b));
    if (alpha <= 0) continue;
    ctx.globalAlpha = alpha;
    ctx.fillStyle = k > 0.72 ? "#e0f2fe" : i % 3 === 0 ? "#fef3c7" : "#f8fafc";
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;

  // 5. a meteor across a starry sky
  if (starsKind) {
    const c = mod(0.14 * time, 1);
    if (c < 0.22) {
      const n = Math.floor(0.14 * time);
      const q = c / 0.22;
      const hx = w * (0.18 + 0.45 * hash1(3.1 * n)) + 0.24 * w * q;
      const hy = h * (0.08 + 0.2 * hash1(7.7 * n)) + 0.14 * h * q;
      const tx = hx - 0.095 * w;
      const ty = hy - 0.055 * h;
      const trail = ctx.createLinearGradient(tx, ty, hx, hy);
      trail.addColorStop(0, "rgba(255, 255, 255, 0)");
      trail.addColorStop(1, `rgba(255, 255, 255, ${0.88 * Math.sin(Math.PI * q)})`);
      ctx.strokeStyle = trail;
      ctx.lineWidth = Math.max(1.2, (minSide / 720) * 1.8);
      ctx.lineCap = "round";
      ctx.beginPath();
      ctx.moveTo(tx, ty);
      ctx.lineTo(hx, hy);
      ctx.stroke();
    }
  }

  // 6. the moon with its halo and craters
  const mx = 0.74 * w - 0.35 * px;
  const my = 0.23 * h - 0.25 * py;
  const R = 0.044 * minSide;
  const halo = ctx.createRadialGradient(mx, my, R * 0.8, mx, my, Math.max(1, 6.8 * R));
  halo.addColorStop(0, sakura ? "rgba(251, 207, 232, 0.26)" : "rgba(191, 219, 254, 0.22)");
  halo.addColorStop(1, sakura ? "rgba(251, 207, 232, 0)" : "rgba(191, 219, 254, 0)");
  ctx.fillStyle = halo;
  ctx.beginPath();
  ctx.arc(mx, my, 6.8 * R, 0, Math.PI * 2);
  ctx.fill();
  const disc = ctx.createRadialGradient(mx - 0.3 * R, my - 0.3 * R, 0, mx, my, Math.max(1, R));
  disc.addColorStop(0, "#ffffff");
  disc.addColorStop(0.68, sakura ? "#fdf2f8" : "#eff6ff");
  disc.addColorStop(0.92, sakura ? "#e9d5ff" : "#cbd5e1");
  disc.addColorStop(1, "rgba(180, 204, 232, 0.65)");
  ctx.fillStyle = disc;
  ctx.beginPath();
  ctx.arc(mx, my, R, 0, Math.PI * 2);
  ctx.fill();
  ctx.save();
  ctx.clip();
  for (const [cx, cy, cr, a] of CRATERS) {
    ctx.fillStyle = `rgba(71, 85, 105, ${a})`;
    ctx.beginPath();
    ctx.arc(mx + cx * R, my + cy * R, cr * R, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();

  // 7. three bands of clouds
  CLOUD_BANDS.forEach(([x0, y0, scale, speed, opacity], i) => {
    const cx = (mod(x0 + speed * time, 1.35) - 0.18) * w + px * (0.28 + 0.14 * i);
    const cy = y0 * h + 0.2 * py;
    for (let q = 0; q < 5; q++) {
      ctx.fillStyle = `rgba(226, 232, 240, ${opacity * (q === 2 ? 1.15 : 0.78)})`;
      ctx.beginPath();
      ctx.ellipse(
        cx + (q - 2) * 0.055 * w * scale,
        cy,
        w * (0.095 + 0.045 * (q % 2)) * scale,
        h * (0.026 + (q === 2 ? 0.018 : 0.008)) * scale,
        0,
        0,
        Math.PI * 2,
      );
      ctx.fill();
    }
  });

  // 8. three ridges, far to near, each with mist at its foot
  const samples = Math.min(200, Math.max(84, Math.floor(w / 6)));
  for (const ridge of RIDGES) {
    let top = b;
    ctx.beginPath();
    ctx.moveTo(0, b);
    for (let j = 0; j <= samples; j++) {
      const u = j / samples;
      const g = (u + (px / Math.max(w, 1)) * ridge.parallax) * ridge.scale + ridge.seed;
      let height = Math.max(0, ridged1(g) - 0.18) * ridge.height * (0.62 + 0.55 * Math.pow(Math.abs(u - 0.48) * 1.75, 1.25));
      if (ridge.trees) height += Math.abs(Math.sin(26 * g)) * noise1(14 * g) * 0.018;
      const y = b - Math.max(0, 0.6 * ridge.base + height) * h;
      top = Math.min(top, y);
      ctx.lineTo(u * w, y);
    }
    ctx.lineTo(w, b);
    ctx.closePath();
    const fill = ctx.createLinearGradient(0, top, 0, Math.max(top + 1, b));
    fill.addColorStop(0, ridge.color);
    fill.addColorStop(1, sakura ? "rgba(44, 22, 62, 0.88)" : "rgba(16, 32, 58, 0.88)");
    ctx.fillStyle = fill;
    ctx.fill();
    const mistRgb = sakura ? "196, 160, 214" : "148, 184, 230";
    const mist = ctx.createLinearGradient(0, b - 0.1 * h, 0, b);
    mist.addColorStop(0, `rgba(${mistRgb}, 0)`);
    mist.addColorStop(1, `rgba(${mistRgb}, ${ridge.mist})`);
    ctx.fillStyle = mist;
    ctx.fillRect(0, b - 0.1 * h, w, 0.1 * h);
  }

  // 9. the lake
  const lake = ctx.createLinearGradient(0, b, 0, h);
  lake.addColorStop(0, sakura ? "#1e132d" : "#0e1d36");
  lake.addColorStop(0.45, "#081121");
  lake.addColorStop(1, "#040812");
  ctx.fillStyle = lake;
  ctx.fillRect(0, b, w, Math.max(0, h - b));
  const lakeDepth = Math.max(1, h - b);
  ctx.save();
  ctx.translate(mx, b + 0.2 * lakeDepth);
  ctx.scale(1, 0.45);
  const moonGlow = ctx.createRadialGradient(0, 0, 0, 0, 0, Math.max(1, 0.22 * w));
  moonGlow.addColorStop(0, "rgba(191, 219, 254, 0.16)");
  moonGlow.addColorStop(1, "rgba(191, 219, 254, 0)");
  ctx.fillStyle = moonGlow;
  ctx.fillRect(-0.22 * w, -0.22 * w, 0.44 * w, 0.44 * w);
  ctx.restore();
  for (let i = 0; i < 34; i++) {
    const depth = Math.pow(i / 34, 1.45);
    const y = b + 2 + depth * (lakeDepth - 2);
    const half = R * (0.6 + 4.5 * depth);
    const sway = Math.sin(time * 1.7 + i * 0.9) * R * 0.6 * depth;
    ctx.fillStyle = `rgba(226, 236, 255, ${(1 - i / 34) * 0.2 * (0.6 + 0.4 * Math.cos(2.6 * time - 1.2 * i))})`;
    ctx.fillRect(mx - half + sway, y, 2 * half, Math.max(1, (minSide / 720) * (1 + 2 * depth)));
  }
  const shore = ctx.createLinearGradient(0, b - 3, 0, b + 14);
  shore.addColorStop(0, "rgba(186, 224, 255, 0)");
  shore.addColorStop(0.2, "rgba(186, 224, 255, 0.20)");
  shore.addColorStop(1, "rgba(186, 224, 255, 0)");
  ctx.fillStyle = shore;
  ctx.fillRect(0, b - 3, w, 17);

  // 10. the particle kind's own touch
  if (kind === "fireflies") {
    const band = ctx.createLinearGradient(0, b - 0.16 * h, 0, b);
    band.addColorStop(0, "rgba(134, 239, 172, 0)");
    band.addColorStop(0.72, `rgba(134, 239, 172, ${0.14 + 0.06 * pulse})`);
    band.addColorStop(1, "rgba(134, 239, 172, 0)");
    ctx.fillStyle = band;
    ctx.fillRect(0, b - 0.16 * h, w, 0.16 * h);
    ctx.fillStyle = "rgba(4, 11, 19, 0.94)";
    ctx.beginPath();
    ctx.moveTo(0, b + 1);
    for (let s = 0; s <= 96; s++) {
      const x = (s / 96) * w;
      const away = Math.abs(x - 0.52 * w) / Math.max(1, w);
      const tree = (0.012 + 0.09 * away) * h * (0.55 + 0.45 * noise1(s * 0.9 + 3.3));
      ctx.lineTo(x, b - tree);
    }
    ctx.lineTo(w, b + 1);
    ctx.closePath();
    ctx.fill();
  } else if (sakura) {
    const pink = ctx.createRadialGradient(0.34 * w, b - 0.06 * h, 0, 0.34 * w, b - 0.06 * h, Math.max(1, 0.48 * w));
    pink.addColorStop(0, `rgba(244, 114, 182, ${0.18 + 0.06 * pulse})`);
    pink.addColorStop(1, "rgba(244, 114, 182, 0)");
    ctx.fillStyle = pink;
    ctx.fillRect(0, 0, w, h);
  }

  // 11. a wash in the particle colour
  const washR = Math.max(1, 0.52 * Math.max(w, h));
  const wash = ctx.createRadialGradient(0.5 * w + px, 0.45 * h + py, 0, 0.5 * w + px, 0.45 * h + py, washR);
  wash.addColorStop(0, rgba(particle, 0.055 + 0.09 * pulse));
  wash.addColorStop(1, rgba(particle, 0));
  ctx.fillStyle = wash;
  ctx.fillRect(0, 0, w, h);
  ctx.restore();
}
