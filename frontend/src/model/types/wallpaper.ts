// A library entry and what describes how it is drawn.

export type WallpaperKind = "video" | "image" | "shader" | "scene" | "web";

export type FitMode = "cover" | "contain" | "stretch" | "center";

export type LayoutMode = "clone" | "perMonitor" | "span";

export type TransitionStyle = "fade" | "slide" | "zoom" | "none";

export type ShaderPreset =
  | "aurora"
  | "clouds"
  | "rainwindow"
  | "nebula"
  | "ocean"
  | "cybergrid"
  | "silk"
  | "spectrum";

export type ParticleKind = "none" | "snow" | "rain" | "fireflies" | "stars" | "sakura" | "embers";

export type WidgetPosition = "center" | "topLeft" | "topRight" | "bottomLeft" | "bottomRight";

export type MotionEffect = "waterRipple" | "windSway" | "breathingGlow" | "depthFloat";

export interface WallpaperAdjustments {
  playbackRate: number;
  brightness: number;
  contrast: number;
  saturation: number;
  hueShift: number;
  vignette: number;
  zoom: number;
  offsetX: number;
  offsetY: number;
  flipH: boolean;
  flipV: boolean;
  muteOverride?: boolean | null;
  volumeOverride?: number | null;
}

export interface MediaVariant {
  label: string;
  width: number;
  height: number;
  path: string;
  codec?: string | null;
}

export interface ShaderConfig {
  preset: ShaderPreset;
  customGlsl?: string | null;
  customHlsl?: string | null;
  speed: number;
  intensity: number;
  audioReactive: boolean;
  mouseParallax: boolean;
  colorA: string;
  colorB: string;
  colorC: string;
}

export interface SceneLayer {
  imagePath?: string | null;
  depth: number;
  opacity: number;
  scale: number;
}

export interface ParticleConfig {
  kind: ParticleKind;
  count: number;
  speed: number;
  size: number;
  color: string;
  wind: number;
  audioPulse: boolean;
}

export interface WidgetConfig {
  showClock: boolean;
  clock24h: boolean;
  showDate: boolean;
  showSpectrum: boolean;
  showCountdown: boolean;
  countdownTitle: string;
  countdownDate: string;
  showSystemStats: boolean;
  showMediaCard: boolean;
  greeting: string;
  position: WidgetPosition;
  opacity: number;
}

export interface MotionRegion {
  x: number;
  y: number;
  radius: number;
  effect: MotionEffect;
  strength: number;
}

export interface PhotoMotionConfig {
  enabled: boolean;
  speed: number;
  strength: number;
  regions: MotionRegion[];
}

export interface SceneConfig {
  backgroundColorA: string;
  backgroundColorB: string;
  backgroundImage?: string | null;
  parallaxStrength: number;
  layers: SceneLayer[];
  particles: ParticleConfig;
  widgets: WidgetConfig;
  photoMotion?: PhotoMotionConfig | null;
}

export interface WallpaperItem {
  id: string;
  title: string;
  path: string;
  kind: WallpaperKind;
  width: number;
  height: number;
  durationMs?: number | null;
  codec?: string | null;
  fps?: number | null;
  addedAt: string;
  thumbnail?: string | null;
  tags: string[];
  favorite: boolean;
  builtin: boolean;
  variants: MediaVariant[];
  shader?: ShaderConfig | null;
  scene?: SceneConfig | null;
  adjustments?: WallpaperAdjustments;
  lastUsedAt?: string | null;
  [key: string]: unknown;
}

/** The studio's save request (`saveCreativeWallpaper`). */
export interface CreativeWallpaperInput {
  id?: string | null;
  title: string;
  kind: "shader" | "scene";
  tags: string[];
  shader?: ShaderConfig | null;
  scene?: SceneConfig | null;
  thumbnailBase64?: string | null;
}
