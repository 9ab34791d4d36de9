// The main window's decisions that need no component: what the dock shows,
// how an apply changes the configuration, which monitor starts selected.
import type { Locale, Strings } from "../../locale";
import type {
  AppInfo,
  AudioSpectrum,
  Config,
  DecoderCap,
  EngineStatus,
  MonitorInfo,
  UiTheme,
  WallpaperItem,
} from "../../model/types";
import { SILENT_SPECTRUM, liveSpectrum } from "../../render/live";

export const VIEW_KEYS = ["library", "studio", "schedule", "focus", "monitors", "settings"] as const;
export type ViewKey = (typeof VIEW_KEYS)[number];

export const STATUS_POLL_MS = 2500;
export const SPECTRUM_POLL_MS = 100;
export const STATS_POLL_MS = 2000;
export const NOW_PLAYING_POLL_MS = 3000;
export const TOAST_MS = 3800;
export const PAUSE_FOR_MINUTES = [15, 30, 60, 120] as const;

const two = (n: number) => String(n).padStart(2, "0");

/** "1 小时" / "1 hour", "2 hours", "15 分钟" / "15 min". */
export function pauseDurationLabel(minutes: number, locale: Locale): string {
  if (minutes % 60 === 0) {
    const n = minutes / 60;
    return locale === "en" ? `${n} hour${n > 1 ? "s" : ""}` : `${n} 小时`;
  }
  return locale === "en" ? `${minutes} min` : `${minutes} 分钟`;
}

/** The dock's resume pill for a timed pause; empty when the end is not ahead. */
export function resumePillText(untilMs: number, now: Date, locale: Locale): string {
  if (!(untilMs > now.getTime())) return "";
  const end = new Date(untilMs);
  const hhmm = `${two(end.getHours())}:${two(end.getMinutes())}`;
  const today =
    end.getFullYear() === now.getFullYear() && end.getMonth() === now.getMonth() && end.getDate() === now.getDate();
  if (locale === "en") return `Resumes ${today ? "at" : "tomorrow at"} ${hhmm}`;
  return today ? `将于 ${hhmm} 自动恢复` : `将于明天 ${hhmm} 自动恢复`;
}

export type DockState = "paused" | "running" | "stopped";

export function dockState(status: EngineStatus | null): DockState {
  if (!status) return "stopped";
  return status.paused ? "paused" : "running";
}

/** Kept when set, else the primary monitor, else the first, else none. */
export function pickSelectedMonitor(current: string, monitors: MonitorInfo[]): string {
  if (current) return current;
  return monitors.find((m) => m.primary)?.id ?? monitors[0]?.id ?? "";
}

/** The configuration after putting `item` on `monitorId` ("*" for every monitor). */
export function withWallpaperApplied(config: Config, item: WallpaperItem, monitorId: string, nowIso: string): Config {
  const fit = config.assignments[0]?.fit ?? "cover";
  let assignments;
  if (config.layout === "clone" || config.layout === "span" || monitorId === "*") {
    assignments = [{ monitorId: "*", wallpaperId: item.id, fit }];
  } else if (config.assignments.some((a) => a.monitorId === monitorId)) {
    // The monitor shows its first entry, so only that one changes.
    const at = config.assignments.findIndex((a) => a.monitorId === monitorId);
    assignments = config.assignments.map((a, i) => (i === at ? { ...a, wallpaperId: item.id } : a));
  } else {
    assignments = [...config.assignments, { monitorId, wallpaperId: item.id, fit }];
  }
  const wallpapers = config.wallpapers.map((w) => (w.id === item.id ? { ...w, lastUsedAt: nowIso } : w));
  return { ...config, wallpapers, assignments };
}

/** Whether an apply opens the monitor pick instead of applying everywhere. */
export function needsMonitorPick(config: Config, monitors: MonitorInfo[]): boolean {
  return config.layout === "perMonitor" && monitors.length > 1;
}

export interface DiagnosticsSummary {
  version: string;
  platform: string;
  monitors: number;
  codecs: string[];
}

export function diagnosticsSummary(info: AppInfo, monitors: MonitorInfo[], decoders: DecoderCap[]): DiagnosticsSummary {
  return {
    version: info.version,
    platform: info.platform,
    monitors: monitors.length,
    codecs: decoders.filter((d) => d.hardware || d.software).map((d) => d.codec),
  };
}

/** The label a theme choice is announced with. */
export function themeLabel(choice: UiTheme, t: Strings): string {
  if (choice === "light") return t.settings.themeLight;
  if (choice === "eyecare") return t.settings.themeEyecare;
  if (choice === "system") return t.settings.themeSystem;
  return t.settings.themeDark;
}

/** The spectrum the window keeps: the reply with its activity decided. */
export type LiveSpectrumRecord = AudioSpectrum & { active: boolean };

export const SILENT: LiveSpectrumRecord = { ...SILENT_SPECTRUM, peak: 0 };

export function toSpectrumRecord(reply: (AudioSpectrum & { active?: boolean }) | null | undefined): LiveSpectrumRecord {
  return { ...liveSpectrum(reply), peak: Number(reply?.peak) || 0 };
}

/** Fills "{name}" placeholders; a missing value gives the empty text. */
export function fill(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (_, key: string) => (key in values ? String(values[key]) : ""));
}
