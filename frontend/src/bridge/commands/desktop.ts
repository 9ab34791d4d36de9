// The desktop around the wallpaper: accent colour, lock screen, screensaver,
// lighting, autostart, the opener.
import type { LedSyncConfig } from "../../model/types";
import { NO_LOCAL, call, desktopOnly, textOrNull } from "./host";

export const desktopCommands = {
  extractWallpaperAccentColor: (wallpaperId?: string | null, applySystemAccent = false): Promise<string> =>
    desktopOnly("extract_wallpaper_accent_color", { wallpaperId: textOrNull(wallpaperId), applySystemAccent }, NO_LOCAL),

  syncLockscreenWallpaper: (wallpaperId?: string | null, snapshotDataUrl?: string | null): Promise<void> =>
    desktopOnly(
      "sync_lockscreen_wallpaper",
      { wallpaperId: textOrNull(wallpaperId), snapshotDataUrl: textOrNull(snapshotDataUrl) },
      "仅 Windows 桌面端支持一键同步系统锁屏壁纸",
    ),

  registerWindowsScreensaver: (enable: boolean): Promise<void> =>
    desktopOnly("register_windows_screensaver", { enable }, "仅 Windows 桌面端支持注册 .scr 系统屏保"),

  testLedSync: (config: LedSyncConfig, hexColor?: string | null): Promise<string> =>
    desktopOnly("test_led_sync", { config, hexColor: textOrNull(hexColor) }, "仅桌面端支持外设 RGB 灯效联动"),

  installGnomeExtension: (): Promise<string> =>
    desktopOnly("install_gnome_extension", {}, "仅 Linux 桌面支持安装 GNOME 扩展"),

  setAutostart: (enabled: boolean): Promise<void> => call("set_autostart", { enabled }, () => undefined),

  revealInFolder: (path: string): Promise<void> => call("reveal_in_folder", { path }, () => undefined),

  openExternalUrl: (url: string): Promise<void> =>
    call("open_external_url", { url }, () => {
      window.open(url, "_blank", "noopener,noreferrer");
    }),
};
