// The displays view's decisions: the scaled monitor map, the assignment the
// panel edits, layout and fit changes, and desktop profiles.
import type {
  Assignment,
  Config,
  EngineStatus,
  FitMode,
  LayoutMode,
  MonitorInfo,
  MonitorStatus,
  WallpaperItem,
  WallpaperProfile,
} from "../../model/types";

export const LAYOUTS: readonly LayoutMode[] = ["clone", "perMonitor", "span"];
export const FITS: readonly FitMode[] = ["cover", "contain", "stretch", "center"];

export interface MonitorBox {
  monitor: MonitorInfo;
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface MonitorMap {
  width: number;
  height: number;
  scale: number;
  boxes: MonitorBox[];
}

/** Every monitor scaled into at most 640 × 210, placed relative to the smallest x and y. */
export function monitorMap(monitors: MonitorInfo[]): MonitorMap {
  if (monitors.length === 0) return { width: 520, height: 180, scale: 0.14, boxes: [] };
  const minX = Math.min(...monitors.map((m) => m.x));
  const minY = Math.min(...monitors.map((m) => m.y));
  const maxX = Math.max(...monitors.map((m) => m.x + m.w));
  const maxY = Math.max(...monitors.map((m) => m.y + m.h));
  const spanW = Math.max(1, maxX - minX);
  const spanH = Math.max(1, maxY - minY);
  const scale = Math.min(640 / spanW, 210 / spanH);
  return {
    width: Math.max(200, Math.round(spanW * scale)),
    height: Math.max(110, Math.round(spanH * scale)),
    scale,
    boxes: monitors.map((monitor) => ({
      monitor,
      left: Math.round((monitor.x - minX) * scale),
      top: Math.round((monitor.y - minY) * scale),
      width: Math.max(96, Math.round(monitor.w * scale)),
      height: Math.max(66, Math.round(monitor.h * scale)),
    })),
  };
}

export function statusOf(status: EngineStatus | null, monitorId: string): MonitorStatus | undefined {
  return status?.monitors?.find((m) => m.id === monitorId);
}

/** What a monitor shows: the engine's word, else its assignment or the one for every monitor. */
export function monitorWallpaper(config: Config, status: EngineStatus | null, monitorId: string): WallpaperItem | undefined {
  const id =
    statusOf(status, monitorId)?.wallpaperId ??
    config.assignments.find((a) => a.monitorId === monitorId || a.monitorId === "*")?.wallpaperId;
  return id ? config.wallpapers.find((w) => w.id === id) : undefined;
}

export function currentAssignment(config: Config, selectedMonitorId: string): Assignment | undefined {
  const own = config.layout === "perMonitor" && selectedMonitorId ? selectedMonitorId : "*";
  return config.assignments.find((a) => a.monitorId === own) ?? config.assignments[0];
}

export function withLayout(config: Config, mode: LayoutMode, monitors: MonitorInfo[]): Config {
  let assignments = config.assignments;
  if (mode === "perMonitor" && monitors.length > 0) {
    const base = assignments[0]?.wallpaperId ?? config.wallpapers[0]?.id;
    if (base) {
      assignments = monitors.map(
        (m) => assignments.find((a) => a.monitorId === m.id) ?? { monitorId: m.id, wallpaperId: base, fit: "cover" },
      );
    }
  } else if (assignments.length > 0) {
    assignments = [{ ...assignments[0], monitorId: "*" }];
  }
  return { ...config, layout: mode, assignments };
}

export function withFit(config: Config, fit: FitMode, selectedMonitorId: string): Config {
  const target = config.layout === "perMonitor" && selectedMonitorId ? selectedMonitorId : "*";
  const assignments = config.assignments.map((a) => (target === "*" || a.monitorId === target ? { ...a, fit } : a));
  return { ...config, assignments };
}

/** "prof-{ms}-{four base-36 characters}". */
export function profileId(now: number = Date.now(), random: number = Math.random()): string {
  return `prof-${now}-${random.toString(36).slice(2, 6).padEnd(4, "0")}`;
}

export function newProfile(config: Config, name: string, id: string, nowIso: string): WallpaperProfile {
  const { settings } = config;
  return {
    id,
    name,
    layout: config.layout,
    assignments: config.assignments.map((a) => ({ ...a })),
    audio: settings.audio,
    volume: settings.volume,
    hideDesktopIcons: settings.hideDesktopIcons,
    taskbarStyle: settings.taskbarStyle,
    taskbarColor: settings.taskbarColor || "#1e293b",
    taskbarOpacity: settings.taskbarOpacity ?? 0.65,
    activePlaylistId: config.schedule.activePlaylistId ?? null,
    createdAt: nowIso,
  };
}

/** The typed name, else the numbered default of the page language. */
export function profileName(typed: string, existing: number, english: boolean): string {
  const name = typed.trim();
  if (name) return name;
  return english ? `Preset ${existing + 1}` : `桌面方案 ${existing + 1}`;
}

export function withProfileSaved(config: Config, profile: WallpaperProfile): Config {
  return { ...config, profiles: [...config.profiles, profile], activeProfileId: profile.id };
}

/** Removing the active profile leaves none active. */
export function withProfileRemoved(config: Config, id: string): Config {
  const next: Config = { ...config, profiles: config.profiles.filter((p) => p.id !== id) };
  if (config.activeProfileId === id) delete next.activeProfileId;
  return next;
}
