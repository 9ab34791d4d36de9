// The studio's work state and its decisions: start values, presets, the
// motion brush, tags, titles and file names, the preview item and the save
// request.
import type {
  CreativeWallpaperInput,
  MotionEffect,
  MotionRegion,
  PhotoMotionConfig,
  SceneConfig,
  ShaderConfig,
  ShaderPreset,
  WallpaperItem,
} from "../../model/types";
import { defaultScene } from "../../render/scene";

export type StudioMode = "shader" | "scene";
export type Brush = MotionEffect | "erase";

export const MAX_REGIONS = 16;

export function studioShaderDefault(): ShaderConfig {
  return {
    preset: "aurora",
    speed: 0.95,
    intensity: 1.05,
    audioReactive: true,
    mouseParallax: true,
    colorA: "#34d399",
    colorB: "#38bdf8",
    colorC: "#070e1d",
  };
}

export function defaultPhotoMotion(): PhotoMotionConfig {
  return { enabled: false, speed: 1, strength: 1, regions: [] };
}

/** The page's scene default, livelier for a new work. */
export function studioSceneDefault(): SceneConfig {
  const base = defaultScene();
  return {
    ...base,
    parallaxStrength: 0.045,
    particles: { ...base.particles, count: 110, speed: 0.85, size: 1.15 },
    widgets: { ...base.widgets, greeting: "保持热爱，奔赴山海", opacity: 0.94 },
    photoMotion: defaultPhotoMotion(),
  };
}

export const PRESET_ORDER: readonly ShaderPreset[] = ["aurora", "clouds", "rainwindow", "nebula", "ocean", "cybergrid", "silk", "spectrum"];

export const PRESET_COLOURS: Readonly<Record<ShaderPreset, [string, string, string]>> = {
  aurora: ["#34d399", "#38bdf8", "#070e1d"],
  clouds: ["#f59e0b", "#60a5fa", "#0f172a"],
  rainwindow: ["#f59e0b", "#38bdf8", "#090d1a"],
  nebula: ["#a855f7", "#ec4899", "#080614"],
  ocean: ["#0ea5e9", "#22d3ee", "#041221"],
  cybergrid: ["#f43f5e", "#38bdf8", "#0a0718"],
  silk: ["#818cf8", "#f472b6", "#090b18"],
  spectrum: ["#38bdf8", "#c084fc", "#070b14"],
};

export const MOTION_EFFECTS: ReadonlyArray<{ effect: MotionEffect; label: string; colour: string; hint: string }> = [
  { effect: "waterRipple", label: "水波纹", colour: "#38bdf8", hint: "适合湖面、海洋、倒影、雨幕" },
  { effect: "windSway", label: "微风飘动", colour: "#34d399", hint: "适合发丝、树叶、花草、云雾" },
  { effect: "breathingGlow", label: "呼吸发光", colour: "#f59e0b", hint: "适合灯笼、霓虹灯、星光、眼睛" },
  { effect: "depthFloat", label: "2.5D 景深悬浮", colour: "#a78bfa", hint: "适合前景人物、漂浮物件随鼠标视差" },
];

export const effectColour = (effect: MotionEffect) => MOTION_EFFECTS.find((e) => e.effect === effect)?.colour ?? "#38bdf8";

export interface StudioWork {
  mode: StudioMode;
  savedId: string | null;
  title: string;
  tagsText: string;
  shader: ShaderConfig;
  scene: SceneConfig;
}

export function initialWork(item: WallpaperItem | null | undefined): StudioWork {
  if (!item) {
    return {
      mode: "scene",
      savedId: null,
      title: "我的动态场景",
      tagsText: "原创, 动态",
      shader: studioShaderDefault(),
      scene: studioSceneDefault(),
    };
  }
  const scene = item.scene ? { ...item.scene, photoMotion: item.scene.photoMotion ?? defaultPhotoMotion() } : studioSceneDefault();
  return {
    mode: item.kind === "shader" ? "shader" : "scene",
    // a built-in item is never overwritten: its copy gets a new id on the first save
    savedId: item.builtin ? null : item.id,
    title: item.builtin ? `${item.title}（改版）` : item.title,
    tagsText: (item.tags ?? []).join(", "),
    shader: item.shader ?? studioShaderDefault(),
    scene,
  };
}

/** Split at ASCII and full-width commas and white space; empty pieces dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((t) => t.trim())
    .filter(Boolean);
}

export function saveTitle(work: Pick<StudioWork, "title" | "mode">): string {
  return work.title.trim() || (work.mode === "shader" ? "自定义光影" : "自定义场景");
}

export function withPreset(shader: ShaderConfig, preset: ShaderPreset): ShaderConfig {
  const [colorA, colorB, colorC] = PRESET_COLOURS[preset];
  return { ...shader, preset, colorA, colorB, colorC };
}

/** An emptied code field removes the key, so the preview returns to the preset. */
export function withCustomGlsl(shader: ShaderConfig, code: string): ShaderConfig {
  const next = { ...shader };
  if (code) next.customGlsl = code;
  else delete next.customGlsl;
  return next;
}

export function withCountdownToggled(scene: SceneConfig): SceneConfig {
  const w = scene.widgets;
  const on = !w.showCountdown;
  return {
    ...scene,
    widgets: {
      ...w,
      showCountdown: on,
      countdownTitle: on && !w.countdownTitle ? "重要日子" : w.countdownTitle,
      countdownDate: on && !w.countdownDate ? "01-01" : w.countdownDate,
    },
  };
}

const round3 = (n: number) => Math.round(n * 1000) / 1000;
const clampFraction = (n: number) => Math.min(0.98, Math.max(0.02, n));

/** A pointer position as fractions of the box, each clamped to 0.02..0.98; none while the box has no size. */
export function pointInBox(
  clientX: number,
  clientY: number,
  box: { left: number; top: number; width: number; height: number },
): { x: number; y: number } | null {
  if (!(box.width > 0 && box.height > 0)) return null;
  return { x: clampFraction((clientX - box.left) / box.width), y: clampFraction((clientY - box.top) / box.height) };
}

/**
 * The regions after one touch of the brush at `point`: the eraser removes the
 * regions it covers; an effect adds a region unless one of the same effect is
 * already close, keeping the latest 16.
 */
export function applyBrush(regions: MotionRegion[], point: { x: number; y: number }, brush: Brush, radius: number): MotionRegion[] {
  const distance = (r: MotionRegion) => Math.hypot(r.x - point.x, r.y - point.y);
  if (brush === "erase") {
    const kept = regions.filter((r) => distance(r) > 0.85 * Math.max(radius, r.radius));
    return kept.length === regions.length ? regions : kept;
  }
  if (regions.some((r) => r.effect === brush && distance(r) < 0.45 * radius)) return regions;
  const added: MotionRegion = { x: round3(point.x), y: round3(point.y), radius: round3(radius), effect: brush, strength: 1 };
  return [...regions, added].slice(-MAX_REGIONS);
}

export function withRegions(scene: SceneConfig, regions: MotionRegion[], switchOn: boolean): SceneConfig {
  const motion = scene.photoMotion ?? defaultPhotoMotion();
  return { ...scene, photoMotion: { ...motion, regions, enabled: switchOn ? true : motion.enabled } };
}

export function previewItem(work: StudioWork, addedAt: string): WallpaperItem {
  const shader = work.mode === "shader";
  return {
    id: work.savedId ?? "studio-preview",
    title: work.title || "创作预览",
    path: "",
    kind: work.mode,
    width: 3840,
    height: 2160,
    codec: shader ? "实时渲染" : "动态场景",
    fps: 60,
    addedAt,
    tags: parseTags(work.tagsText),
    favorite: false,
    builtin: false,
    variants: [],
    ...(shader ? { shader: work.shader } : { scene: work.scene }),
  };
}

export function saveRequest(work: StudioWork, thumbnail: string | undefined): CreativeWallpaperInput {
  const shader = work.mode === "shader";
  return {
    id: work.savedId,
    title: saveTitle(work),
    kind: work.mode,
    tags: parseTags(work.tagsText),
    shader: shader ? work.shader : null,
    scene: shader ? null : work.scene,
    thumbnailBase64: thumbnail ?? null,
  };
}

/** The snapshot's base name: the trimmed title with unsafe characters replaced. */
export function snapshotBaseName(title: string): string {
  return (title.trim() || "korvendal-studio").replace(/[\\/:*?"<>|]/g, "_");
}
