// The wallpaper engine: start, status, pause, rotation, desktop icons, taskbar,
// spectrum and the wallpaper page's surface.
import type { AudioSpectrum, Config, EngineStatus, TaskbarStyle, WallpaperSurface } from "../../model/types";
import { call, changeLocal, desktopOnly } from "./host";

interface LocalPause {
  paused: boolean;
  untilMs: number | null;
}
const localPause: LocalPause = { paused: false, untilMs: null };

function rotateLocal(pick: (current: number, count: number) => number): void {
  changeLocal((config) => {
    const count = config.wallpapers.length;
    if (count === 0) return;
    const first = config.assignments[0];
    const current = first ? config.wallpapers.findIndex((w) => w.id === first.wallpaperId) : -1;
    const next = config.wallpapers[pick(current, count)];
    if (first) first.wallpaperId = next.id;
    else config.assignments.push({ monitorId: "*", wallpaperId: next.id, fit: "cover" });
  });
}

export const engineCommands = {
  ensureEngine: (): Promise<void> => call("ensure_engine", {}, () => undefined),

  engineStatus: (): Promise<EngineStatus> =>
    call("engine_status", {}, () => {
      if (localPause.untilMs !== null && Date.now() >= localPause.untilMs) {
        localPause.paused = false;
        localPause.untilMs = null;
      }
      return {
        paused: localPause.paused,
        pausedUntilMs: localPause.untilMs,
        activeRule: null,
        audioActive: false,
        iconsHidden: false,
        policyNote: null,
        monitors: [],
      };
    }),

  enginePause: (paused: boolean, minutes?: number | null): Promise<boolean> => {
    const timed = paused && typeof minutes === "number" && minutes > 0 ? Math.round(minutes) : null;
    return call("engine_pause", { paused, minutes: timed }, () => {
      localPause.paused = paused;
      localPause.untilMs = timed === null ? null : Date.now() + timed * 60000;
      return paused;
    });
  },

  nextWallpaper: async (): Promise<void> => {
    await call("next_wallpaper", {}, () => rotateLocal((current, count) => (current + 1) % count));
  },

  randomWallpaper: async (): Promise<void> => {
    await call("random_wallpaper", {}, () =>
      rotateLocal((current, count) => {
        if (count < 2) return 0;
        const pick = Math.floor(Math.random() * (count - 1));
        return pick >= current && current >= 0 ? pick + 1 : pick;
      }),
    );
  },

  toggleDesktopIcons: (): Promise<boolean> =>
    desktopOnly("toggle_desktop_icons", {}, "当前平台暂不支持隐藏桌面图标"),

  updateTaskbarAppearance: (style: TaskbarStyle, color: string, opacity: number): Promise<Config> =>
    call("update_taskbar_appearance", { style, color, opacity }, () =>
      changeLocal((c) => {
        c.settings.taskbarStyle = style;
        c.settings.taskbarColor = color;
        c.settings.taskbarOpacity = opacity;
      }),
    ),

  audioSpectrum: (): Promise<AudioSpectrum> =>
    call("audio_spectrum", {}, () => ({
      bands: new Array<number>(16).fill(0),
      bass: 0,
      mid: 0,
      treble: 0,
      peak: 0,
    })),

  getWallpaperSurface: (monitorId: string): Promise<WallpaperSurface | null> =>
    call("get_wallpaper_surface", { monitorId }, () => null),
};
