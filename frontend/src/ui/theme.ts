// The colour theme: a choice kept in local storage, resolved to one of three
// token sets selected by the document element's data-theme attribute.
import { useCallback, useEffect, useState } from "react";
import { readStored, writeStored } from "./storage";
import type { UiTheme } from "../model/types";

export type ResolvedTheme = "dark" | "light" | "eyecare";

export const THEME_KEY = "korvendal.ui.theme";
export const THEME_EVENT = "korvendal:theme-changed";
const LIGHT_QUERY = "(prefers-color-scheme: light)";

const CHOICES: readonly UiTheme[] = ["dark", "light", "eyecare", "system"];

export function normalizeTheme(value: unknown): UiTheme {
  return CHOICES.includes(value as UiTheme) ? (value as UiTheme) : "dark";
}

export function storedTheme(): UiTheme {
  return normalizeTheme(readStored(THEME_KEY));
}

function lightQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(LIGHT_QUERY) : null;
  } catch {
    return null;
  }
}

export function resolveTheme(choice: UiTheme): ResolvedTheme {
  if (choice !== "system") return choice;
  return lightQuery()?.matches ? "light" : "dark";
}

/** The wallpaper page keeps the document untouched. */
function isWallpaperPage(): boolean {
  return new URLSearchParams(window.location.search).get("mode") === "wallpaper";
}

export function applyTheme(choice: UiTheme): ResolvedTheme {
  const resolved = resolveTheme(choice);
  if (!isWallpaperPage()) document.documentElement.setAttribute("data-theme", resolved);
  return resolved;
}

export function saveTheme(choice: UiTheme): ResolvedTheme {
  const theme = normalizeTheme(choice);
  writeStored(THEME_KEY, theme);
  const resolved = applyTheme(theme);
  try {
    window.dispatchEvent(new CustomEvent(THEME_EVENT, { detail: theme }));
  } catch {
    // views then pick the change up on their next mount
  }
  return resolved;
}

/** Where the quick-switch button goes from the theme now shown. */
export function nextTheme(choice: UiTheme): ResolvedTheme {
  const shown = resolveTheme(choice);
  if (shown === "dark") return "light";
  if (shown === "light") return "eyecare";
  return "dark";
}

export function useTheme(): { theme: UiTheme; resolved: ResolvedTheme; setTheme: (value: UiTheme) => void } {
  const [theme, setChoice] = useState<UiTheme>(storedTheme);
  const [resolved, setResolved] = useState<ResolvedTheme>(() => resolveTheme(theme));

  useEffect(() => {
    setResolved(applyTheme(theme));
  }, [theme]);

  useEffect(() => {
    const onChanged = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      const next = normalizeTheme(detail ?? storedTheme());
      setChoice(next);
      setResolved(applyTheme(next));
    };
    const onSystem = () => {
      if (storedTheme() === "system") setResolved(applyTheme("system"));
    };
    window.addEventListener(THEME_EVENT, onChanged);
    const query = lightQuery();
    query?.addEventListener?.("change", onSystem);
    return () => {
      window.removeEventListener(THEME_EVENT, onChanged);
      query?.removeEventListener?.("change", onSystem);
    };
  }, []);

  const setTheme = useCallback((value: UiTheme) => {
    const next = normalizeTheme(value);
    const shown = saveTheme(next);
    setChoice(next);
    setResolved(shown);
  }, []);

  return { theme, resolved, setTheme };
}

/** The taskbar colours the settings offer, in order. */
export const TASKBAR_COLOR_PRESETS: ReadonlyArray<{ color: string; zh: string; en: string }> = [
  { color: "#f1f5f9", zh: "极昼浅白", en: "Frost White" },
  { color: "#0ea5e9", zh: "天空蔚蓝", en: "Sky Blue" },
  { color: "#0f2942", zh: "深海静谧", en: "Deep Ocean" },
  { color: "#4c1d95", zh: "极光星紫", en: "Aurora Violet" },
  { color: "#f472b6", zh: "樱花浅粉", en: "Sakura Pink" },
  { color: "#065f46", zh: "翡翠森林", en: "Emerald" },
  { color: "#b45309", zh: "暖阳琥珀", en: "Warm Amber" },
  { color: "#18181b", zh: "曜石暗灰", en: "Obsidian" },
];
