// The 2-D canvas renderer of studio scenes: the background (the user's
// picture with its moving photo regions, or the night landscape), the
// particles and the widgets, in that order.
import { mediaUrl } from "../model/config";
import { formatCountdownText } from "../model/schedule";
import type { ParticleConfig, SceneConfig, WidgetConfig } from "../model/types";
import type { LiveFrame } from "./live";
import { paintSceneBackground2d, renderSceneBackground } from "./sceneBackground";
import { backingSize } from "./shader";

/** The scene of a scene item that carries none. */
export function defaultScene(): SceneConfig {
  return {
    backgroundColorA: "#081226",
    backgroundColorB: "#172d4f",
    parallaxStrength: 0.04,
    layers: [],
    particles: { kind: "fireflies", count: 90, speed: 1, size: 1, color: "#fde68a", wind: 0.12, audioPulse: true },
    widgets: {
      showClock: true,
      clock24h: true,
      showDate: true,
      showSpectrum: true,
      showCountdown: false,
      countdownTitle: "",
      countdownDate: "",
      showSystemStats: false,
      showMediaCard: false,
      greeting: "",
      position: "center",
      opacity: 0.92,
    },
  };
}

export interface Particle {
  x: number;
  y: number;
  vy: number;
  size: number;
  depth: number;
  alpha: number;
  phase: number;
}

export const MAX_PARTICLES = 400;
export const MAX_REGIONS = 16;

export function seedParticles(
  config: Partial<ParticleConfig> | null | undefined,
  width: number,
  height: number,
  random: () => number = Math.random,
): Particle[] {
  const count = Math.min(MAX_PARTICLES, Math.max(0, Math.floor(config?.count ?? 0)));
  const sizeFactor = Math.max(0.3, config?.size || 1);
  const out: Particle[] = [];
  for (let i = 0; i < count; i++) {
    const depth = 0.4 + Math.pow(random(), 1.55) * 1.25;
    out.push({
      depth,
      x: random() * width,
      y: random() * height,
      vy: (0.4 + 1.1 * random()) * depth,
      size: (0.6 + 1.25 * random()) * depth * sizeFactor,
      alpha: 0.32 + 0.65 * random(),
      phase: 2 * Math.PI * random(),
    });
  }
  return out;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatClockText(time: Date, clock24h: boolean | null | undefined): string {
  const hours = clock24h ? time.getHours() : time.getHours() % 12 || 12;
  return `${two(hours)}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
}

const WEEKDAYS = ["星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"];

export function formatDateLine(time: Date): string {
  return `${time.getFullYear()}年${time.getMonth() + 1}月${time.getDate()}日  ${WEEKDAYS[time.getDay()]}`;
}

export const LATIN_FONTS = '"Segoe UI Variable", "PingFang SC", sans-serif';
export const CJK_FONTS = '"Microsoft YaHei UI", "PingFang SC", sans-serif';

const ANCHORS: Record<string, [number, number, CanvasTextAlign]> = {
  center: [0.5, 0.42, "center"],
  topLeft: [0.08, 0.16, "left"],
  topRight: [0.92, 0.16, "right"],
  bottomLeft: [0.08, 0.68, "left"],
  bottomRight: [0.92, 0.68, "right"],
};

export function widgetsVisible(w: Partial<WidgetConfig> | null | undefined): boolean {
  if (!w) return false;
  return Boolean(
    w.showClock || w.showDate || w.showSpectrum || w.showCountdown || w.showSystemStats || w.showMediaCard || (w.greeting ?? "").trim(),
  );
}

/** The information line: countdown, system load and the media card, as they apply. */
export function infoLine(widgets: Partial<WidgetConfig>, live: LiveFrame, now: Date): string {
  const parts: string[] = [];
  if (widgets.showCountdown) {
    const text = formatCountdownText(widgets.countdownTitle, widgets.countdownDate, now);
    if (text) parts.push(text);
  }
  if (widgets.showSystemStats) {
    parts.push(`CPU ${Math.round(live.sysStats.cpuPercent)}% · 内存 ${Math.round(live.sysStats.memPercent)}%`);
  }
  if (widgets.showMediaCard) {
    const title = (live.mediaInfo.title ?? "").trim();
    const artist = (live.mediaInfo.artist ?? "").trim();
    if (!title) parts.push("♪ 等待系统音乐播放");
    else parts.push(`${live.mediaInfo.playing ? "♪ " : "❚❚ "}${title}${artist ? ` — ${artist}` : ""}`);
  }
  return parts.join("   |   ");
}

function roundedBar(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

export function drawWidgets(
  ctx: CanvasRenderingContext2D,
  W: number,
  H: number,
  widgets: Partial<WidgetConfig>,
  live: LiveFrame,
  sceneTime: number,
): void {
  const now = live.now ?? new Date();
  const s = Math.min(W, H) / 1080;
  const [ax, ay, align] = ANCHORS[widgets.position ?? "center"] ?? ANCHORS.center;
  const anchor = ax * W;
  let y = ay * H;
  ctx.save();
  ctx.globalAlpha = widgets.opacity ? Math.min(1, Math.max(0.1, widgets.opacity)) : 0.92;
  ctx.textAlign = align;
  ctx.textBaseline = "alphabetic";
  ctx.shadowColor = "rgba(0, 0, 0, 0.45)";
  ctx.shadowBlur = 18 * s;
  const line = (text: string, weight: number, size: number, family: string, color: string) => {
    ctx.font = `${weight} ${size}px ${family}`;
    ctx.fillStyle = color;
    ctx.fillText(text, anchor, y);
  };
  if (widgets.showClock) {
    const size = Math.max(26, Math.round(96 * s));
    line(formatClockText(now, widgets.clock24h), 600, size, LATIN_FONTS, "#f4f8ff");
    y += 0.48 * size;
  }
  if (widgets.showDate) {
    const size = Math.max(13, Math.round(28 * s));
    line(formatDateLine(now), 500, size, CJK_FONTS, "rgba(226, 238, 255, 0.88)");
    y += 1.45 * size;
  }
  const greeting = (widgets.greeting ?? "").trim();
  if (greeting) {
    const size = Math.max(12, Math.round(24 * s));
    line(greeting, 400, size, CJK_FONTS, "rgba(186, 230, 253, 0.88)");
    y += 1.45 * size;
  }
  const info = infoLine(widgets, live, now);
  if (info) {
    const size = Math.max(12, Math.round(23 * s));
    line(info, 500, size, CJK_FONTS, "rgba(253, 230, 138, 0.94)");
    y += 1.5 * size;
  }
  if (widgets.showSpectrum) {
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
    const bw = Math.max(4, Math.round(9 * s));
    const gap = Math.max(3, Math.round(7 * s));
    const total = 16 * bw + 15 * gap;
    const bh = Math.max(20, Math.round(58 * s));
    const left = align === "center" ? anchor - total / 2 : align === "left" ? anchor : anchor - total;
    const real = live.audioReactive && live.spectrum.active;
    for (let i = 0; i < 16; i++) {
      const value = real ? live.spectrum.bands[i] : 0.18 + 0.14 * Math.sin(3.1 * sceneTime + 0.55 * i);
      const height = Math.max(6 * s, Math.min(1, value) * bh);
      const x = left + i * (bw + gap);
      const top = y + bh - height;
      const g = ctx.createLinearGradient(0, top, 0, y + bh);
      g.addColorStop(0, i % 2 === 0 ? "rgba(125, 211, 252, 0.95)" : "rgba(216, 180, 254, 0.95)");
      g.addColorStop(1, i % 2 === 0 ? "rgba(56, 189, 248, 0.45)" : "rgba(168, 85, 247, 0.45)");
      ctx.fillStyle = g;
      roundedBar(ctx, x, top, bw, height, Math.min(bw / 2, height / 2));
      ctx.fill();
    }
  }
  ctx.restore();
}

// --- particles ---------------------------------------------------------------

type Kind = ParticleConfig["kind"];

export function moveParticles(
  list: Particle[],
  config: Partial<ParticleConfig>,
  kind: Kind,
  e: number,
  t: number,
  pulse: number,
  r: number,
  W: number,
  H: number,
  random: () => number = Math.random,
): void {
  const f = Math.max(0.1, config.speed || 1) * (1 + 0.75 * pulse);
  const w = (config.wind ?? 0) * 45 * r;
  for (const p of list) {
    const d = p.depth;
    switch (kind) {
      case "fireflies":
        p.x += (Math.sin(1.15 * t + p.phase) * 20 * d + 0.28 * w) * e * f;
        p.y += Math.cos(0.92 * t + 1.3 * p.phase) * 15 * d * e * f;
        break;
      case "embers":
        p.x += (Math.sin(2 * t + p.phase) * 18 * d + 0.45 * w) * e * f;
        p.y -= (28 + 42 * p.vy) * r * e * f;
        break;
      case "stars":
        p.x += 0.06 * w * d * e;
        break;
      case "rain":
        p.x += 0.95 * w * d * e * f;
        p.y += (340 + 260 * p.vy) * r * e * f;
        break;
      default: // snow, sakura
        p.x += (Math.sin(1.1 * t + p.phase) * 24 * d + w * d) * e * f;
        p.y += (24 + 44 * p.vy) * r * e * f;
    }
    if (p.y > H + 24) {
      p.y = -18;
      p.x = random() * W;
    } else if (p.y < -24) {
      p.y = H + 18;
      p.x = random() * W;
    }
    if (p.x > W + 24) p.x = -18;
    else if (p.x < -24) p.x = W + 18;
  }
}

const DEFAULT_COLOR: Record<string, string> = {
  rain: "#ffffff",
  sakura: "#fbcfe8",
  fireflies: "#fde68a",
  embers: "#fde68a",
  stars: "#bae6fd",
  snow: "#e0f2fe",
};

/** A petal of half-length L at (x, y), turned and squashed, with its light tip colour first. */
export function drawPetal(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  rotation: number,
  squash: number,
  L: number,
  tip: string,
  color: string,
) {
  ctx.translate(x, y);
  ctx.rotate(rotation);
  ctx.scale(1, squash);
  const g = ctx.createLinearGradient(-L, 0, L, 0);
  g.addColorStop(0, tip);
  g.addColorStop(0.55, color);
  g.addColorStop(1, "rgba(244, 114, 182, 0.78)");
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.moveTo(-L, 0);
  ctx.bezierCurveTo(-0.5 * L, -0.68 * L, 0.65 * L, -0.62 * L, L, -0.18 * L);
  ctx.lineTo(0.74 * L, 0);
  ctx.lineTo(L, 0.18 * L);
  ctx.bezierCurveTo(0.65 * L, 0.62 * L, -0.5 * L, 0.68 * L, -L, 0);
  ctx.closePath();
  ctx.fill();
}

/** A glow of unit radius at the origin, placed per particle by the transform (one gradient per frame). */
function unitGlow(ctx: CanvasRenderingContext2D, stops: [number, string][]): CanvasGradient {
  const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
  for (const [at, color] of stops) g.addColorStop(at, color);
  return g;
}

function dot(ctx: CanvasRenderingContext2D, x: number, y: number, rx: number, ry: number) {
  ctx.setTransform(rx, 0, 0, ry, x, y);
  ctx.beginPath();
  ctx.arc(0, 0, 1, 0, Math.PI * 2);
  ctx.fill();
}

export function drawParticles(
  ctx: CanvasRenderingContext2D,
  list: Particle[],
  config: Partial<ParticleConfig>,
  kind: Kind,
  t: number,
  pulse: number,
  r: number,
  H: number,
  offX: number,
  offY: number,
): void {
  const color = config.color || DEFAULT_COLOR[kind] || "#fde68a";
  const Yw = 0.75 * H + 0.35 * offY;
  const w = (config.wind ?? 0) * 45 * r;
  ctx.save();
  const embers = kind === "embers";
  const glow =
    kind === "fireflies" || embers
      ? unitGlow(ctx, [
          [0, embers ? "#fff7ed" : "#ffffff"],
          [0.24, color],
          [0.58, embers ? "rgba(234, 88, 12, 0.35)" : "rgba(253, 224, 71, 0.22)"],
          [1, "rgba(0, 0, 0, 0)"],
        ])
      : kind === "stars"
        ? unitGlow(ctx, [
            [0, "#ffffff"],
            [0.35, color],
            [1, "rgba(0, 0, 0, 0)"],
          ])
        : kind === "snow"
          ? unitGlow(ctx, [
              [0, "rgba(255, 255, 255, 0.95)"],
              [0.5, color],
              [1, "rgba(255, 255, 255, 0)"],
            ])
          : null;
  for (const p of list) {
    const d = p.depth;
    const x = p.x + offX * (0.9 + 0.65 * d);
    const y = p.y + offY * (0.9 + 0.65 * d);
    const twinkle = Math.pow(0.5 + 0.5 * Math.sin(t * (1.8 + 0.8 * d) + p.phase), 1.8);
    const opacity = kind === "fireflies" || kind === "stars" ? p.alpha * (0.22 + 0.78 * twinkle) : p.alpha * 0.85;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    switch (kind) {
      case "rain": {
        ctx.globalAlpha = p.alpha * Math.min(0.72, 0.35 + 0.25 * d);
        ctx.strokeStyle = color;
        ctx.lineWidth = Math.max(0.85, 0.55 * p.size * r);
        ctx.beginPath();
        ctx.moveTo(x, y);
        ctx.lineTo(x - 0.045 * w * d, y - 18 * p.size * r);
        ctx.stroke();
        if (y > Yw + 8) {
          const g = (((y - Yw) / Math.max(1, H - Yw) + 0.1 * p.phase) % 1 + 1) % 1;
          ctx.globalAlpha = (1 - g) * 0.28;
          ctx.lineWidth = Math.max(0.7, r);
          ctx.beginPath();
          ctx.ellipse(x, y, (4 + 26 * g) * r, (1.2 + 6.5 * g) * r, 0, 0, Math.PI * 2);
          ctx.stroke();
        }
        break;
      }
      case "sakura": {
        const L = 3.8 * p.size * r;
        ctx.globalAlpha = p.alpha * (d > 1.25 ? 0.52 : 0.85);
        const squash = 0.35 + 0.65 * Math.abs(Math.cos(1.65 * t + 1.9 * p.phase));
        drawPetal(ctx, x, y, t * (0.9 + 0.5 * d) + p.phase, squash, L, "rgba(255, 241, 246, 0.95)", color);
        break;
      }
      case "fireflies":
      case "embers": {
        const g = p.size * (2.6 + 1.9 * pulse) * r;
        ctx.fillStyle = glow!;
        ctx.globalAlpha = opacity;
        dot(ctx, x, y, 3.1 * g, 3.1 * g);
        const above = Yw - y;
        if (above > 0 && above < 0.32 * H) {
          ctx.globalAlpha = opacity * 0.28 * (1 - above / (0.32 * H));
          dot(ctx, x + Math.sin(2.5 * t + p.phase) * 3 * r, Yw + 0.58 * above, 2.5 * g, 0.9 * g);
        }
        break;
      }
      case "stars": {
        if (y >= 0.94 * Yw) break;
        ctx.fillStyle = glow!;
        ctx.globalAlpha = opacity;
        const radius = 2.8 * 1.35 * p.size * r;
        dot(ctx, x, y, radius, radius);
        break;
      }
      case "snow": {
        ctx.fillStyle = glow!;
        ctx.globalAlpha = p.alpha * (d > 1.2 ? 0.45 : 0.82);
        const radius = 1.6 * 2.2 * p.size * r;
        dot(ctx, x, y, radius, radius);
        break;
      }
      default:
        break;
    }
  }
  ctx.restore();
}

// --- photo regions -------------------------------------------------------------

export interface PlacedImage {
  image: CanvasImageSource;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The picture covering the canvas with 8 % overscan, centred and moved against the parallax. */
export function coverPlacement(iw: number, ih: number, W: number, H: number, offX: number, offY: number) {
  const wider = iw / ih > W / H;
  const height = wider ? 1.08 * H : ((1.08 * W) / iw) * ih;
  const width = wider ? ((1.08 * H) / ih) * iw : 1.08 * W;
  return { width, height, x: (W - width) / 2 - 0.8 * offX, y: (H - height) / 2 - 0.8 * offY };
}

export function drawPhotoRegions(
  ctx: CanvasRenderingContext2D,
  placed: PlacedImage,
  motion: NonNullable<SceneConfig["photoMotion"]>,
  sceneTime: number,
  W: number,
  H: number,
  r: number,
  offX: number,
  offY: number,
): number {
  const tau = sceneTime * Math.max(0.1, motion.speed || 1);
  const global = Math.max(0, motion.strength ?? 1);
  const redraw = (dx: number, dy: number) =>
    ctx.drawImage(placed.image, placed.x + dx, placed.y + dy, placed.width, placed.height);
  let drawn = 0;
  for (const region of (motion.regions ?? []).slice(0, MAX_REGIONS)) {
    const cx = region.x * W;
    const cy = region.y * H;
    const R = Math.max(12, region.radius * Math.min(W, H));
    const s = (region.strength ?? 1) * global;
    if (s <= 0.01) continue;
    drawn++;
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy, R, 0, Math.PI * 2);
    ctx.clip();
    switch (region.effect) {
      case "waterRipple": {
        const strip = (2 * R) / 10;
        for (let k = 0; k < 10; k++) {
          const phi = 3.8 * tau + 0.85 * k + 9 * region.x;
          ctx.save();
          ctx.beginPath();
          ctx.rect(cx - R, cy - R + k * strip, 2 * R, strip);
          ctx.clip();
          redraw(Math.sin(phi) * 5.5 * s * r, Math.cos(0.8 * phi) * 2.2 * s * r);
          ctx.restore();
        }
        const a = (0.08 + 0.08 * Math.sin(3.2 * tau + 6 * region.y)) * s;
        const tint = ctx.createRadialGradient(cx, cy, 0, cx, cy, R);
        tint.addColorStop(0, `rgba(186, 230, 253, ${a})`);
        tint.addColorStop(1, "rgba(186, 230, 253, 0)");
        ctx.fillStyle = tint;
        ctx.fillRect(cx - R, cy - R, 2 * R, 2 * R);
        break;
      }
      case "windSway":
        redraw(Math.sin(2.1 * tau + 7 * region.y) * 8 * s * r, Math.cos(1.4 * tau + 5 * region.x) * 3 * s * r);
        break;
      case "breathingGlow": {
        ctx.globalCompositeOperation = "screen";
        const a = Math.min(0.55, (0.14 + 0.14 * Math.sin(2.4 * tau + 4 * region.x)) * Math.min(1.8, s));
        const glow = ctx.createRadialGradient(cx, cy, 0.05 * R, cx, cy, R);
        glow.addColorStop(0, `rgba(255, 244, 214, ${a})`);
        glow.addColorStop(1, "rgba(255, 244, 214, 0)");
        ctx.fillStyle = glow;
        ctx.fillRect(cx - R, cy - R, 2 * R, 2 * R);
        break;
      }
      default: // depthFloat: the region floats against the pointer parallax
        redraw(-0.9 * offX * s + Math.sin(1.1 * tau) * 4.5 * s * r, -0.9 * offY * s + Math.cos(0.9 * tau) * 3.5 * s * r);
    }
    ctx.restore();
  }
  return drawn;
}

// --- the renderer ----------------------------------------------------------------

export interface SceneState {
  particles: Particle[];
  time: number;
  regionsDrawn: number;
  background: "image" | "shader" | "painter" | "none";
}

export interface SceneRenderer {
  /** Advances the scene by `seconds` (0 redraws without moving anything) and draws. */
  draw(seconds: number, live: LiveFrame): void;
  release(): void;
  /** What the last frame drew: its particles, scene time, photo regions and background. */
  readonly state: SceneState;
}

export function createSceneRenderer(
  canvas: HTMLCanvasElement,
  sceneConfig: SceneConfig | null | undefined,
  random: () => number = Math.random,
): SceneRenderer {
  const scene = sceneConfig ?? defaultScene();
  const particles = scene.particles ?? ({} as Partial<ParticleConfig>);
  const kind = (particles.kind ?? "fireflies") as Kind;
  const ctx = canvas.getContext("2d");
  const state: SceneState = {
    particles: seedParticles(particles, Math.max(640, canvas.clientWidth), Math.max(360, canvas.clientHeight), random),
    time: 0,
    regionsDrawn: 0,
    background: "none",
  };
  let lastW = 0;
  let lastH = 0;
  let image: HTMLImageElement | null = null;
  const url = mediaUrl(scene.backgroundImage);
  if (url) {
    image = new Image();
    image.crossOrigin = "anonymous";
    image.src = url;
  }
  const loaded = () => image !== null && image.complete && image.naturalWidth > 0;

  return {
    state,
    draw(seconds, live) {
      if (!ctx) return;
      const { width: W, height: H, ratio: r } = backingSize(live.cssWidth, live.cssHeight, live.devicePixelRatio);
      if (W !== lastW || H !== lastH) {
        if (canvas.width !== W) canvas.width = W;
        if (canvas.height !== H) canvas.height = H;
        lastW = W;
        lastH = H;
        state.particles = seedParticles(particles, W, H, random);
      }
      state.time += seconds;
      const t = state.time;
      const pointer = live.mouseParallax ? live.pointer : { x: 0.5, y: 0.5 };
      const strength = scene.parallaxStrength ?? 0;
      const offX = live.mouseParallax ? (pointer.x - 0.5) * strength * W : 0;
      const offY = live.mouseParallax ? (0.5 - pointer.y) * strength * H : 0;
      const pulse = live.audioReactive && particles.audioPulse ? live.spectrum.bass : 0;

      ctx.setTransform(1, 0, 0, 1, 0, 0);
      state.regionsDrawn = 0;
      if (loaded()) {
        state.background = "image";
        const place = coverPlacement(image!.naturalWidth, image!.naturalHeight, W, H, offX, offY);
        const placed = { image: image!, ...place };
        ctx.drawImage(image!, placed.x, placed.y, placed.width, placed.height);
        const motion = scene.photoMotion;
        if (motion?.enabled && motion.regions?.length) {
          state.regionsDrawn = drawPhotoRegions(ctx, placed, motion, t, W, H, r, offX, offY);
        }
      } else if (renderSceneBackground(ctx, W, H, scene, t, pointer.x, pointer.y, pulse)) {
        state.background = "shader";
      } else {
        state.background = "painter";
        paintSceneBackground2d(ctx, W, H, scene, t, offX, offY, pulse);
      }

      if (kind !== "none" && state.particles.length > 0) {
        if (!live.paused) moveParticles(state.particles, particles, kind, seconds, t, pulse, r, W, H, random);
        drawParticles(ctx, state.particles, particles, kind, t, pulse, r, H, offX, offY);
      }
      if (widgetsVisible(scene.widgets)) drawWidgets(ctx, W, H, scene.widgets, live, t);
    },
    release() {
      if (image) image.src = "";
      image = null;
    },
  };
}
