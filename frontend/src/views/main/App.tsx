// The main window: navigation rail with the engine dock, the header, one view,
// the window-level dialogs and one toast. Holds every piece of the window's
// state; every configuration change goes through `commitConfig`.
import { CalendarClock, Focus, Images, Monitor, Palette, Settings, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { CommandClient, errorText, localAppInfo } from "../../bridge/commands";
import { hasDesktopBridge, onDragDrop } from "../../bridge/shell";
import { getLocale, stringsFor, useLocale } from "../../locale";
import { defaultConfig } from "../../model/config";
import type {
  AccountStatus,
  AppInfo,
  Config,
  CrashLogEntry,
  DecoderCap,
  EngineStatus,
  MonitorInfo,
  NowPlaying,
  StorageInfo,
  SystemStats,
  UiTheme,
  WallpaperAdjustments,
  WallpaperItem,
} from "../../model/types";
import { useTheme } from "../../ui/theme";
import { AdjustmentsDialog } from "../dialogs/AdjustmentsDialog";
import { LegalDialog } from "../dialogs/LegalDialog";
import { LibraryHealthDialog } from "../dialogs/LibraryHealthDialog";
import { PrivacyNotice } from "../dialogs/PrivacyNotice";
import { FocusView } from "../focus/FocusView";
import { importPaths } from "../library/flows";
import { LibraryView } from "../library/LibraryView";
import { initialLibraryState } from "../library/model";
import { WebUrlDialog } from "../library/WebUrlDialog";
import { AccountFeedbackDialog } from "../account/AccountFeedbackDialog";
import { SettingsView } from "../settings/SettingsView";
import { UpdateToast } from "../updates/UpdateToast";
import { EngineDock } from "./EngineDock";
import {
  NOW_PLAYING_POLL_MS,
  SILENT,
  SPECTRUM_POLL_MS,
  STATS_POLL_MS,
  STATUS_POLL_MS,
  VIEW_KEYS,
  diagnosticsSummary,
  needsMonitorPick,
  pickSelectedMonitor,
  themeLabel,
  toSpectrumRecord,
  withWallpaperApplied,
  type LiveSpectrumRecord,
  type ViewKey,
} from "./flows";
import { MonitorPickDialog } from "./MonitorPickDialog";
import { PreviewModal } from "./PreviewModal";
import { StudioView } from "../studio/StudioView";
import { MonitorsView } from "../monitors/MonitorsView";
import { ScheduleView } from "../schedule/ScheduleView";
import type { LibraryState, MainShell } from "./shell";
import { pageHidden, usePoller } from "./usePollers";
import { useToast } from "./useToast";
import { ViewHeader } from "./ViewHeader";
import "./shell.css";

const NAV_ICONS: Record<ViewKey, typeof Images> = {
  library: Images,
  studio: Palette,
  schedule: CalendarClock,
  focus: Focus,
  monitors: Monitor,
  settings: Settings,
};

const SIGNED_OUT: AccountStatus = { loggedIn: false, sub: "", name: "", email: "", role: "" };
const NO_STATS: SystemStats = { cpuPercent: 0, memPercent: 0 };
const NOTHING_PLAYING: NowPlaying = { title: "", artist: "", album: "", playing: false, sourceApp: "" };

/** Stands where a view of another part of the window is mounted. */
function ViewSlot({ children }: { children?: ReactNode }) {
  return <div className="view-slot">{children}</div>;
}

export function App() {
  const { locale, setLocale } = useLocale();
  const t = stringsFor(locale);
  const isEn = locale === "en";
  const { theme, setTheme } = useTheme();

  const [view, setView] = useState<ViewKey>("library");
  const [config, setConfigState] = useState<Config>(defaultConfig);
  const configRef = useRef(config);
  const [status, setStatusState] = useState<EngineStatus | null>(null);
  const statusRef = useRef<EngineStatus | null>(null);
  const statusText = useRef("");
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [selectedMonitorId, setSelectedMonitorIdState] = useState("");
  const selectedRef = useRef("");
  const [appInfo, setAppInfo] = useState<AppInfo>(localAppInfo);
  const [storage, setStorage] = useState<StorageInfo | null>(null);
  const [decoders, setDecoders] = useState<DecoderCap[]>([]);
  const [ffmpegAvailable, setFfmpeg] = useState(false);
  const [crashLogs, setCrashLogs] = useState<CrashLogEntry[]>([]);
  const [account, setAccount] = useState<AccountStatus>(SIGNED_OUT);
  const [unreadCount, setUnreadCount] = useState(0);
  const [spectrum, setSpectrum] = useState<LiveSpectrumRecord>(SILENT);
  const spectrumRef = useRef(spectrum);
  const [sysStats, setSysStats] = useState<SystemStats>(NO_STATS);
  const [mediaInfo, setMediaInfo] = useState<NowPlaying>(NOTHING_PLAYING);
  const [busy, setBusy] = useState(false);

  const [previewItem, setPreviewItem] = useState<WallpaperItem | null>(null);
  const [adjustItem, setAdjustItem] = useState<WallpaperItem | null>(null);
  const [pickItem, setPickItem] = useState<WallpaperItem | null>(null);
  const [healthOpen, setHealthOpen] = useState(false);
  const [webUrlOpen, setWebUrlOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [legalOpen, setLegalOpen] = useState(false);
  const [legalTab, setLegalTab] = useState<"privacy" | "eula">("privacy");
  const [dragOver, setDragOver] = useState(false);
  const [studioItem, setStudioItem] = useState<WallpaperItem | null>(null);
  const [library, setLibraryState] = useState<LibraryState>(initialLibraryState);
  const [profileName, setProfileName] = useState("");
  const [migrateFiles, setMigrateFiles] = useState(true);
  const [telemetryConsent, setTelemetryConsent] = useState(() => CommandClient.isTelemetryOptIn());
  const [toast, showToast] = useToast();
  const [revealAbout, setRevealAbout] = useState(false);
  const aboutShown = useCallback(() => setRevealAbout(false), []);

  const storeConfig = useCallback((next: Config) => {
    if (!next || typeof next !== "object") return;
    configRef.current = next;
    setConfigState(next);
  }, []);
  const setStatus = useCallback((next: EngineStatus | null) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);
  const setSelectedMonitorId = useCallback((id: string) => {
    selectedRef.current = id;
    setSelectedMonitorIdState(id);
  }, []);
  const toastError = useCallback((error: unknown) => showToast(errorText(error), true), [showToast]);
  const setLibrary = useCallback(
    (change: Partial<LibraryState> | ((s: LibraryState) => Partial<LibraryState>)) =>
      setLibraryState((s) => ({ ...s, ...(typeof change === "function" ? change(s) : change) })),
    [],
  );

  const refreshEngineStatus = useCallback(async (force = false) => {
    if (!force && pageHidden()) return;
    try {
      const reply = await CommandClient.engineStatus();
      const text = JSON.stringify(reply);
      if (text !== statusText.current) {
        statusText.current = text;
        setStatus(reply);
      }
    } catch {
      if (statusText.current !== "null") {
        statusText.current = "null";
        setStatus(null);
      }
    }
  }, [setStatus]);

  const commitConfig = useCallback(
    async (next: Config, message?: string) => {
      storeConfig(next);
      try {
        const saved = await CommandClient.saveConfig(next);
        storeConfig(saved);
        void refreshEngineStatus(false);
        if (message) showToast(message);
      } catch (error) {
        toastError(error);
      }
    },
    [storeConfig, refreshEngineStatus, showToast, toastError],
  );

  const refreshStorageInfo = useCallback(async () => {
    try {
      const info = await CommandClient.getWallpaperStorageInfo();
      if (info) setStorage(info);
    } catch {
      // the last report stays
    }
  }, []);

  const changeTheme = useCallback(
    (choice: UiTheme, announce: boolean) => {
      setTheme(choice);
      const current = configRef.current;
      storeConfig({ ...current, settings: { ...current.settings, uiTheme: choice } });
      CommandClient.setUiTheme(choice).catch(() => undefined);
      if (announce) {
        const label = themeLabel(choice, stringsFor());
        showToast(getLocale() === "en" ? `Switched UI theme: ${label}` : `已切换界面主题：${label}`);
      }
    },
    [setTheme, storeConfig, showToast],
  );

  // Every reply that arrives is kept even when another start-up call fails:
  // a window left on the default configuration would save it over the
  // user's library with the next change.
  const loadAppState = useCallback(async () => {
    const [info, loaded, screens, caps, ffmpeg, storageInfo] = await Promise.allSettled([
      CommandClient.appInfo(),
      CommandClient.getConfig(),
      CommandClient.listMonitors(),
      CommandClient.decoderCaps(),
      CommandClient.checkFfmpeg(),
      CommandClient.getWallpaperStorageInfo().catch(() => null),
    ]);
    const ok = <T,>(r: PromiseSettledResult<T>): T | undefined => (r.status === "fulfilled" ? r.value : undefined);
    // a reply of the wrong shape keeps what the window had
    const appInfoReply = ok(info);
    if (appInfoReply && typeof appInfoReply === "object") setAppInfo(appInfoReply);
    const config = ok(loaded);
    if (config && typeof config === "object") {
      storeConfig(config);
      if (config.settings?.uiTheme) setTheme(config.settings.uiTheme);
    }
    if (screens.status === "fulfilled") {
      const screenList = Array.isArray(screens.value) ? screens.value : [];
      setMonitors(screenList);
      setSelectedMonitorId(pickSelectedMonitor(selectedRef.current, screenList));
    }
    if (caps.status === "fulfilled") setDecoders(Array.isArray(caps.value) ? caps.value : []);
    if (ffmpeg.status === "fulfilled") setFfmpeg(ffmpeg.value === true);
    const storageReply = ok(storageInfo);
    if (storageReply) setStorage(storageReply);
    const failed = [info, loaded, screens, caps, ffmpeg].find((r) => r.status === "rejected");
    if (failed) toastError((failed as PromiseRejectedResult).reason);
    else {
      CommandClient.listCrashLogs().then((logs) => setCrashLogs(Array.isArray(logs) ? logs : []), () => undefined);
      void CommandClient.sendOptInTelemetry("app_launch");
    }
    await refreshEngineStatus(true);
  }, [storeConfig, setTheme, setSelectedMonitorId, toastError, refreshEngineStatus]);

  const applyWallpaperTo = useCallback(
    async (item: WallpaperItem, monitorId: string) => {
      const next = withWallpaperApplied(configRef.current, item, monitorId, new Date().toISOString());
      await commitConfig(next, `已应用「${item.title}」`);
      setPickItem(null);
    },
    [commitConfig],
  );

  const monitorsRef = useRef(monitors);
  monitorsRef.current = monitors;
  const requestApply = useCallback(
    (item: WallpaperItem) => {
      if (needsMonitorPick(configRef.current, monitorsRef.current)) setPickItem(item);
      else void applyWallpaperTo(item, "*");
    },
    [applyWallpaperTo],
  );

  const rotate = useCallback(
    async (call: () => Promise<void>, message: string) => {
      try {
        await call();
        void refreshEngineStatus(false);
        storeConfig(await CommandClient.getConfig());
        showToast(message);
      } catch (error) {
        toastError(error);
      }
    },
    [refreshEngineStatus, storeConfig, showToast, toastError],
  );
  const nextWallpaper = useCallback(() => rotate(CommandClient.nextWallpaper, "已切换到下一张壁纸"), [rotate]);
  const randomWallpaper = useCallback(() => rotate(CommandClient.randomWallpaper, "已随机切换壁纸"), [rotate]);

  const syncLockScreen = useCallback(
    async (wallpaperId: string | null, picture: string | null) => {
      setBusy(true);
      try {
        await CommandClient.syncLockscreenWallpaper(wallpaperId, picture);
        showToast(getLocale() === "en" ? "Synced wallpaper to Windows Lock Screen!" : "已一键同步到 Windows 系统锁屏壁纸！");
      } catch (error) {
        toastError(error);
      } finally {
        setBusy(false);
      }
    },
    [showToast, toastError],
  );

  // start-up: once per mount
  useEffect(() => {
    void loadAppState();
    CommandClient.getQovaAccount()
      .then(async (reply) => {
        if (!reply || typeof reply !== "object") return;
        setAccount(reply);
        if (reply.loggedIn) {
          const list = await CommandClient.listMyFeedbacks();
          setUnreadCount(list?.unread_count ?? 0);
        }
      })
      .catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // the status poll, and a forced one whenever the page shows again
  usePoller(true, STATUS_POLL_MS, () => void refreshEngineStatus(false), false);
  useEffect(() => {
    const onVisible = () => {
      if (!pageHidden()) void refreshEngineStatus(true);
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [refreshEngineStatus]);

  // live data for previews, only while something shows it
  const liveWanted = view === "studio" || view === "focus" || previewItem !== null || adjustItem !== null;
  const nowPlayingWanted = view === "studio" || previewItem !== null || adjustItem !== null;
  usePoller(
    liveWanted,
    SPECTRUM_POLL_MS,
    () => {
      if (pageHidden()) return;
      CommandClient.audioSpectrum().then((reply) => {
        const next = toSpectrumRecord(reply);
        if (!spectrumRef.current.active && !next.active) return;
        spectrumRef.current = next;
        setSpectrum(next);
      }, () => undefined);
    },
    false,
  );
  usePoller(
    liveWanted,
    STATS_POLL_MS,
    () => {
      if (pageHidden()) return;
      CommandClient.systemStats().then(
        (reply) => {
          if (!reply) return;
          setSysStats((last) =>
            last.cpuPercent === reply.cpuPercent && last.memPercent === reply.memPercent ? last : reply,
          );
        },
        () => undefined,
      );
    },
    true,
  );
  usePoller(
    nowPlayingWanted,
    NOW_PLAYING_POLL_MS,
    () => {
      CommandClient.mediaNowPlaying().then((reply) => reply && setMediaInfo(reply), () => undefined);
    },
    true,
  );

  // files dropped on the window, in every view
  const shellRef = useRef<MainShell | null>(null);
  useEffect(
    () =>
      onDragDrop((event) => {
        if (event.type === "enter" || event.type === "over") setDragOver(true);
        else if (event.type === "leave") setDragOver(false);
        else if (event.type === "drop") {
          setDragOver(false);
          if (shellRef.current) void importPaths(shellRef.current, event.paths ?? []);
        }
      }),
    [],
  );

  const shell: MainShell = {
    locale,
    t,
    isEn,
    setLocale,
    isDesktop: hasDesktopBridge(),
    isWindows: appInfo.platform === "windows",
    view,
    setView,
    config,
    configRef,
    storeConfig,
    commitConfig,
    showToast,
    toastError,
    busy,
    setBusy,
    status,
    statusRef,
    setStatus,
    refreshEngineStatus,
    monitors,
    selectedMonitorId,
    setSelectedMonitorId,
    storage,
    setStorage,
    refreshStorageInfo,
    loadAppState,
    appInfo,
    decoders,
    setDecoders,
    ffmpegAvailable,
    crashLogs,
    setCrashLogs,
    account,
    setAccount,
    unreadCount,
    setUnreadCount,
    spectrum,
    sysStats,
    mediaInfo,
    applyWallpaperTo,
    requestApply,
    nextWallpaper,
    randomWallpaper,
    syncLockScreen,
    changeTheme,
    themeChoice: theme,
    openPreview: setPreviewItem,
    openAdjustments: setAdjustItem,
    openHealth: () => setHealthOpen(true),
    openWebUrl: () => setWebUrlOpen(true),
    openLegal: (tab = "privacy") => {
      setLegalTab(tab);
      setLegalOpen(true);
    },
    openAccount: () => setAccountOpen(true),
    editInStudio: (item) => {
      setStudioItem(item);
      setView("studio");
    },
    library,
    setLibrary,
    profileName,
    setProfileName,
    migrateFiles,
    setMigrateFiles,
    telemetryConsent,
    setTelemetryConsent,
  };
  shellRef.current = shell;

  const saveAdjustments = useCallback(
    async (id: string, adjustments: WallpaperAdjustments) => {
      const current = configRef.current;
      const wallpapers = current.wallpapers.map((w) => (w.id === id ? { ...w, adjustments } : w));
      setPreviewItem((shown) => (shown && shown.id === id ? { ...shown, adjustments } : shown));
      await commitConfig({ ...current, wallpapers }, "已保存画面调色与倍速设置");
    },
    [commitConfig],
  );

  const summary = useMemo(() => diagnosticsSummary(appInfo, monitors, decoders), [appInfo, monitors, decoders]);

  // What the views of the other parts of the window receive: each mounts in
  // renderView (or among the overlays) with these properties.
  const studioProps = {
    initialItem: studioItem,
    spectrum,
    sysStats,
    mediaInfo,
    defaultWallpaperDir: storage?.currentDir ?? "",
    exportsDir: storage?.exportsDir ?? "",
    snapshotsDir: storage?.snapshotsDir ?? "",
    onToast: showToast,
    onSaved: async (item: WallpaperItem, apply: boolean) => {
      try {
        storeConfig(await CommandClient.getConfig());
      } catch (error) {
        toastError(error);
      }
      void refreshStorageInfo();
      if (apply) await applyWallpaperTo(item, "*");
      else showToast(`已保存作品「${item.title}」到壁纸库`);
    },
  };
  const studioKey = studioItem?.id ?? "new";
  const scheduleProps = {
    config,
    monitors,
    activeRuleFromEngine: status?.activeRule ?? null,
    onSaveConfig: commitConfig,
    onNextWallpaper: nextWallpaper,
  };
  const accountProps = {
    open: accountOpen,
    onClose: () => setAccountOpen(false),
    account,
    onAccountChanged: setAccount,
    onUnreadChanged: setUnreadCount,
    diagnosticsSummary: summary,
    onNotify: showToast,
  };
  const updateToastProps = {
    onOpenAbout: () => {
      setView("settings");
      setRevealAbout(true);
    },
  };

  function renderView() {
    switch (view) {
      case "library":
        return <LibraryView shell={shell} />;
      case "studio":
        return <StudioView key={studioKey} {...studioProps} />;
      case "schedule":
        return <ScheduleView {...scheduleProps} />;
      case "focus":
        return <FocusView config={config} spectrum={spectrum} sysStats={sysStats} onToast={showToast} />;
      case "monitors":
        return <MonitorsView shell={shell} />;
      case "settings":
        return <SettingsView shell={shell} revealAbout={revealAbout} onAboutShown={aboutShown} />;
    }
  }

  return (
    <div className="app-frame">
      <nav className="nav-rail" aria-label={t.brand.shortName}>
        <div className="brand-header">
          <span className="brand-mark" aria-hidden="true">
            {t.brand.shortName.charAt(0)}
          </span>
          <span className="brand-text">
            <span className="brand-name">{t.brand.shortName}</span>
            <span className="brand-tagline">{t.brand.tagline}</span>
          </span>
        </div>
        <ul className="nav-list">
          {VIEW_KEYS.map((key) => {
            const Icon = NAV_ICONS[key];
            return (
              <li key={key}>
                <button
                  type="button"
                  className={`nav-item${view === key ? " active" : ""}`}
                  aria-current={view === key ? "page" : undefined}
                  onClick={() => setView(key)}
                >
                  <Icon className="nav-icon" size={18} aria-hidden="true" />
                  <span className="nav-label">{t.nav[key]}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <EngineDock shell={shell} />
      </nav>
      <main className="workspace">
        <ViewHeader shell={shell} />
        <div className="view-body">
          <PrivacyNotice onOpenLegal={() => shell.openLegal("privacy")} />
          {renderView()}
        </div>
      </main>

      {previewItem ? (
        <PreviewModal
          shell={shell}
          item={previewItem}
          onClose={() => setPreviewItem(null)}
        />
      ) : null}
      {webUrlOpen ? <WebUrlDialog shell={shell} onClose={() => setWebUrlOpen(false)} /> : null}
      {healthOpen ? (
        <LibraryHealthDialog
          locale={locale}
          wallpapers={config.wallpapers}
          onClose={() => setHealthOpen(false)}
          onConfigChange={(next) => {
            storeConfig(next);
            void refreshEngineStatus(true);
          }}
          onToast={showToast}
        />
      ) : null}
      {adjustItem ? (
        <AdjustmentsDialog
          locale={locale}
          item={adjustItem}
          spectrum={spectrum}
          sysStats={sysStats}
          onClose={() => setAdjustItem(null)}
          onSave={saveAdjustments}
          overPreview={previewItem !== null}
        />
      ) : null}
      {pickItem ? (
        <MonitorPickDialog
          item={pickItem}
          monitors={monitors}
          onPick={(monitorId) => void applyWallpaperTo(pickItem, monitorId)}
          onClose={() => setPickItem(null)}
        />
      ) : null}
      {dragOver ? (
        <div className="drag-overlay" aria-live="polite">
          <Upload size={40} aria-hidden="true" />
          <span>{stringsFor("zh").library.dragHint}</span>
        </div>
      ) : null}
      <AccountFeedbackDialog {...accountProps} />
      <UpdateToast {...updateToastProps} />
      <LegalDialog
        open={legalOpen}
        onClose={() => setLegalOpen(false)}
        eulaText={appInfo.eula}
        initialTab={legalTab}
      />
      <div className="toast-region" aria-live="polite" aria-atomic="true">
        {toast ? (
          <div
            key={toast.seq}
            className={`toast${toast.error ? " error" : ""}${previewItem || adjustItem ? " over-preview" : ""}`}
            role={toast.error ? "alert" : "status"}
          >
            {toast.msg}
          </div>
        ) : null}
      </div>
    </div>
  );
}

