// The one way the views reach the native side. On the desktop every method is
// one bridge call whose reply or error string comes back unchanged; in a plain
// browser (development, tests) the same methods work on a locally kept
// configuration and answer neutral values, so views are written once.
import { loadLocalConfig, neutralAdjustments, saveLocalConfig } from "./config";
import { hasDesktopBridge, invoke } from "./shell";
import { readStored, writeStored } from "./storage";
import type {
  AccountStatus,
  AppInfo,
  AudioSpectrum,
  CatalogReply,
  Config,
  CrashLogEntry,
  CreativeWallpaperInput,
  DecoderCap,
  EngineStatus,
  FeedbackList,
  FeedbackSubmitInput,
  ImportReport,
  LanPushInfo,
  LedSyncConfig,
  LibraryHealthReport,
  MonitorInfo,
  NowPlaying,
  RunningApp,
  SchedulePreviewDay,
  SetDirResult,
  SolarTimes,
  StorageInfo,
  SystemStats,
  TaskbarStyle,
  UiTheme,
  UpdateCheckResult,
  VerifiedDownload,
  WallpaperItem,
  WallpaperSurface,
} from "./types";

export const PROGRAM_VERSION = "1.1.13";
export const TELEMETRY_OPTIN_KEY = "korvendal.telemetry.optin.v1";

export type Platform = "windows" | "macos" | "linux" | "harmonyos" | "android" | "web";

export const FEEDBACK_CATEGORIES: ReadonlyArray<{ id: string; label: string }> = [
  { id: "feature", label: "功能建议" },
  { id: "bug", label: "问题反馈" },
  { id: "ux", label: "体验优化" },
  { id: "other", label: "其他" },
];

export const FEEDBACK_STATUS_LABELS: Readonly<Record<string, string>> = {
  PENDING: "待处理",
  PROCESSING: "处理中",
  RESOLVED: "已解决",
  CLOSED: "已关闭",
};

/** The platform the page runs on, probed at every call. */
export function detectPlatform(): Platform {
  if (!hasDesktopBridge()) return "web";
  const ua = (typeof navigator === "undefined" ? "" : navigator.userAgent).toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "windows";
}

/** Text of a rejection: an error object's message, else the value itself. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

type Args = Record<string, unknown>;

/** Desktop: the bridge call as is. Elsewhere: the local answer; a throw becomes a rejection. */
function call<T>(command: string, args: Args, local: () => T | Promise<T>): Promise<T> {
  if (hasDesktopBridge()) return invoke<T>(command, args);
  return new Promise<T>((resolve) => resolve(local()));
}

/** A command that has no meaning without the desktop; elsewhere it fails with `message`. */
function desktopOnly<T>(command: string, args: Args, message: string): Promise<T> {
  return call<T>(command, args, () => {
    throw message;
  });
}

function orNull<T>(v: T | null | undefined): T | null {
  return v ?? null;
}

function textOrNull(v: string | null | undefined): string | null {
  return v ? v : null;
}

// Local state of the plain-browser host.

function changeLocal(change: (config: Config) => void): Config {
  const config = loadLocalConfig();
  change(config);
  return saveLocalConfig(config);
}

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

function titleFromUrl(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

function downloadFile(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? "";
}

function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(",");
  const head = dataUrl.slice(0, comma);
  const body = dataUrl.slice(comma + 1);
  const mime = /^data:([^;,]+)/.exec(head)?.[1] ?? "application/octet-stream";
  if (!head.endsWith(";base64")) return new Blob([decodeURIComponent(body)], { type: mime });
  const bin = atob(body);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

function emptyReport(): ImportReport {
  return { config: loadLocalConfig(), added: [], skipped: 0, errors: [] };
}

function signedOut(): AccountStatus {
  return { loggedIn: false, sub: "", name: "", email: "", role: "" };
}

const WEB_URL = /^https?:\/\//i;
// Commands this page cannot answer without the desktop.
const NO_LOCAL = "desktop bridge unavailable";

export const CommandClient = {
  appInfo: (): Promise<AppInfo> =>
    call("app_info", {}, () => ({
      version: PROGRAM_VERSION,
      eula: "",
      dataDir: "",
      wallpaperDir: "",
      defaultWallpaperDir: "",
      exeDir: "",
      platform: detectPlatform(),
    })),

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

  importFiles: (paths: string[]): Promise<ImportReport> =>
    call("import_files", { paths }, emptyReport),

  getWallpaperStorageInfo: (): Promise<StorageInfo | null> =>
    call("get_wallpaper_storage_info", {}, () => null),

  setWallpaperDir: (newDir: string | null, migrateFiles: boolean): Promise<SetDirResult> =>
    desktopOnly("set_wallpaper_dir", { newDir: orNull(newDir), migrateFiles }, "仅桌面端支持自定义壁纸存储目录"),

  openWallpaperDir: (): Promise<void> =>
    desktopOnly("open_wallpaper_dir", {}, "仅桌面端支持打开本地壁纸目录"),

  scanWallpaperDir: (): Promise<ImportReport> => call("scan_wallpaper_dir", {}, emptyReport),

  saveCreativeWallpaper: (input: CreativeWallpaperInput): Promise<[Config, WallpaperItem]> => {
    const args = {
      id: orNull(input.id),
      title: input.title,
      kind: input.kind,
      tags: input.tags,
      shader: orNull(input.shader),
      scene: orNull(input.scene),
      thumbnailBase64: orNull(input.thumbnailBase64),
    };
    return call("save_creative_wallpaper", args, () => {
      let saved: WallpaperItem | undefined;
      const config = changeLocal((c) => {
        const id = args.id && args.id.trim() ? args.id : `custom-${Date.now()}`;
        const index = c.wallpapers.findIndex((w) => w.id === id);
        const previous = index >= 0 ? c.wallpapers[index] : undefined;
        saved = {
          path: "",
          width: 3840,
          height: 2160,
          addedAt: new Date().toISOString(),
          favorite: false,
          builtin: false,
          variants: [],
          adjustments: neutralAdjustments(),
          ...previous,
          id,
          title: args.title,
          kind: args.kind,
          tags: args.tags,
          shader: args.shader,
          scene: args.scene,
          thumbnail: args.thumbnailBase64 ?? previous?.thumbnail ?? null,
        };
        if (index >= 0) c.wallpapers[index] = saved;
        else c.wallpapers.push(saved);
      });
      const item = config.wallpapers.find((w) => w.id === saved!.id)!;
      return [config, item] as [Config, WallpaperItem];
    });
  },

  exportKrp: (wallpaperId: string, outPath: string): Promise<void> =>
    desktopOnly("export_krp", { wallpaperId, outPath }, "移动端请使用导出到系统相册功能"),

  importKrp: (krpPath: string): Promise<[Config, WallpaperItem]> =>
    desktopOnly("import_krp", { krpPath }, "请在桌面端导入 .krp 壁纸包"),

  checkFfmpeg: (): Promise<boolean> => call("check_ffmpeg", {}, () => false),

  transcodeVariant: (wallpaperId: string, targetHeight: number): Promise<Config> =>
    desktopOnly("transcode_variant", { wallpaperId, targetHeight }, "仅桌面端支持转码生成流畅版本"),

  removeWallpaper: (id: string): Promise<Config> =>
    call("remove_wallpaper", { id }, () =>
      changeLocal((c) => {
        c.wallpapers = c.wallpapers.filter((w) => w.id !== id);
      }),
    ),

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

  checkLibraryHealth: (): Promise<LibraryHealthReport> =>
    call("check_library_health", {}, () => ({ checked: 0, missing: [], duplicates: [], duplicateBytes: 0 })),

  removeWallpapers: (ids: string[]): Promise<Config> =>
    call("remove_wallpapers", { ids }, () =>
      changeLocal((c) => {
        const gone = new Set(ids);
        c.wallpapers = c.wallpapers.filter((w) => !gone.has(w.id));
      }),
    ),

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

  systemStats: (): Promise<SystemStats> => call("system_stats", {}, () => ({ cpuPercent: 0, memPercent: 0 })),

  mediaNowPlaying: (): Promise<NowPlaying> =>
    call("media_now_playing", {}, () => ({ title: "", artist: "", album: "", playing: false, sourceApp: "" })),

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

  listRunningApps: (): Promise<RunningApp[]> => call("list_running_apps", {}, () => []),

  extractWallpaperAccentColor: (wallpaperId?: string | null, applySystemAccent = false): Promise<string> =>
    desktopOnly("extract_wallpaper_accent_color", { wallpaperId: textOrNull(wallpaperId), applySystemAccent }, NO_LOCAL),

  importWebUrl: (url: string, title?: string | null): Promise<Config> => {
    const args = { url, title: textOrNull(title) };
    return call("import_web_url", args, () => {
      if (!WEB_URL.test(url)) throw "网页壁纸链接必须以 https:// 或 http:// 开头";
      return changeLocal((c) => {
        c.wallpapers.push({
          id: `web-${Date.now()}`,
          title: args.title ?? titleFromUrl(url),
          path: url,
          kind: "web",
          width: 1920,
          height: 1080,
          addedAt: new Date().toISOString(),
          tags: [],
          favorite: false,
          builtin: false,
          variants: [],
          adjustments: neutralAdjustments(),
        });
      });
    });
  },

  syncLockscreenWallpaper: (wallpaperId?: string | null, snapshotDataUrl?: string | null): Promise<void> =>
    desktopOnly(
      "sync_lockscreen_wallpaper",
      { wallpaperId: textOrNull(wallpaperId), snapshotDataUrl: textOrNull(snapshotDataUrl) },
      "仅 Windows 桌面端支持一键同步系统锁屏壁纸",
    ),

  registerWindowsScreensaver: (enable: boolean): Promise<void> =>
    desktopOnly("register_windows_screensaver", { enable }, "仅 Windows 桌面端支持注册 .scr 系统屏保"),

  startLanPush: (wallpaperId: string): Promise<LanPushInfo> =>
    desktopOnly("start_lan_push", { wallpaperId }, "仅桌面端支持局域网扫码推送壁纸到手机"),

  stopLanPush: async (): Promise<void> => {
    await call("stop_lan_push", {}, () => undefined);
  },

  testLedSync: (config: LedSyncConfig, hexColor?: string | null): Promise<string> =>
    desktopOnly("test_led_sync", { config, hexColor: textOrNull(hexColor) }, "仅桌面端支持外设 RGB 灯效联动"),

  upcomingSchedulePreview: (days = 7): Promise<SchedulePreviewDay[]> =>
    desktopOnly("upcoming_schedule_preview", { days }, NO_LOCAL),

  exportConfigBackup: (outPath: string): Promise<void> =>
    call("export_config_backup", { outPath }, () => {
      const c = loadLocalConfig();
      const backup = { version: 1, settings: c.settings, playlists: c.playlists, schedule: c.schedule };
      downloadFile("korvendal-backup.json", new Blob([JSON.stringify(backup, null, 2)], { type: "application/json" }));
    }),

  importConfigBackup: (inPath: string): Promise<Config> =>
    desktopOnly("import_config_backup", { inPath }, NO_LOCAL),

  saveSnapshotPng: (dataUrl: string, outPath: string): Promise<void> =>
    call("save_snapshot_png", { dataUrl, outPath }, () => {
      downloadFile(baseName(outPath) || "korvendal-snapshot.png", dataUrlBlob(dataUrl));
    }),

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

  decoderCaps: (): Promise<DecoderCap[]> =>
    call("decoder_caps", {}, () => [
      { codec: "H.264", status: "硬件", hardware: true, software: true },
      { codec: "HEVC", status: "硬件", hardware: true, software: true },
      { codec: "VP9", status: "硬件", hardware: true, software: true },
      { codec: "AV1", status: "仅软件", hardware: false, software: true },
    ]),

  solarTimesToday: (latitude: number, longitude: number): Promise<SolarTimes> =>
    desktopOnly("solar_times_today", { latitude, longitude }, NO_LOCAL),

  installGnomeExtension: (): Promise<string> =>
    desktopOnly("install_gnome_extension", {}, "仅 Linux 桌面支持安装 GNOME 扩展"),

  fetchOnlineCatalog: async (category?: string | null): Promise<CatalogReply> => {
    const reply = await desktopOnly<CatalogReply>("fetch_online_catalog", { category: orNull(category) }, NO_LOCAL);
    const items = reply && Array.isArray(reply.items) ? reply.items : [];
    return { ...reply, items };
  },

  isTelemetryOptIn: (): boolean => readStored(TELEMETRY_OPTIN_KEY) === "1",

  setTelemetryOptIn: (on: boolean): void => writeStored(TELEMETRY_OPTIN_KEY, on ? "1" : "0"),

  /** Never fails: consent off means no call, and a failed call is dropped. */
  sendOptInTelemetry: async (event: string): Promise<void> => {
    if (!CommandClient.isTelemetryOptIn() || !hasDesktopBridge()) return;
    try {
      await invoke("send_optin_telemetry", { event });
    } catch {
      // statistics are best effort
    }
  },

  listCrashLogs: (): Promise<CrashLogEntry[]> => call("list_crash_logs", {}, () => []),

  clearCrashLogs: (): Promise<number> => call("clear_crash_logs", {}, () => 0),

  setAutostart: (enabled: boolean): Promise<void> => call("set_autostart", { enabled }, () => undefined),

  revealInFolder: (path: string): Promise<void> => call("reveal_in_folder", { path }, () => undefined),

  checkForUpdate: (channel = "stable"): Promise<UpdateCheckResult> =>
    desktopOnly("check_for_update", { channel }, NO_LOCAL),

  downloadAndVerifyUpdate: (
    assetUrl: string,
    expectedSha256: string,
    assetName: string,
    launchAfter = true,
    signedManifest?: string | null,
  ): Promise<VerifiedDownload> =>
    desktopOnly(
      "download_and_verify_update",
      { assetUrl, expectedSha256, assetName, signedManifest: orNull(signedManifest), launchAfter },
      "仅桌面客户端支持内置 Ed25519 + SHA-256 校验安装",
    ),

  openExternalUrl: (url: string): Promise<void> =>
    call("open_external_url", { url }, () => {
      window.open(url, "_blank", "noopener,noreferrer");
    }),

  getQovaAccount: (): Promise<AccountStatus> => call("get_qova_account", {}, signedOut),

  loginQovaAccount: (accountId: string, password: string): Promise<AccountStatus> =>
    desktopOnly("login_qova_account", { accountId, password }, "请在桌面客户端或官网登录 QOVA 通行证"),

  registerQovaAccount: (username: string, password: string, email: string): Promise<AccountStatus> =>
    desktopOnly("register_qova_account", { username, password, email }, "请在桌面客户端或官网注册 QOVA 通行证"),

  logoutQovaAccount: (): Promise<void> => call("logout_qova_account", {}, () => undefined),

  deleteQovaAccount: (password: string): Promise<string> =>
    desktopOnly("delete_qova_account", { password }, "请在桌面客户端或官网执行账号注销"),

  submitAppFeedback: (input: FeedbackSubmitInput): Promise<{ message?: string; [key: string]: unknown }> =>
    desktopOnly("submit_app_feedback", { input }, "请在桌面客户端登录或前往官网提交意见反馈"),

  listMyFeedbacks: (): Promise<FeedbackList> =>
    call("list_my_feedbacks", {}, () => ({ items: [], unread_count: 0 })),

  markFeedbackRead: (feedbackId?: string | number | null, all = true): Promise<void> =>
    call("mark_feedback_read", { feedbackId: orNull(feedbackId), all }, () => undefined),

  // Mobile-host operations; on the desktop they answer without a bridge call.
  pickAndImportMobileMedia: async (): Promise<null> => null,
  applyAndroidLiveWallpaper: async (): Promise<boolean> => false,
  exportHarmonyWallpaper: async (): Promise<string> => "仅鸿蒙设备支持导出到系统相册",
  setHarmonyImmersive: async (): Promise<void> => undefined,
};

export type CommandClientType = typeof CommandClient;
