// The front end's own knowledge of the configuration document: defaults,
// built-in wallpapers, the completion of a loaded document and media addresses.
import { convertFileSrc, hasDesktopBridge } from "../bridge/shell";
import { readStored } from "../ui/storage";
import type {
  Config,
  LedSyncConfig,
  ScheduleConfig,
  SceneConfig,
  Settings,
  ShaderConfig,
  ShaderPreset,
  ParticleKind,
  WallpaperAdjustments,
  WallpaperItem,
} from "./types";

export const LOCAL_CONFIG_KEY = "korvendal.config.v2";

export function defaultLedSync(): LedSyncConfig {
  return {
    enabled: false,
    provider: "openRgb",
    host: "127.0.0.1",
    port: 6742,
    webhookUrl: "",
    brightness: 0.85,
    smoothing: 0.45,
  };
}

export function neutralAdjustments(): WallpaperAdjustments {
  return {
    playbackRate: 1,
    brightness: 1,
    contrast: 1,
    saturation: 1,
    hueShift: 0,
    vignette: 0,
    zoom: 1,
    offsetX: 0,
    offsetY: 0,
    flipH: false,
    flipV: false,
  };
}

export function defaultSettings(): Settings {
  return {
    fpsLimit: 60,
    audio: false,
    volume: 0.5,
    pauseOnFullscreen: true,
    pauseOnMaximized: false,
    battery: "reduce30",
    pauseOnBatterySaver: true,
    autostart: false,
    hdr: false,
    mouseParallax: true,
    audioReactive: true,
    vramBudgetMb: 512,
    hideDesktopIcons: false,
    autoHideIconsSecs: 0,
    taskbarStyle: "system",
    taskbarColor: "#1e293b",
    taskbarOpacity: 0.65,
    hotkeysEnabled: true,
    copyOnImport: true,
    uiTheme: "dark",
    appRules: [],
    muteWhenOtherAudio: false,
    pauseOnRemoteSession: true,
    pausePerMonitor: true,
    transitionStyle: "fade",
    transitionDurationMs: 600,
    autoAccentColor: false,
    syncWindowsAccent: false,
    ledSync: defaultLedSync(),
    lowBatteryPausePercent: 20,
    pauseOnHighCpu: false,
    highCpuThreshold: 85,
  };
}

export function defaultSchedule(): ScheduleConfig {
  return {
    rulesEnabled: true,
    rules: [],
    solar: { enabled: false, latitude: 39.9042, longitude: 116.4074, city: "北京" },
    playlistEnabled: false,
    rotateOnStartup: false,
    rotateOnUnlock: false,
  };
}

type BuiltinCommon = Pick<
  WallpaperItem,
  "path" | "width" | "height" | "fps" | "addedAt" | "builtin" | "variants" | "adjustments"
>;

function builtinCommon(): BuiltinCommon {
  return {
    path: "",
    width: 3840,
    height: 2160,
    fps: 60,
    addedAt: "2026-12-13T00:00:00Z",
    builtin: true,
    variants: [],
    adjustments: neutralAdjustments(),
  };
}

function shaderBuiltin(
  id: string,
  title: string,
  tags: string[],
  favorite: boolean,
  preset: ShaderPreset,
  speed: number,
  intensity: number,
  [colorA, colorB, colorC]: [string, string, string],
  codec = "实时渲染",
): WallpaperItem {
  const shader: ShaderConfig = {
    preset,
    speed,
    intensity,
    audioReactive: true,
    mouseParallax: true,
    colorA,
    colorB,
    colorC,
  };
  return { id, title, kind: "shader", codec, tags, favorite, ...builtinCommon(), shader };
}

interface SceneSpec {
  id: string;
  title: string;
  tags: string[];
  favorite: boolean;
  particles: ParticleKind;
  speed: number;
  count: number;
  color: string;
  background: [string, string];
  parallax: number;
  size: number;
  wind: number;
  widgets: Partial<SceneConfig["widgets"]>;
}

function sceneBuiltin(s: SceneSpec): WallpaperItem {
  const scene: SceneConfig = {
    backgroundColorA: s.background[0],
    backgroundColorB: s.background[1],
    parallaxStrength: s.parallax,
    layers: [],
    particles: {
      kind: s.particles,
      count: s.count,
      speed: s.speed,
      size: s.size,
      color: s.color,
      wind: s.wind,
      audioPulse: true,
    },
    widgets: {
      showClock: true,
      clock24h: true,
      showDate: true,
      showSpectrum: false,
      showCountdown: false,
      countdownTitle: "",
      countdownDate: "",
      showSystemStats: false,
      showMediaCard: false,
      greeting: "",
      position: "center",
      opacity: 1,
      ...s.widgets,
    },
  };
  return {
    id: s.id,
    title: s.title,
    kind: "scene",
    codec: "动态场景",
    tags: s.tags,
    favorite: s.favorite,
    ...builtinCommon(),
    scene,
  };
}

/** The ten built-in wallpapers, as fresh objects. */
export function builtinWallpapers(): WallpaperItem[] {
  return [
    shaderBuiltin("builtin-aurora", "极光雪山湖", ["极光", "雪山", "写实", "4K", "内置"], true, "aurora", 0.9, 1.05, ["#34d399", "#38bdf8", "#070e1d"]),
    shaderBuiltin("builtin-clouds", "云海晨曦", ["云海", "日出", "写实", "4K", "内置"], true, "clouds", 0.85, 1.05, ["#f59e0b", "#60a5fa", "#0f172a"]),
    shaderBuiltin("builtin-rainwindow", "雨夜霓虹窗", ["雨滴", "夜景", "写实", "4K", "内置"], true, "rainwindow", 0.9, 1.05, ["#f59e0b", "#38bdf8", "#090d1a"]),
    shaderBuiltin("builtin-nebula", "深空星云", ["宇宙", "星云", "内置"], false, "nebula", 0.8, 1, ["#a855f7", "#ec4899", "#080614"]),
    shaderBuiltin("builtin-ocean", "深海光影", ["海洋", "互动", "内置"], false, "ocean", 0.85, 1, ["#0ea5e9", "#22d3ee", "#041221"]),
    shaderBuiltin("builtin-cybergrid", "赛博霓虹", ["赛博", "音频律动", "内置"], false, "cybergrid", 1, 1.1, ["#f43f5e", "#38bdf8", "#0a0718"]),
    shaderBuiltin("builtin-spectrum", "声波律动", ["音乐", "频谱", "内置"], false, "spectrum", 1, 1.2, ["#38bdf8", "#c084fc", "#070b14"], "音频响应"),
    sceneBuiltin({
      id: "builtin-firefly-clock",
      title: "星夜萤火时钟",
      tags: ["时钟", "萤火虫", "场景", "内置"],
      favorite: true,
      particles: "fireflies",
      speed: 0.85,
      count: 110,
      color: "#fde68a",
      background: ["#081226", "#172d4f"],
      parallax: 0.045,
      size: 1.15,
      wind: 0.12,
      widgets: { showSpectrum: true, greeting: "保持热爱，奔赴山海", opacity: 0.94 },
    }),
    sceneBuiltin({
      id: "builtin-sakura-countdown",
      title: "樱吹雪纪念时钟",
      tags: ["樱花", "倒计时", "时钟", "内置"],
      favorite: false,
      particles: "sakura",
      speed: 0.8,
      count: 95,
      color: "#fbcfe8",
      background: ["#140c1c", "#2a173b"],
      parallax: 0.04,
      size: 1.1,
      wind: 0.25,
      widgets: {
        showSpectrum: false,
        showCountdown: true,
        countdownTitle: "新年",
        countdownDate: "2027-01-01",
        showSystemStats: false,
        greeting: "愿岁岁常欢愉，万事皆胜意",
        opacity: 0.95,
      },
    }),
    sceneBuiltin({
      id: "builtin-minimal-stats",
      title: "极简星尘仪表盘",
      tags: ["极简", "监控", "护眼", "内置"],
      favorite: false,
      particles: "stars",
      speed: 0.5,
      count: 130,
      color: "#bae6fd",
      background: ["#060b14", "#101d30"],
      parallax: 0.03,
      size: 0.9,
      wind: 0.05,
      widgets: { showSpectrum: true, showCountdown: false, showSystemStats: true, greeting: "", opacity: 0.92 },
    }),
  ];
}

/** A new default document (fresh objects, so callers may change it). */
export function defaultConfig(): Config {
  return {
    version: 2,
    wallpapers: builtinWallpapers(),
    layout: "clone",
    assignments: [{ monitorId: "*", wallpaperId: "builtin-aurora", fit: "cover" }],
    settings: defaultSettings(),
    playlists: [],
    schedule: defaultSchedule(),
    profiles: [],
    folders: [],
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * Completes a loaded document without removing anything: missing keys come
 * from the defaults, built-ins missing from the library are appended, and
 * unknown keys are kept. A null list stands for a missing one, so it never
 * wipes the default (a document written by an older or foreign writer would
 * otherwise lose its default assignment).
 */
export function mergeConfig(loaded: unknown): Config {
  const doc = isObject(loaded) ? loaded : {};
  const base = defaultConfig();
  const own = Array.isArray(doc.wallpapers) ? (doc.wallpapers as WallpaperItem[]) : [];
  const ids = new Set(own.map((w) => w?.id));
  const wallpapers = [...own, ...builtinWallpapers().filter((b) => !ids.has(b.id))];

  const loadedSettings = isObject(doc.settings) ? doc.settings : {};
  const settings = { ...base.settings, ...loadedSettings } as Settings;
  if (loadedSettings.ledSync == null) settings.ledSync = base.settings.ledSync;

  const loadedSchedule = isObject(doc.schedule) ? doc.schedule : {};
  const loadedSolar = isObject(loadedSchedule.solar) ? loadedSchedule.solar : {};
  const schedule = {
    ...base.schedule,
    ...loadedSchedule,
    solar: { ...base.schedule.solar, ...loadedSolar },
  } as ScheduleConfig;

  const merged = { ...base, ...doc, wallpapers, settings, schedule } as Config;
  merged.playlists = Array.isArray(doc.playlists) ? (doc.playlists as Config["playlists"]) : [];
  for (const key of ["assignments", "profiles", "folders"] as const) {
    if (doc[key] == null) (merged as Record<string, unknown>)[key] = base[key];
  }
  return merged;
}

/** The locally kept document (hosts without the desktop bridge). */
export function loadLocalConfig(): Config {
  const text = readStored(LOCAL_CONFIG_KEY);
  if (!text) return defaultConfig();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultConfig();
  }
  return mergeConfig(parsed);
}

/** Completes and keeps the document; storage failures reach the caller. */
export function saveLocalConfig(config: unknown): Config {
  const merged = mergeConfig(config);
  window.localStorage.setItem(LOCAL_CONFIG_KEY, JSON.stringify(merged));
  return merged;
}

/** True when the adjustments differ visibly from the neutral ones. */
export function isAdjusted(adjustments: Partial<WallpaperAdjustments> | null | undefined): boolean {
  if (!adjustments) return false;
  const a = { ...neutralAdjustments(), ...adjustments };
  const off = (v: number, neutral: number, tolerance: number) =>
    Math.abs((v ?? neutral) - neutral) > tolerance;
  return (
    off(a.playbackRate, 1, 0.01) ||
    off(a.brightness, 1, 0.01) ||
    off(a.contrast, 1, 0.01) ||
    off(a.saturation, 1, 0.01) ||
    off(a.hueShift, 0, 0.5) ||
    (a.vignette ?? 0) > 0.01 ||
    off(a.zoom, 1, 0.01) ||
    off(a.offsetX, 0, 0.01) ||
    off(a.offsetY, 0, 0.01) ||
    Boolean(a.flipH) ||
    Boolean(a.flipV) ||
    a.muteOverride != null ||
    a.volumeOverride != null
  );
}

const PASS_THROUGH = ["http://", "https://", "data:", "blob:"];

/** The address under which the page loads a media path, or null. */
export function mediaUrl(path: string | null | undefined): string | null {
  if (!path) return null;
  if (PASS_THROUGH.some((p) => path.startsWith(p))) return path;
  return hasDesktopBridge() ? convertFileSrc(path) : path;
}
