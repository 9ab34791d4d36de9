// How a stage maps an item's adjustments, its fit and the spanned desktop to
// CSS, and the limits of its frame loop. Pure, so the views and tests share it.
import type { CSSProperties } from "react";
import { neutralAdjustments } from "../model/config";
import type { Rect, WallpaperAdjustments } from "../model/types";

export type Adjustments = WallpaperAdjustments;

/** The item's adjustments laid over the neutral ones. */
export function effectiveAdjustments(a: Partial<Adjustments> | null | undefined): Adjustments {
  const out = neutralAdjustments();
  for (const [k, v] of Object.entries(a ?? {})) if (v !== undefined) (out as unknown as Record<string, unknown>)[k] = v;
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function playbackRateOf(a: Adjustments): number {
  const r = num(a.playbackRate, 0);
  return r ? clamp(r, 0.25, 2) : 1;
}

export function cssFilter(a: Adjustments): string | undefined {
  const parts: string[] = [];
  const b = num(a.brightness, 1);
  const c = num(a.contrast, 1);
  const s = num(a.saturation, 1);
  const h = num(a.hueShift, 0);
  if (Math.abs(b - 1) > 0.005) parts.push(`brightness(${b.toFixed(3)})`);
  if (Math.abs(c - 1) > 0.005) parts.push(`contrast(${c.toFixed(3)})`);
  if (Math.abs(s - 1) > 0.005) parts.push(`saturate(${s.toFixed(3)})`);
  if (Math.abs(h) > 0.5) parts.push(`hue-rotate(${h.toFixed(1)}deg)`);
  return parts.length ? parts.join(" ") : undefined;
}

export function cssTransform(a: Adjustments): string | undefined {
  const z = clamp(num(a.zoom, 1), 1, 2.5);
  const ox = clamp(num(a.offsetX, 0), -0.5, 0.5);
  const oy = clamp(num(a.offsetY, 0), -0.5, 0.5);
  if (Math.abs(z - 1) < 0.005 && Math.abs(ox) < 0.002 && Math.abs(oy) < 0.002 && !a.flipH && !a.flipV) return undefined;
  const sx = a.flipH ? -z : z;
  const sy = a.flipV ? -z : z;
  return `translate(${(ox * 100).toFixed(2)}%, ${(oy * 100).toFixed(2)}%) scale(${sx.toFixed(3)}, ${sy.toFixed(3)})`;
}

/** The vignette overlay's background, or nothing when there is none. */
export function vignetteBackground(a: Adjustments): string | undefined {
  const v = num(a.vignette, 0);
  if (!(v > 0.005)) return undefined;
  return `radial-gradient(circle, transparent 38%, rgba(0, 0, 0, ${Math.min(0.92, 1.05 * v).toFixed(3)}) 100%)`;
}

export function transitionOf(
  style: string | null | undefined,
  durationMs: number | null | undefined,
): { className?: string; animationDuration?: string } {
  if (!style || style === "none" || !(num(durationMs, 0) > 0)) return {};
  return { className: `kr-trans-${style}`, animationDuration: `${clamp(num(durationMs, 0), 100, 2000)}ms` };
}

export function objectFitFor(fit: string | null | undefined): CSSProperties["objectFit"] {
  switch (fit) {
    case "contain":
      return "contain";
    case "stretch":
      return "fill";
    case "center":
      return "none";
    default:
      return "cover";
  }
}

const sized = (r: Rect | null | undefined): r is Rect => Boolean(r && r.w > 0 && r.h > 0);

/** This monitor's part of the spanned desktop, for video and image under the "span" layout. */
export function spanPlacement(
  layout: string | null | undefined,
  span: Rect | null | undefined,
  monitor: Rect | null | undefined,
): CSSProperties | undefined {
  if (layout !== "span" || !sized(span) || !sized(monitor)) return undefined;
  const pct = (v: number) => `${v * 100}%`;
  return {
    position: "absolute",
    width: pct(span.w / monitor.w),
    height: pct(span.h / monitor.h),
    left: pct((span.x - monitor.x) / monitor.w),
    top: pct((span.y - monitor.y) / monitor.h),
    maxWidth: "none",
  };
}

/** Milliseconds between frames for a cap (0 or missing: 60 fps; clamped to 10..120). */
export function frameIntervalMs(fpsCap: number | null | undefined): number {
  return 1000 / clamp(num(fpsCap, 0) || 60, 10, 120);
}
