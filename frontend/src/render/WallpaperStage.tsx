// Stand-in for the wallpaper stage until its renderers land: the item's
// gradient in place of its picture, with the stage's full set of inputs.
import type { CSSProperties } from "react";
import { fallbackGradient } from "../ui/format";
import type {
  AudioSpectrum,
  FitMode,
  LayoutMode,
  NowPlaying,
  Rect,
  SystemStats,
  TransitionStyle,
  WallpaperItem,
} from "../model/types";

export interface WallpaperStageProps {
  item: WallpaperItem;
  fit?: FitMode;
  layout?: LayoutMode;
  paused?: boolean;
  fpsCap?: number;
  muted?: boolean;
  volume?: number;
  mouseParallax?: boolean;
  audioReactive?: boolean;
  spectrum?: AudioSpectrum;
  sysStats?: SystemStats;
  mediaInfo?: NowPlaying;
  spanBounds?: Rect | null;
  monitorRect?: Rect | null;
  className?: string;
  transitionStyle?: TransitionStyle;
  transitionDurationMs?: number;
  style?: CSSProperties;
}

export function WallpaperStage({ item, className, style }: WallpaperStageProps) {
  return (
    <div
      className={["kr-stage", className].filter(Boolean).join(" ")}
      data-wallpaper-id={item.id}
      style={{ position: "absolute", inset: 0, background: fallbackGradient(item), ...style }}
    />
  );
}
