// What a stage hands its renderer at every frame: sizes, the live options and
// the latest values its host passed in. Never a reason to rebuild a renderer.
import type { AudioSpectrum, NowPlaying, SystemStats } from "../model/types";

export interface LiveSpectrum {
  bands: number[];
  bass: number;
  mid: number;
  treble: number;
  /** Real bands are drawn only while this holds; otherwise the idle motion. */
  active: boolean;
}

export interface LiveFrame {
  cssWidth: number;
  cssHeight: number;
  devicePixelRatio: number;
  paused: boolean;
  mouseParallax: boolean;
  audioReactive: boolean;
  /** Smoothed pointer, each axis 0 to 1, y measured upward. */
  pointer: { x: number; y: number };
  spectrum: LiveSpectrum;
  sysStats: SystemStats;
  mediaInfo: NowPlaying;
  /** The clock the widgets show; the current time when absent. */
  now?: Date;
}

export const SILENT_SPECTRUM: LiveSpectrum = { bands: new Array(16).fill(0), bass: 0, mid: 0, treble: 0, active: false };
export const NO_STATS: SystemStats = { cpuPercent: 0, memPercent: 0 };
export const NOTHING_PLAYING: NowPlaying = { title: "", artist: "", album: "", playing: false, sourceApp: "" };

/**
 * The host's spectrum record as the renderers read it. A record that carries
 * no activity flag counts as active while any of its levels is above zero.
 */
export function liveSpectrum(s: (AudioSpectrum & { active?: boolean }) | null | undefined): LiveSpectrum {
  if (!s) return SILENT_SPECTRUM;
  const bands = Array.from({ length: 16 }, (_, i) => Number(s.bands?.[i]) || 0);
  const bass = Number(s.bass) || 0;
  const mid = Number(s.mid) || 0;
  const treble = Number(s.treble) || 0;
  const active = typeof s.active === "boolean" ? s.active : bass > 0 || mid > 0 || treble > 0 || bands.some((b) => b > 0);
  return { bands, bass, mid, treble, active };
}

export function defaultLiveFrame(cssWidth: number, cssHeight: number): LiveFrame {
  return {
    cssWidth,
    cssHeight,
    devicePixelRatio: 1,
    paused: false,
    mouseParallax: true,
    audioReactive: true,
    pointer: { x: 0.5, y: 0.5 },
    spectrum: SILENT_SPECTRUM,
    sysStats: NO_STATS,
    mediaInfo: NOTHING_PLAYING,
  };
}
