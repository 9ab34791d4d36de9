// The focus view's rules: its background, the timer, the countdown pill and the chime.
import type { Config, ScheduleRule, WallpaperItem } from "../../model/types";
import { formatCountdownText } from "../../model/schedule";

export const FOCUS_LENGTHS = [15, 25, 45, 60] as const;
export const BREAK_LENGTH = 5;
export const HUD_HIDE_MS = 3000;
const WEEKDAY_NAMES = ["星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"];

const two = (n: number) => String(n).padStart(2, "0");

/** The first assignment's wallpaper, else the first item's, else the aurora. */
export function initialBackgroundId(config: Config): string {
  return config.assignments[0]?.wallpaperId || config.wallpapers[0]?.id || "builtin-aurora";
}

export function backgroundItem(config: Config, id: string): WallpaperItem | undefined {
  return config.wallpapers.find((w) => w.id === id) ?? config.wallpapers[0];
}

export function clockText(now: Date): string {
  return `${two(now.getHours())}:${two(now.getMinutes())}`;
}

export function dateText(now: Date): string {
  return `${now.getFullYear()}年${now.getMonth() + 1}月${now.getDate()}日  ${WEEKDAY_NAMES[now.getDay()]}`;
}

export function timerText(remaining: number): string {
  return `${two(Math.floor(remaining / 60))}:${two(remaining % 60)}`;
}

export function progressPercent(lengthMinutes: number, remaining: number): number {
  const total = lengthMinutes * 60;
  return Math.min(100, Math.max(0, ((total - remaining) / Math.max(1, total)) * 100));
}

function ruleDate(rule: ScheduleRule): string | null {
  const t = rule.trigger;
  if (t.triggerType === "exactDate") return `${t.year}-${two(t.month)}-${two(t.day)}`;
  if (t.triggerType === "annualDate") return `${two(t.month)}-${two(t.day)}`;
  return null;
}

/** The countdown to the first enabled dated rule, or nothing. */
export function countdownPill(config: Config, now: Date): string | null {
  const rule = config.schedule.rules.find(
    (r) => r.enabled && (r.trigger.triggerType === "exactDate" || r.trigger.triggerType === "annualDate"),
  );
  if (!rule) return null;
  return formatCountdownText(rule.name, ruleDate(rule), now);
}

export interface TimerState {
  length: number;
  remaining: number;
  running: boolean;
}

export function initialTimer(): TimerState {
  return { length: 25, remaining: 25 * 60, running: false };
}

/** One second of a running timer; `done` when it has just reached the end. */
export function tick(state: TimerState): { state: TimerState; done: boolean } {
  if (!state.running) return { state, done: false };
  if (state.remaining <= 1) return { state: { ...state, remaining: 0, running: false }, done: true };
  return { state: { ...state, remaining: state.remaining - 1 }, done: false };
}

export function startOrPause(state: TimerState): TimerState {
  const remaining = state.remaining === 0 ? state.length * 60 : state.remaining;
  return { ...state, remaining, running: !state.running };
}

export function reset(state: TimerState): TimerState {
  return { ...state, running: false, remaining: state.length * 60 };
}

export function chooseLength(length: number): TimerState {
  return { length, remaining: length * 60, running: false };
}

/** Three rising sine tones through the page's audio context; silent when there is none. */
export function playChime(): void {
  try {
    const Context =
      window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return;
    const ctx = new Context();
    const start = ctx.currentTime;
    [523.25, 659.25, 783.99].forEach((frequency, i) => {
      const at = start + i * 0.14;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0.001, at);
      gain.gain.exponentialRampToValueAtTime(0.12, at + 0.04);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.9);
      osc.connect(gain).connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 0.95);
    });
  } catch {
    // a chime that cannot play is skipped
  }
}
