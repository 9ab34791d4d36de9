// Replies of the engine and system queries.
import type { FitMode, LayoutMode, WallpaperItem } from "./wallpaper";

export interface AppInfo {
  version: string;
  eula: string;
  dataDir: string;
  wallpaperDir: string;
  defaultWallpaperDir: string;
  exeDir: string;
  platform: string;
}

export interface MonitorInfo {
  id: string;
  name: string;
  x: number;
  y: number;
  w: number;
  h: number;
  refreshHz: number;
  primary: boolean;
  hdrSupported: boolean;
}

export interface MonitorStatus extends MonitorInfo {
  wallpaperId: string | null;
  state: string;
  hdrActive: boolean;
}

export interface EngineStatus {
  paused: boolean;
  pausedUntilMs?: number | null;
  activeRule: string | null;
  audioActive?: boolean;
  iconsHidden: boolean;
  policyNote: string | null;
  monitors: MonitorStatus[];
}

export interface AudioSpectrum {
  bands: (number | null)[];
  bass: number;
  mid: number;
  treble: number;
  peak: number;
}

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  playing: boolean;
  sourceApp: string;
}

export interface SystemStats {
  cpuPercent: number;
  memPercent: number;
}

export interface DecoderCap {
  codec: string;
  status: string;
  hardware: boolean;
  software: boolean;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface WallpaperSurface {
  monitorId: string;
  item: WallpaperItem | null;
  fit: FitMode;
  layout: LayoutMode;
  paused: boolean;
  fpsCap: number;
  muted: boolean;
  volume: number;
  mouseParallax: boolean;
  audioReactive: boolean;
  spanBounds?: Rect | null;
  monitorRect?: Rect | null;
}

export interface CrashLogEntry {
  fileName: string;
  sizeBytes: number;
  preview: string;
}

export interface RunningApp {
  exe: string;
  title: string;
}
