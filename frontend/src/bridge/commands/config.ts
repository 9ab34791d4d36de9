// The configuration document: read, save, theme, desktop profiles, backups.
import { loadLocalConfig, saveLocalConfig } from "../../model/config";
import type { Config, UiTheme } from "../../model/types";
import { NO_LOCAL, call, changeLocal, desktopOnly, downloadFile } from "./host";

const unit = (v: number) => Math.min(1, Math.max(0, v));

export const configCommands = {
  getConfig: (): Promise<Config> => call("get_config", {}, () => loadLocalConfig()),

  saveConfig: (config: Config): Promise<Config> =>
    call("save_config", { config }, () => saveLocalConfig(config)),

  setUiTheme: async (theme: UiTheme): Promise<void> => {
    await call("set_ui_theme", { theme }, () => {
      changeLocal((c) => {
        c.settings.uiTheme = theme;
      });
    });
  },

  applyWallpaperProfile: (profileId: string): Promise<Config> =>
    call("apply_wallpaper_profile", { profileId }, () => {
      const config = loadLocalConfig();
      const p = config.profiles.find((x) => x.id === profileId);
      if (!p) throw "找不到指定方案预设";
      config.layout = p.layout;
      config.assignments = p.assignments.map((a) => ({ ...a }));
      config.settings.audio = p.audio;
      // The profile keeps what it was given; the settings take it limited to 0..1.
      config.settings.volume = unit(p.volume);
      config.settings.hideDesktopIcons = p.hideDesktopIcons;
      config.settings.taskbarStyle = p.taskbarStyle;
      config.settings.taskbarColor = p.taskbarColor;
      config.settings.taskbarOpacity = unit(p.taskbarOpacity);
      // A profile without a playlist leaves the active one as it is.
      if (p.activePlaylistId != null) config.schedule.activePlaylistId = p.activePlaylistId;
      config.activeProfileId = p.id;
      return saveLocalConfig(config);
    }),

  exportConfigBackup: (outPath: string): Promise<void> =>
    call("export_config_backup", { outPath }, () => {
      const c = loadLocalConfig();
      const backup = { version: 1, settings: c.settings, playlists: c.playlists, schedule: c.schedule };
      downloadFile("korvendal-backup.json", new Blob([JSON.stringify(backup, null, 2)], { type: "application/json" }));
    }),

  importConfigBackup: (inPath: string): Promise<Config> =>
    desktopOnly("import_config_backup", { inPath }, NO_LOCAL),
};
