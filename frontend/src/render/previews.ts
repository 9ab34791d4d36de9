// Generated pictures of shader and scene wallpapers, drawn with frozen inputs
// (the thumbnail queue caches them), and snapshots of what a stage shows.
import type { ParticleConfig, SceneConfig, ShaderConfig, WallpaperItem } from "../model/types";
import { mulberry32 } from "./random";
import { CJK_FONTS, LATIN_FONTS, drawPetal } from "./scene";
import { paintSceneBackground2d, renderSceneBackground } from "./sceneBackground";
import {
  buildProgram,
  customFragment,
  drawTriangle,
  orOne,
  parseHexColor,
  presetFragmentSource,
  presetName,
  uniformLocations,
  uploadUniforms,
  type UniformLocations,
} from "./shader";
import { setPreviewRenderer } from "./thumbnails";
import type { StageCanvas } from "./WallpaperStage";

export const PREVIEW_WIDTH = 480;
export const PREVIEW_HEIGHT = 270;

/** The spectrum a shader preview is drawn with. */
export const FROZEN_SPECTRUM = Array.from({ length: 16 }, (_, b) =>
  Math.min(0.92, Math.max(0.12, (Math.sin(0.42 * b + 0.7) * 0.35 + 0.45) * (1 - Math.abs(b - 7.5) / 14))),
);

interface PreviewContext {
  canvas: HTMLCanvasElement;
  gl: WebGL2RenderingContext;
  programs: Map<string, { program: WebGLProgram; at: UniformLocations }>;
}
let preview: PreviewContext | null = null;

// One context for every shader preview; a lost one is made anew, with an empty program cache.
function previewContext(): PreviewContext | null {
  if (preview && !preview.gl.isContextLost()) return preview;
  preview = null;
  const canvas = document.createElement("canvas");
  canvas.width = PREVIEW_WIDTH;
  canvas.height = PREVIEW_HEIGHT;
  const gl = canvas.getContext("webgl2", { preserveDrawingBuffer: true, antialias: false });
  if (!gl) return null;
  canvas.addEventListener("webglcontextlost", (e) => e.preventDefault());
  preview = { canvas, gl, programs: new Map() };
  return preview;
}

/** A shader item's preview as a JPEG data URL; nothing when it cannot be drawn. */
export function renderShaderPreview(shader: ShaderConfig): string | undefined {
  const ctx = previewContext();
  if (!ctx) return undefined;
  const { gl } = ctx;
  const custom = customFragment(shader)?.trim();
  const key = custom ? `custom:${custom}` : `preset:${presetName(shader.preset)}`;
  let entry = ctx.programs.get(key);
  if (!entry) {
    // no fall-back to the preset here: a custom shader that fails has no preview
    const built = buildProgram(gl, custom ?? presetFragmentSource(shader.preset));
    if ("error" in built) return undefined;
    entry = { program: built.program, at: uniformLocations(gl, built.program) };
    ctx.programs.set(key, entry);
  }
  const vao = gl.createVertexArray();
  gl.viewport(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
  gl.useProgram(entry.program);
  uploadUniforms(gl, entry.at, {
    time: 13.6,
    width: PREVIEW_WIDTH,
    height: PREVIEW_HEIGHT,
    mouse: [0.54, 0.52],
    bass: 0.32,
    mid: 0.28,
    treble: 0.25,
    speed: orOne(shader.speed),
    intensity: orOne(shader.intensity),
    colors: [parseHexColor(shader.colorA), parseHexColor(shader.colorB), parseHexColor(shader.colorC)],
    spectrum: FROZEN_SPECTRUM,
  });
  drawTriangle(gl, vao);
  gl.deleteVertexArray(vao);
  try {
    return ctx.canvas.toDataURL("image/jpeg", 0.9);
  } catch {
    return undefined;
  }
}

function previewParticles(ctx: CanvasRenderingContext2D, particles: Partial<ParticleConfig>) {
  const rand = mulberry32(99173);
  const kind = particles.kind ?? "fireflies";
  const color = particles.color || "#fde68a";
  const n = Math.min(72, Math.max(18, Math.round((particles.count || 90) * 0.58)));
  const water = 0.745 * PREVIEW_HEIGHT;
  for (let i = 0; i < n; i++) {
    const x = PREVIEW_WIDTH * rand();
    const y = PREVIEW_HEIGHT * rand() * (kind === "stars" ? 0.68 : 0.92);
    const d = 0.45 + 1.15 * Math.pow(rand(), 1.55);
    const rho = (1.5 + 2.2 * rand()) * d * (particles.size || 1);
    ctx.save();
    if (kind === "fireflies" || kind === "embers") {
      const opacity = 0.45 + 0.52 * rand();
      const glow = (cx: number, cy: number, rx: number, ry: number, alpha: number) => {
        ctx.setTransform(rx, 0, 0, ry, cx, cy);
        const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
        g.addColorStop(0, "#ffffff");
        g.addColorStop(0.28, color);
        g.addColorStop(0.62, "rgba(253, 224, 71, 0.22)");
        g.addColorStop(1, "rgba(253, 224, 71, 0)");
        ctx.globalAlpha = alpha;
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.arc(0, 0, 1, 0, Math.PI * 2);
        ctx.fill();
      };
      glow(x, y, 3.2 * rho, 3.2 * rho, opacity);
      const above = water - y;
      if (above > 0 && above < 0.34 * PREVIEW_HEIGHT) glow(x, water + 0.55 * above, 2.2 * rho, 0.9 * rho, 0.26 * opacity);
    } else if (kind === "sakura") {
      const rotation = 2 * Math.PI * rand();
      const squash = 0.45 + 0.55 * rand();
      ctx.globalAlpha = 0.52 + 0.38 * rand();
      drawPetal(ctx, x, y, rotation, squash, 1.85 * rho, "#fff1f6", color);
    } else {
      ctx.globalAlpha = 0.38 + 0.52 * rand();
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.arc(x, y, 0.7 * rho, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.restore();
  }
}

/** A scene item's preview as a JPEG data URL; nothing when it cannot be drawn. */
export function renderScenePreview(scene: SceneConfig): string | undefined {
  const canvas = document.createElement("canvas");
  canvas.width = PREVIEW_WIDTH;
  canvas.height = PREVIEW_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) return undefined;
  // a background picture is never drawn in a preview
  if (!renderSceneBackground(ctx, PREVIEW_WIDTH, PREVIEW_HEIGHT, scene, 14.2, 0.52, 0.52, 0.18)) {
    paintSceneBackground2d(ctx, PREVIEW_WIDTH, PREVIEW_HEIGHT, scene, 14.2, 0, 0, 0.18);
  }
  previewParticles(ctx, scene.particles ?? {});
  const widgets = scene.widgets;
  if (widgets?.showClock) {
    ctx.save();
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    ctx.shadowColor = "rgba(0, 0, 0, 0.55)";
    ctx.shadowBlur = 10;
    ctx.font = `300 36px ${LATIN_FONTS}`;
    ctx.fillStyle = "rgba(248, 250, 255, 0.95)";
    ctx.fillText("20:48", PREVIEW_WIDTH / 2, 0.48 * PREVIEW_HEIGHT);
    const greeting = (widgets.greeting ?? "").trim();
    if (greeting) {
      ctx.font = `400 11px ${CJK_FONTS}`;
      ctx.fillStyle = "rgba(226, 238, 255, 0.85)";
      ctx.fillText(Array.from(greeting).slice(0, 18).join(""), PREVIEW_WIDTH / 2, 0.59 * PREVIEW_HEIGHT);
    } else if (widgets.showSystemStats) {
      ctx.font = `500 10px ${CJK_FONTS}`;
      ctx.fillStyle = "rgba(253, 230, 138, 0.9)";
      ctx.fillText("CPU 12% · 内存 42%", PREVIEW_WIDTH / 2, 0.59 * PREVIEW_HEIGHT);
    }
    ctx.restore();
  }
  try {
    return canvas.toDataURL("image/jpeg", 0.88);
  } catch {
    return undefined;
  }
}

type PreviewItem = Pick<WallpaperItem, "kind" | "shader" | "scene">;

export function renderPreview(item: PreviewItem): string | undefined {
  if (item.kind === "shader" && item.shader) return renderShaderPreview(item.shader);
  if (item.kind === "scene" && item.scene) return renderScenePreview(item.scene);
  return undefined;
}

/** Lets the page-wide thumbnail queue draw shader and scene previews. */
export function installPreviewRenderer(): void {
  setPreviewRenderer(renderPreview);
}

function scaledPng(source: CanvasImageSource, width: number, height: number, maxWidth: number): string | undefined {
  try {
    const s = Math.min(1, maxWidth / width);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(width * s);
    canvas.height = Math.round(height * s);
    const ctx = canvas.getContext("2d");
    if (!ctx) return undefined;
    ctx.drawImage(source, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/png");
  } catch {
    return undefined;
  }
}

/** What a stage inside `container` shows, as a PNG data URL; nothing for a web page or nothing loaded. */
export function captureStageSnapshot(container: ParentNode | null | undefined, maxWidth = 1920): string | undefined {
  if (!container) return undefined;
  const canvas = container.querySelector("canvas") as StageCanvas | null;
  if (canvas && canvas.width > 0 && canvas.height > 0) {
    try {
      canvas.__krRenderNow?.();
      // a canvas keeps its backing size: the maximum width does not apply
      return canvas.toDataURL("image/png");
    } catch {
      return undefined;
    }
  }
  const video = container.querySelector("video");
  if (video && video.videoWidth > 0 && video.videoHeight > 0) {
    return scaledPng(video, video.videoWidth, video.videoHeight, maxWidth);
  }
  const image = container.querySelector("img");
  if (image && image.naturalWidth > 0 && image.naturalHeight > 0) {
    return scaledPng(image, image.naturalWidth, image.naturalHeight, maxWidth);
  }
  return undefined;
}
