// The one component that shows a wallpaper item inside the page, whatever its
// kind: a video, a picture, a sandboxed web page, or a canvas driven by the
// shader or scene renderer at a capped frame rate while visible.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MutableRefObject } from "react";
import { mediaUrl } from "../model/config";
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
import { liveSpectrum, NO_STATS, NOTHING_PLAYING, type LiveFrame } from "./live";
import { createSceneRenderer } from "./scene";
import { createShaderRenderer } from "./shader";
import "./stage.css";
import {
  cssFilter,
  cssTransform,
  effectiveAdjustments,
  frameIntervalMs,
  objectFitFor,
  playbackRateOf,
  spanPlacement,
  transitionOf,
  vignetteBackground,
} from "./stageStyle";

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
  spectrum?: (AudioSpectrum & { active?: boolean }) | null;
  sysStats?: SystemStats | null;
  mediaInfo?: NowPlaying | null;
  spanBounds?: Rect | null;
  monitorRect?: Rect | null;
  className?: string;
  transitionStyle?: TransitionStyle;
  transitionDurationMs?: number;
  onShaderError?: (message?: string) => void;
  stageRef?: MutableRefObject<HTMLCanvasElement | null>;
  style?: CSSProperties;
}

/** A canvas that can draw a fresh frame on demand (snapshots, studio thumbnails). */
export type StageCanvas = HTMLCanvasElement & { __krRenderNow?: () => void };

interface Live {
  paused: boolean;
  fpsCap: number;
  rate: number;
  mouseParallax: boolean;
  audioReactive: boolean;
  frame: Pick<LiveFrame, "spectrum" | "sysStats" | "mediaInfo">;
  onShaderError?: (message?: string) => void;
}

/** Every drawn frame moves the pointer this share of the remaining way to its target. */
const POINTER_EASE = 0.08;
const DEFAULT_CSS = { width: 640, height: 360 };

interface Renderer {
  draw(seconds: number, live: LiveFrame): void;
  release(): void;
}

const isCanvasKind = (kind: string) => kind === "shader" || kind === "scene";

export function WallpaperStage(props: WallpaperStageProps) {
  const {
    item,
    fit = "cover",
    layout = "clone",
    paused = false,
    fpsCap = 60,
    muted = true,
    volume = 0.5,
    mouseParallax = true,
    audioReactive = true,
    className,
    transitionStyle = "fade",
    transitionDurationMs = 550,
    stageRef,
    style,
  } = props;
  const adj = effectiveAdjustments(item.adjustments);
  const rate = playbackRateOf(adj);
  const mute = adj.muteOverride ?? muted;
  const vol = adj.volumeOverride ?? volume;

  // Live values: read by the renderers at every frame, never a reason to rebuild one.
  const live = useRef<Live>(null as unknown as Live);
  live.current = {
    paused,
    fpsCap,
    rate,
    mouseParallax,
    audioReactive,
    frame: {
      spectrum: liveSpectrum(props.spectrum),
      sysStats: props.sysStats ?? NO_STATS,
      mediaInfo: props.mediaInfo ?? NOTHING_PLAYING,
    },
    onShaderError: props.onShaderError,
  };

  const pointer = useRef({ target: { x: 0.5, y: 0.5 }, current: { x: 0.5, y: 0.5 } });
  useEffect(() => {
    if (!mouseParallax) return;
    const onMove = (e: MouseEvent) => {
      const w = window.innerWidth || 1;
      const h = window.innerHeight || 1;
      pointer.current.target = {
        x: Math.min(1, Math.max(0, e.clientX / w)),
        y: Math.min(1, Math.max(0, 1 - e.clientY / h)),
      };
    };
    window.addEventListener("mousemove", onMove, { passive: true });
    return () => window.removeEventListener("mousemove", onMove);
  }, [mouseParallax]);

  const [canvas, setCanvas] = useState<StageCanvas | null>(null);
  const recheck = useRef<() => void>(() => {});
  const kind = item.kind;
  const configText = kind === "shader" ? JSON.stringify(item.shader ?? null) : kind === "scene" ? JSON.stringify(item.scene ?? null) : "";

  useLayoutEffect(() => {
    if (stageRef) stageRef.current = canvas;
  }, [canvas, stageRef]);

  useEffect(() => {
    if (!canvas || !isCanvasKind(kind)) return;
    const css = {
      width: canvas.clientWidth || DEFAULT_CSS.width,
      height: canvas.clientHeight || DEFAULT_CSS.height,
    };
    const renderer: Renderer =
      kind === "shader"
        ? createShaderRenderer(canvas, item.shader, (message) => live.current.onShaderError?.(message))
        : createSceneRenderer(canvas, item.scene);
    const clamp = kind === "shader" ? 0.1 : 0.06;
    let raf = 0;
    let last = 0;

    const frameOf = (): LiveFrame => {
      const l = live.current;
      return {
        cssWidth: css.width,
        cssHeight: css.height,
        devicePixelRatio: window.devicePixelRatio || 1,
        paused: l.paused,
        mouseParallax: l.mouseParallax,
        audioReactive: l.audioReactive,
        pointer: pointer.current.current,
        ...l.frame,
      };
    };
    const drawNow = (seconds: number) => {
      const p = pointer.current;
      p.current = {
        x: p.current.x + (p.target.x - p.current.x) * POINTER_EASE,
        y: p.current.y + (p.target.y - p.current.y) * POINTER_EASE,
      };
      renderer.draw(seconds, frameOf());
    };
    const shouldRun = () => !live.current.paused && document.visibilityState !== "hidden";
    const tick = (now: number) => {
      raf = window.requestAnimationFrame(tick);
      const interval = frameIntervalMs(live.current.fpsCap);
      if (now - last < 0.9 * interval) return;
      const elapsed = (now - last) / 1000;
      last = now;
      drawNow(Math.min(clamp, elapsed) * live.current.rate);
    };
    // Resuming starts from a fresh interval, without a jump in time.
    const check = () => {
      if (shouldRun()) {
        if (!raf) {
          last = performance.now();
          raf = window.requestAnimationFrame(tick);
        }
      } else if (raf) {
        window.cancelAnimationFrame(raf);
        raf = 0;
      }
    };
    recheck.current = check;

    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver((entries) => {
            const box = entries[entries.length - 1]?.contentRect;
            if (!box || !(box.width > 0 && box.height > 0)) return;
            css.width = box.width;
            css.height = box.height;
            drawNow(0);
          })
        : null;
    observer?.observe(canvas);
    document.addEventListener("visibilitychange", check);
    canvas.__krRenderNow = () => drawNow(0);

    drawNow(0);
    check();
    return () => {
      if (raf) window.cancelAnimationFrame(raf);
      raf = 0;
      recheck.current = () => {};
      observer?.disconnect();
      document.removeEventListener("visibilitychange", check);
      delete canvas.__krRenderNow;
      renderer.release();
    };
    // the renderer follows the canvas (new per item id), the kind and its configuration
  }, [canvas, kind, configText]);

  useEffect(() => recheck.current(), [paused, fpsCap, rate, mouseParallax, audioReactive]);

  const url = mediaUrl(item.path);
  const video = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.muted = mute;
    v.volume = Math.min(1, Math.max(0, vol));
    v.playbackRate = rate;
    if (paused) v.pause();
    else v.play()?.catch(() => {});
  }, [paused, mute, vol, rate, item.id, item.path, url]);

  const trans = transitionOf(transitionStyle, transitionDurationMs);
  const drawnClass = (base: string) => [base, trans.className].filter(Boolean).join(" ");
  const drawnStyle: CSSProperties = {
    filter: cssFilter(adj),
    transform: cssTransform(adj),
    animationDuration: trans.animationDuration,
  };
  const span = spanPlacement(layout, props.spanBounds, props.monitorRect);
  const mediaStyle: CSSProperties = { ...drawnStyle, objectFit: objectFitFor(fit), ...span };

  let drawn;
  if (isCanvasKind(kind)) {
    drawn = <canvas key={item.id} ref={setCanvas} className={drawnClass("kr-stage-canvas")} style={drawnStyle} />;
  } else if (kind === "video") {
    drawn = url ? (
      <video
        key={item.id}
        ref={video}
        className={drawnClass("kr-stage-media")}
        src={url}
        autoPlay={!paused}
        loop
        muted={mute}
        playsInline
        style={mediaStyle}
      />
    ) : (
      <div className="kr-stage-empty">视频文件不可用</div>
    );
  } else if (kind === "web") {
    drawn = url ? (
      <iframe
        key={item.id}
        className={drawnClass("kr-stage-iframe")}
        src={url}
        title={item.title}
        sandbox="allow-scripts allow-forms"
        referrerPolicy="no-referrer"
        style={drawnStyle}
      />
    ) : (
      <div className="kr-stage-empty">网页文件不可用</div>
    );
  } else {
    drawn = url ? (
      <img key={item.id} className={drawnClass("kr-stage-media")} src={url} alt={item.title} style={mediaStyle} />
    ) : (
      <div className="kr-stage-empty">图片文件不可用</div>
    );
  }
  const vignette = vignetteBackground(adj);
  return (
    <div className={["kr-stage", className].filter(Boolean).join(" ")} data-wallpaper-id={item.id} style={style}>
      {drawn}
      {vignette && <div className="kr-stage-vignette" style={{ background: vignette }} />}
    </div>
  );
}
