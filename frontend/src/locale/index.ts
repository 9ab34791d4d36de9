// The page language: one module-level value shared by every view, kept in
// local storage, with listeners so a switch re-renders every mounted view.
import { useCallback, useSyncExternalStore } from "react";
import { readStored, writeStored } from "../ui/storage";
import type { BatteryMode, FitMode, TaskbarStyle, WallpaperKind } from "../model/types";
import { en, zh, type Strings } from "./strings";

export type Locale = "zh" | "en";
export type { Strings };

export const LOCALE_KEY = "korvendal.locale.v1";

export function initialLocale(): Locale {
  const stored = readStored(LOCALE_KEY);
  if (stored === "zh" || stored === "en") return stored;
  if (typeof navigator === "undefined" || !navigator) return "zh";
  const language = (navigator.language || "zh-CN").toLowerCase();
  return language.startsWith("zh") ? "zh" : "en";
}

let current: Locale = initialLocale();
const listeners = new Set<(locale: Locale) => void>();

export function getLocale(): Locale {
  return current;
}

/** Makes `locale` current, keeps it and tells every listener. */
export function setLocale(locale: Locale): void {
  current = locale;
  writeStored(LOCALE_KEY, locale);
  for (const listener of [...listeners]) {
    try {
      listener(locale);
    } catch {
      // one failing view must not keep the others on the old language
    }
  }
}

/** Calls `listener` with the new locale on every change; returns the unsubscribe. */
export function onLocaleChange(listener: (locale: Locale) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useLocale(): { locale: Locale; setLocale: (locale: Locale) => void } {
  const locale = useSyncExternalStore(onLocaleChange, getLocale, getLocale);
  return { locale, setLocale: useCallback((l: Locale) => setLocale(l), []) };
}

export function stringsFor(locale: Locale = current): Strings {
  return locale === "en" ? en : zh;
}

type Labels<K extends string> = Readonly<Record<K, string>>;

function pick<K extends string>(zhLabels: Labels<K>, enLabels: Labels<K>) {
  return (locale: Locale = current): Labels<K> => (locale === "en" ? enLabels : zhLabels);
}

export const kindLabels = pick<WallpaperKind>(
  { video: "视频", image: "图片", shader: "光影", scene: "场景", web: "网页" },
  { video: "Video", image: "Image", shader: "Shader", scene: "Scene", web: "Web" },
);

export const fitLabels = pick<FitMode>(
  { cover: "充满屏幕", contain: "完整适应", stretch: "拉伸铺满", center: "原始居中" },
  { cover: "Fill Screen", contain: "Fit Inside", stretch: "Stretch", center: "Center" },
);

export const batteryLabels = pick<BatteryMode>(
  { keep: "保持正常播放", reduce30: "自动降至 30 帧", pause: "自动暂停壁纸" },
  { keep: "Keep Full Speed", reduce30: "Cap at 30 FPS", pause: "Pause Playback" },
);

export const taskbarStyleLabels = pick<TaskbarStyle>(
  {
    system: "系统默认样式",
    transparent: "全透明沉浸",
    acrylic: "亚克力毛玻璃（推荐）",
    blur: "柔光渐变融入",
    solid: "自定义纯色",
  },
  {
    system: "System Default",
    transparent: "Clear Transparent",
    acrylic: "Acrylic Frosted Glass",
    blur: "Soft Gradient Fade",
    solid: "Custom Solid Color",
  },
);

export { CITY_PRESETS, CODEC_EXTENSIONS, HOLIDAY_PRESETS, PARTICLE_LABELS, PLATFORM_MATRIX, SHADER_PRESET_LABELS, WEEKDAYS, WIDGET_POSITION_LABELS } from "./vocabulary";
