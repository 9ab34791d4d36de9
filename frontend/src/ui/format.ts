// How every view shows resolutions, lengths, times, sizes, paths and colours.
import type { WallpaperItem } from "../model/types";

export function resolutionLabel(width: number, height: number): string {
  const large = Math.max(width, height);
  const small = Math.min(width, height);
  if (large >= 7680 || small >= 4320) return "8K";
  if (large > 3840 || small > 2160) return "5K+";
  if (large >= 3840 || small >= 2160) return "4K";
  if (large >= 2560 || small >= 1440) return "2K";
  if (large >= 1920 || small >= 1080) return "1080P";
  if (large > 0) return `${width}×${height}`;
  return "HD";
}

export function exceedsQhd(width: number, height: number): boolean {
  return !(Math.max(width, height) <= 2560 && Math.min(width, height) <= 1440);
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(ms: number | null | undefined): string {
  if (!ms || !(ms > 0)) return "";
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}:${two(seconds % 60)}`;
}

export function formatMinuteOfDay(minutes: number): string {
  const m = ((Math.round(minutes) % 1440) + 1440) % 1440;
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

export function formatBytes(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${(bytes / k).toFixed(1)} KB`;
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`;
  return `${(bytes / (k * k * k)).toFixed(2)} GB`;
}

export function joinFolderPath(folder: string | null | undefined, fileName: string): string {
  if (!folder) return fileName;
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.replace(/[\\/]+$/, "") + separator + fileName;
}

// Channels of the default taskbar colour "#1e293b", used for unreadable pairs.
const FALLBACK_CHANNELS = [30, 41, 59];

function channels(hex: string): number[] {
  let digits = hex.startsWith("#") ? hex.slice(1) : hex;
  if (digits.length === 3) digits = [...digits].map((c) => c + c).join("");
  return FALLBACK_CHANNELS.map((fallback, i) => {
    const pair = digits.slice(i * 2, i * 2 + 2);
    return /^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : fallback;
  });
}

export function hexToRgba(hex: string, opacity: number): string {
  const [r, g, b] = channels(hex);
  const alpha = Number.isNaN(opacity) ? 0 : Math.min(1, Math.max(0, opacity));
  return `rgba(${r}, ${g}, ${b}, ${alpha.toFixed(3)})`;
}

export function isLightColor(hex: string): boolean {
  const [r, g, b] = channels(hex);
  return (299 * r + 587 * g + 114 * b) / 1000 > 155;
}

export const DEFAULT_GRADIENT = "linear-gradient(135deg, #0d131f 0%, #172235 100%)";

export function fallbackGradient(item: Pick<WallpaperItem, "kind" | "shader" | "scene">): string {
  if (item.kind === "shader" && item.shader) {
    const s = item.shader;
    return `linear-gradient(135deg, ${s.colorC} 0%, ${s.colorA} 55%, ${s.colorB} 100%)`;
  }
  if (item.kind === "scene" && item.scene) {
    const s = item.scene;
    return `linear-gradient(135deg, ${s.backgroundColorA} 0%, ${s.backgroundColorB} 100%)`;
  }
  return DEFAULT_GRADIENT;
}
