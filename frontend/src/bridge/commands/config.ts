// The configuration document: read, save, theme, desktop profiles, backups.
import { loadLocalConfig, saveLocalConfig } from "../../model/config";
import type { Config, UiTheme } from "../../model/types";
import { NO_LOCAL, call, changeLocal, desktopOnly, downloadFile } from "./host";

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
      config.settings.volume = p.volume;
      config.settings.hideDesktopIcons = p.hideDesktopIcons;
      config.settings.taskbarStyle = p.taskbarStyle;
      config.settings.taskbarColor = p.taskbarColor;
      config.settings.taskbarOpacity = p.taskbarOpacity;
      config.schedule.activePlaylistId = p.activePlaylistId ?? null;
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
