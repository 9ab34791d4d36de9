// The adjustment dialog's rules: presets, slider ranges and the sound policy.
import { neutralAdjustments } from "../../model/config";
import type { WallpaperAdjustments } from "../../model/types";

export type PresetKey = "presetOriginal" | "presetEyecare" | "presetCinema" | "presetMono" | "presetSlow";

// the neutral picture and speed; the sound overrides are absent
const NEUTRAL_PICTURE = neutralAdjustments();

export const PRESETS: ReadonlyArray<[PresetKey, Partial<WallpaperAdjustments>]> = [
  ["presetOriginal", NEUTRAL_PICTURE],
  ["presetEyecare", { brightness: 0.78, contrast: 1.06, saturation: 0.92, vignette: 0.35 }],
  ["presetCinema", { brightness: 0.94, contrast: 1.18, saturation: 1.24, vignette: 0.28 }],
  ["presetMono", { brightness: 0.95, contrast: 1.12, saturation: 0, vignette: 0.22 }],
  ["presetSlow", { playbackRate: 0.5 }],
];

export type SliderField =
  | "playbackRate"
  | "brightness"
  | "contrast"
  | "saturation"
  | "hueShift"
  | "vignette"
  | "zoom"
  | "offsetX"
  | "offsetY";

export type ValueFormat = "rate" | "percent" | "degrees";

export const SLIDERS: ReadonlyArray<{ field: SliderField; min: number; max: number; step: number; format: ValueFormat }> = [
  { field: "playbackRate", min: 0.25, max: 2, step: 0.05, format: "rate" },
  { field: "brightness", min: 0.4, max: 1.6, step: 0.02, format: "percent" },
  { field: "contrast", min: 0.5, max: 1.6, step: 0.02, format: "percent" },
  { field: "saturation", min: 0, max: 1.8, step: 0.02, format: "percent" },
  { field: "hueShift", min: -180, max: 180, step: 2, format: "degrees" },
  { field: "vignette", min: 0, max: 0.8, step: 0.02, format: "percent" },
  { field: "zoom", min: 1, max: 2.5, step: 0.02, format: "percent" },
  { field: "offsetX", min: -0.5, max: 0.5, step: 0.01, format: "percent" },
  { field: "offsetY", min: -0.5, max: 0.5, step: 0.01, format: "percent" },
];

export function formatSliderValue(value: number, format: ValueFormat): string {
  if (format === "rate") return `${value.toFixed(2)}x`;
  if (format === "degrees") return `${Math.round(value)}°`;
  return `${Math.round(value * 100)}%`;
}

/** The working copy a dialog starts from: neutral values under the stored ones. */
export function workingCopy(stored: Partial<WallpaperAdjustments> | null | undefined): WallpaperAdjustments {
  const copy: WallpaperAdjustments = { ...neutralAdjustments() };
  for (const [key, value] of Object.entries(stored ?? {})) {
    if (value !== undefined && value !== null) (copy as unknown as Record<string, unknown>)[key] = value;
  }
  return copy;
}

export function withPreset(current: WallpaperAdjustments, key: PresetKey): WallpaperAdjustments {
  const values = PRESETS.find(([k]) => k === key)![1];
  return { ...current, ...values };
}

/** "恢复默认": every value neutral, the sound overrides gone too. */
export function resetAdjustments(): WallpaperAdjustments {
  return { ...NEUTRAL_PICTURE };
}

export type SoundMode = "global" | "mute" | "custom";

export function soundMode(a: WallpaperAdjustments): SoundMode {
  if (a.muteOverride === undefined || a.muteOverride === null) return "global";
  return a.muteOverride ? "mute" : "custom";
}

export function withSoundMode(a: WallpaperAdjustments, mode: SoundMode): WallpaperAdjustments {
  const { muteOverride: _m, volumeOverride, ...rest } = a;
  if (mode === "global") return rest;
  if (mode === "mute") return { ...rest, muteOverride: true, ...(volumeOverride != null ? { volumeOverride } : {}) };
  return { ...rest, muteOverride: false, volumeOverride: volumeOverride ?? 0.6 };
}
