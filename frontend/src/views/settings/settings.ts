// What the settings view decides without drawing: the taskbar flow's values
// and the look of its preview, the lighting record as edited, the storage
// badge and a decoder's state.
import { defaultLedSync } from "../../model/config";
import type { DecoderCap, LedSyncConfig, Settings, StorageInfo, TaskbarStyle } from "../../model/types";
import { hexToRgba, isLightColor } from "../../ui/format";

export const DEFAULT_TASKBAR_COLOR = "#1e293b";
export const DEFAULT_TASKBAR_OPACITY = 0.65;
/** A slider or colour drag sends only its last value, this long after it. */
export const TASKBAR_DEBOUNCE_MS = 120;

export interface TaskbarPatch {
  style?: TaskbarStyle;
  color?: string;
  opacity?: number;
}

export interface TaskbarSend {
  style: TaskbarStyle;
  color: string;
  opacity: number;
  delayMs: number;
}

/** The three values a taskbar change sends, and when. */
export function taskbarSend(patch: TaskbarPatch, settings: Partial<Settings>): TaskbarSend {
  const style = patch.style ?? settings.taskbarStyle ?? "system";
  const color = patch.color ?? settings.taskbarColor ?? DEFAULT_TASKBAR_COLOR;
  let opacity = patch.opacity ?? settings.taskbarOpacity ?? DEFAULT_TASKBAR_OPACITY;
  if (patch.style !== undefined && patch.opacity === undefined) {
    if (patch.style === "transparent") opacity = 0;
    else if ((patch.style === "acrylic" || patch.style === "blur") && opacity < 0.15) opacity = DEFAULT_TASKBAR_OPACITY;
  }
  return { style, color, opacity, delayMs: patch.style !== undefined ? 0 : TASKBAR_DEBOUNCE_MS };
}

export interface TaskbarLook {
  background: string;
  backdropFilter: string;
  borderTop: string;
  color: string;
}

export function taskbarLook(style: TaskbarStyle, color: string, opacity: number): TaskbarLook {
  const tint = hexToRgba(color, opacity);
  let background = tint;
  if (style === "solid") background = color;
  else if (style === "blur") background = `linear-gradient(180deg, rgba(0,0,0,0) 0%, ${tint} 100%)`;
  else if (style === "transparent") background = opacity <= 0.02 ? "transparent" : hexToRgba(color, 0.78 * opacity);
  const opaque = style !== "transparent" || opacity > 0.45;
  return {
    background,
    backdropFilter: style === "acrylic" ? "blur(14px) saturate(1.4)" : style === "blur" ? "blur(8px)" : "none",
    borderTop: style === "acrylic" ? "1px solid rgba(255,255,255,0.28)" : "1px solid rgba(255,255,255,0.08)",
    color: opaque && isLightColor(color) ? "#0f172a" : "#f8fafc",
  };
}

/** The stored lighting record laid over the defaults. */
export function ledSyncOf(settings: Partial<Settings>): LedSyncConfig {
  return { ...defaultLedSync(), ...(settings.ledSync ?? {}) };
}

/** The port an entry stores: 6742 for an empty, zero or non-numeric entry. */
export function ledPort(entry: string): number {
  const n = Math.trunc(Number(entry));
  if (!entry.trim() || !Number.isFinite(n) || n <= 0) return 6742;
  return Math.min(65535, n);
}

export type StorageBadge = "custom" | "fallback" | "default";

export function storageBadge(storage: StorageInfo): StorageBadge {
  if (storage.isCustom) return "custom";
  return storage.fellBackFromExeDir ? "fallback" : "default";
}

export function decoderState(cap: DecoderCap): "hw" | "sw" | "missing" {
  if (cap.hardware) return "hw";
  return cap.software ? "sw" : "missing";
}

/** The store's product-page link of a codec extension. */
export const storeLink = (productId: string): string => `ms-windows-store://pdp/?ProductId=${productId}`;
