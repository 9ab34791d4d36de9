// What the main window hands the views it draws: its state and its shared
// flows. Every view reads the window's state from here and changes the
// configuration only through `commitConfig`.
import type { MutableRefObject } from "react";
import type { Locale, Strings } from "../../locale";
import type {
  AccountStatus,
  AppInfo,
  CatalogItem,
  Config,
  CrashLogEntry,
  DecoderCap,
  EngineStatus,
  MonitorInfo,
  NowPlaying,
  StorageInfo,
  SystemStats,
  TranscodeProgress,
  UiTheme,
  WallpaperItem,
} from "../../model/types";
import type { LiveSpectrumRecord, ViewKey } from "./flows";

/** The library view's state, kept by the window so it survives view switches. */
export interface LibraryState {
  tab: "local" | "catalog";
  catalogItems: CatalogItem[];
  catalogLoading: boolean;
  kindFilter: "all" | "favorite" | WallpaperItem["kind"];
  search: string;
  folderFilter: string;
  sort: "newest" | "recent" | "resolution" | "favorite" | "title";
  batchMode: boolean;
  selection: string[];
  batchTag: string;
  newFolderName: string;
  /** The optimised copy being made, while `transcode_variant` runs. */
  transcode: TranscodeProgress | null;
}

export interface MainShell {
  locale: Locale;
  t: Strings;
  isEn: boolean;
  setLocale: (locale: Locale) => void;
  /** The page runs inside the desktop web view. */
  isDesktop: boolean;
  /** `AppInfo` platform is "windows". */
  isWindows: boolean;
  view: ViewKey;
  setView: (view: ViewKey) => void;

  config: Config;
  /** The latest configuration, for flows that finish after a re-render. */
  configRef: MutableRefObject<Config>;
  /** Stores a configuration the native side returned (no save). */
  storeConfig: (config: Config) => void;
  commitConfig: (config: Config, message?: string) => Promise<void>;
  showToast: (message: string, error?: boolean) => void;
  /** Toasts the error text of a failed command. */
  toastError: (error: unknown) => void;

  busy: boolean;
  setBusy: (busy: boolean) => void;

  status: EngineStatus | null;
  statusRef: MutableRefObject<EngineStatus | null>;
  setStatus: (status: EngineStatus | null) => void;
  refreshEngineStatus: (force?: boolean) => Promise<void>;
  monitors: MonitorInfo[];
  selectedMonitorId: string;
  setSelectedMonitorId: (id: string) => void;
  storage: StorageInfo | null;
  /** Stores a storage report the native side returned. */
  setStorage: (storage: StorageInfo) => void;
  refreshStorageInfo: () => Promise<void>;
  loadAppState: () => Promise<void>;
  appInfo: AppInfo;
  decoders: DecoderCap[];
  setDecoders: (decoders: DecoderCap[]) => void;
  ffmpegAvailable: boolean;
  crashLogs: CrashLogEntry[];
  setCrashLogs: (logs: CrashLogEntry[]) => void;
  account: AccountStatus;
  setAccount: (account: AccountStatus) => void;
  unreadCount: number;
  setUnreadCount: (n: number) => void;

  spectrum: LiveSpectrumRecord;
  sysStats: SystemStats;
  mediaInfo: NowPlaying;

  applyWallpaperTo: (item: WallpaperItem, monitorId: string) => Promise<void>;
  requestApply: (item: WallpaperItem) => void;
  nextWallpaper: () => Promise<void>;
  randomWallpaper: () => Promise<void>;
  /** The lock-screen flow: a wallpaper id and a picture, each optional. */
  syncLockScreen: (wallpaperId: string | null, picture: string | null) => Promise<void>;
  changeTheme: (choice: UiTheme, announce: boolean) => void;
  themeChoice: UiTheme;

  openPreview: (item: WallpaperItem) => void;
  openAdjustments: (item: WallpaperItem) => void;
  openHealth: () => void;
  openWebUrl: () => void;
  openLegal: (tab?: "privacy" | "eula") => void;
  openAccount: () => void;
  /** Switches to the studio with `item` to edit. */
  editInStudio: (item: WallpaperItem) => void;

  library: LibraryState;
  setLibrary: (change: Partial<LibraryState> | ((s: LibraryState) => Partial<LibraryState>)) => void;

  profileName: string;
  setProfileName: (name: string) => void;
  migrateFiles: boolean;
  setMigrateFiles: (on: boolean) => void;
  telemetryConsent: boolean;
  setTelemetryConsent: (on: boolean) => void;
}
