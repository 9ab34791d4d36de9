// Program facts and system queries: version, monitors, load, now playing,
// running programs, decoders, crash logs.
import type { AppInfo, CrashLogEntry, DecoderCap, MonitorInfo, NowPlaying, RunningApp, SystemStats } from "../../model/types";
import { PROGRAM_VERSION } from "../../model/version";
import { call, detectPlatform } from "./host";

/** What is known of the program without asking it: its version and the detected platform. */
export function localAppInfo(): AppInfo {
  return {
    version: PROGRAM_VERSION,
    eula: "",
    dataDir: "",
    wallpaperDir: "",
    defaultWallpaperDir: "",
    exeDir: "",
    platform: detectPlatform(),
  };
}

export const systemCommands = {
  appInfo: (): Promise<AppInfo> => call("app_info", {}, localAppInfo),

  listMonitors: (): Promise<MonitorInfo[]> =>
    call("list_monitors", {}, () => {
      const ratio = window.devicePixelRatio || 1;
      return [
        {
          id: "PRIMARY",
          name: "PRIMARY",
          x: 0,
          y: 0,
          w: Math.round(window.screen.width * ratio),
          h: Math.round(window.screen.height * ratio),
          refreshHz: 60,
          primary: true,
          hdrSupported: false,
        },
      ];
    }),

  systemStats: (): Promise<SystemStats> => call("system_stats", {}, () => ({ cpuPercent: 0, memPercent: 0 })),

  mediaNowPlaying: (): Promise<NowPlaying> =>
    call("media_now_playing", {}, () => ({ title: "", artist: "", album: "", playing: false, sourceApp: "" })),

  listRunningApps: (): Promise<RunningApp[]> => call("list_running_apps", {}, () => []),

  decoderCaps: (): Promise<DecoderCap[]> =>
    call("decoder_caps", {}, () => [
      { codec: "H.264", status: "硬件", hardware: true, software: true },
      { codec: "HEVC", status: "硬件", hardware: true, software: true },
      { codec: "VP9", status: "硬件", hardware: true, software: true },
      { codec: "AV1", status: "仅软件", hardware: false, software: true },
    ]),

  listCrashLogs: (): Promise<CrashLogEntry[]> => call("list_crash_logs", {}, () => []),

  clearCrashLogs: (): Promise<number> => call("clear_crash_logs", {}, () => 0),
};
