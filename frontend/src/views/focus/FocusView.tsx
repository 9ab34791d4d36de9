// The focus view: a large live wallpaper with the clock, the date, the
// countdown to the next dated rule and a focus timer; it can cover the whole
// window as a screensaver-like mode. Its texts are Chinese in both languages.
import { Coffee, Maximize2, Minimize2, Pause, Play, RotateCcw, Timer } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { Config, SystemStats } from "../../model/types";
import { WallpaperStage } from "../../render/WallpaperStage";
import type { LiveSpectrumRecord } from "../main/flows";
import {
  BREAK_LENGTH,
  FOCUS_LENGTHS,
  HUD_HIDE_MS,
  backgroundItem,
  chooseLength,
  clockText,
  countdownPill,
  dateText,
  initialBackgroundId,
  initialTimer,
  playChime,
  progressPercent,
  reset,
  startOrPause,
  tick,
  timerText,
} from "./focus";
import "./focus.css";

export interface FocusViewProps {
  config: Config;
  spectrum: LiveSpectrumRecord;
  sysStats: SystemStats;
  onToast: (message: string, error?: boolean) => void;
}

export function FocusView({ config, spectrum, sysStats, onToast }: FocusViewProps) {
  const [backgroundId, setBackgroundId] = useState(() => initialBackgroundId(config));
  const [timer, setTimer] = useState(initialTimer);
  const [fullscreen, setFullscreen] = useState(false);
  const [hudVisible, setHudVisible] = useState(true);
  const [now, setNow] = useState(() => new Date());
  const stage = useRef<HTMLDivElement>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fullscreenRef = useRef(false);
  fullscreenRef.current = fullscreen;
  const toast = useRef(onToast);
  toast.current = onToast;

  useEffect(() => {
    const id = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(id);
  }, []);

  useEffect(() => {
    if (!timer.running) return;
    const id = setInterval(() => setTimer((state) => tick(state).state), 1000);
    return () => clearInterval(id);
  }, [timer.running]);

  // the end of a running timer: chime and toast once
  const wasRunning = useRef(false);
  useEffect(() => {
    if (wasRunning.current && !timer.running && timer.remaining === 0) {
      playChime();
      toast.current("专注时间到！休息一下眼睛吧");
    }
    wasRunning.current = timer.running;
  }, [timer.running, timer.remaining]);

  const activity = useCallback(() => {
    setHudVisible(true);
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    if (fullscreenRef.current) hideTimer.current = setTimeout(() => setHudVisible(false), HUD_HIDE_MS);
  }, []);

  useEffect(() => {
    const onChange = () => {
      const inFullscreen = document.fullscreenElement !== null && document.fullscreenElement !== undefined;
      if (!inFullscreen) {
        setFullscreen(false);
        fullscreenRef.current = false;
        if (hideTimer.current !== null) clearTimeout(hideTimer.current);
        setHudVisible(true);
      }
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => {
      document.removeEventListener("fullscreenchange", onChange);
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
      if (document.fullscreenElement) document.exitFullscreen?.().catch(() => undefined);
    };
  }, []);

  const toggleFullscreen = async () => {
    if (!fullscreen) {
      try {
        await stage.current!.requestFullscreen();
      } catch {
        // refused: the stage still covers the window by its own style
      }
      setFullscreen(true);
      fullscreenRef.current = true;
      activity();
    } else {
      if (document.fullscreenElement) await document.exitFullscreen?.().catch(() => undefined);
      setFullscreen(false);
      fullscreenRef.current = false;
      activity();
    }
  };

  const item = backgroundItem(config, backgroundId);
  const settings = config.settings;
  const pill = countdownPill(config, now);
  const chips: number[] = [...FOCUS_LENGTHS, BREAK_LENGTH];

  return (
    <div
      ref={stage}
      className={`focus-stage${fullscreen ? " is-fullscreen" : ""}`}
      onPointerMove={activity}
      onClick={activity}
    >
      {item ? (
        <WallpaperStage
          item={item}
          spectrum={spectrum}
          sysStats={sysStats}
          muted={!settings.audio}
          volume={settings.volume}
          mouseParallax
          audioReactive
        />
      ) : null}
      <div className="focus-scrim" aria-hidden="true" />
      <div className="focus-center">
        <div className="focus-clock">{clockText(now)}</div>
        <div className="focus-date">{dateText(now)}</div>
        {pill ? <div className="focus-countdown">{pill}</div> : null}
        <div className="focus-timer" onClick={(e) => e.stopPropagation()}>
          <div className="focus-remaining" role="timer" aria-live="off">
            {timerText(timer.remaining)}
          </div>
          <div
            className="focus-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progressPercent(timer.length, timer.remaining))}
          >
            <span style={{ width: `${progressPercent(timer.length, timer.remaining)}%` }} />
          </div>
          <div className="focus-timer-buttons">
            <button type="button" className="btn primary" onClick={() => setTimer(startOrPause)}>
              {timer.running ? <Pause size={15} /> : <Play size={15} />}
              {timer.running ? "暂停专注" : "开始专注"}
            </button>
            <button type="button" className="btn" onClick={() => setTimer(reset)}>
              <RotateCcw size={15} />
              重置
            </button>
          </div>
        </div>
      </div>
      <div
        className={`focus-hud focus-controls ${hudVisible ? "visible" : "hidden"}`}
        onClick={(e) => e.stopPropagation()}
        aria-hidden={hudVisible ? undefined : true}
      >
        <Timer size={16} aria-hidden="true" />
        <div className="focus-chips" role="group" aria-label="专注时长">
          {chips.map((m) => (
            <button
              key={m}
              type="button"
              className={`chip${timer.length === m ? " on" : ""}`}
              aria-pressed={timer.length === m}
              tabIndex={hudVisible ? 0 : -1}
              onClick={() => setTimer(chooseLength(m))}
            >
              {m === BREAK_LENGTH ? (
                <>
                  <Coffee size={13} aria-hidden="true" />
                  {`${BREAK_LENGTH} 分钟小憩`}
                </>
              ) : (
                `${m} 分钟`
              )}
            </button>
          ))}
        </div>
        <select
          className="select focus-bg"
          aria-label="背景"
          value={item?.id ?? ""}
          tabIndex={hudVisible ? 0 : -1}
          onChange={(e) => setBackgroundId(e.target.value)}
        >
          {config.wallpapers.map((w) => (
            <option key={w.id} value={w.id}>
              {`背景：${w.title}`}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="btn"
          tabIndex={hudVisible ? 0 : -1}
          onClick={() => void toggleFullscreen()}
        >
          {fullscreen ? <Minimize2 size={15} /> : <Maximize2 size={15} />}
          {fullscreen ? "退出屏保" : "全屏沉浸屏保"}
        </button>
      </div>
    </div>
  );
}
