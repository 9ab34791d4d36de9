// The configuration document and its settings, as the native side writes it
// (JSON key names are the field names).
import type { Playlist, ScheduleConfig } from "./schedule";
import type { FitMode, LayoutMode, TransitionStyle, WallpaperItem } from "./wallpaper";

export type BatteryMode = "keep" | "reduce30" | "pause";

export type TaskbarStyle = "system" | "transparent" | "acrylic" | "blur" | "solid";

export type UiTheme = "dark" | "light" | "eyecare" | "system";

export interface Assignment {
  monitorId: string;
  wallpaperId: string;
  fit: FitMode;
}

export interface WallpaperProfile {
  id: string;
  name: string;
  layout: LayoutMode;
  assignments: Assignment[];
  audio: boolean;
  volume: number;
  hideDesktopIcons: boolean;
  taskbarStyle: TaskbarStyle;
  taskbarColor: string;
  taskbarOpacity: number;
  activePlaylistId?: string | null;
  createdAt: string;
}

export interface WallpaperFolder {
  id: string;
  name: string;
  color?: string | null;
  wallpaperIds: string[];
}

export interface AppRule {
  id: string;
  process: string;
  condition: "foreground" | "running";
  action: "pause" | "mute" | "keepRunning";
  enabled: boolean;
}

export interface LedSyncConfig {
  enabled: boolean;
  provider: "openRgb" | "razerChroma" | "webhook";
  host: string;
  port: number;
  webhookUrl: string;
  brightness: number;
  smoothing: number;
}

export interface Settings {
  fpsLimit: number;
  audio: boolean;
  volume: number;
  pauseOnFullscreen: boolean;
  pauseOnMaximized: boolean;
  battery: BatteryMode;
  pauseOnBatterySaver: boolean;
  autostart: boolean;
  hdr: boolean;
  mouseParallax: boolean;
  audioReactive: boolean;
  vramBudgetMb: number;
  hideDesktopIcons: boolean;
  autoHideIconsSecs: number;
  taskbarStyle: TaskbarStyle;
  taskbarColor: string;
  taskbarOpacity: number;
  hotkeysEnabled: boolean;
  copyOnImport: boolean;
  uiTheme: UiTheme;
  appRules: AppRule[];
  muteWhenOtherAudio: boolean;
  pauseOnRemoteSession: boolean;
  pausePerMonitor: boolean;
  transitionStyle: TransitionStyle;
  transitionDurationMs: number;
  autoAccentColor: boolean;
  syncWindowsAccent: boolean;
  ledSync: LedSyncConfig;
  lowBatteryPausePercent: number;
  pauseOnHighCpu: boolean;
  highCpuThreshold: number;
  wallpaperDir?: string | null;
  [key: string]: unknown;
}

export interface Config {
  version: number;
  wallpapers: WallpaperItem[];
  layout: LayoutMode;
  assignments: Assignment[];
  settings: Settings;
  playlists: Playlist[];
  schedule: ScheduleConfig;
  profiles: WallpaperProfile[];
  activeProfileId?: string | null;
  folders: WallpaperFolder[];
  [key: string]: unknown;
}
