// The settings view: a stack of panels editing the configuration's settings
// (each change saves at once through the window's save flow) and the things
// kept beside it: the storage folder, consent, crash logs, autostart, the
// lock screen, the screensaver, backups, decoders, updates and the agreement.
import { Check, FolderOpen, Leaf, Monitor, Moon, RefreshCw, ScanSearch, Sun } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { CommandClient } from "../../bridge/commands";
import { openDialog, saveDialog } from "../../bridge/shell";
import { CODEC_EXTENSIONS, PLATFORM_MATRIX, batteryLabels, stringsFor, taskbarStyleLabels } from "../../locale";
import type { AppRule, BatteryMode, LedSyncConfig, Settings, TaskbarStyle, TransitionStyle, UiTheme } from "../../model/types";
import { formatBytes, joinFolderPath } from "../../ui/format";
import { TASKBAR_COLOR_PRESETS } from "../../ui/theme";
import { Toggle } from "../../ui/Toggle";
import { scanFolder } from "../library/flows";
import type { MainShell } from "../main/shell";
import { UpdateCard } from "../updates/UpdateCard";
import { AppRulesPanel } from "./AppRulesPanel";
import {
  DEFAULT_TASKBAR_COLOR,
  DEFAULT_TASKBAR_OPACITY,
  decoderState,
  ledPort,
  ledSyncOf,
  storageBadge,
  storeLink,
  taskbarLook,
  taskbarSend,
  type TaskbarPatch,
} from "./settings";
import "./settings.css";

const zhT = stringsFor("zh").settings;
const BACKUP_FILTER = { name: "Korvendal 配置备份", extensions: ["json"] };

const THEME_CARDS: ReadonlyArray<{
  id: UiTheme;
  icon: typeof Moon;
  rail: string;
  canvas: string;
  card: string;
  accent: string;
}> = [
  { id: "dark", icon: Moon, rail: "#10141c", canvas: "#0a0d12", card: "#161c27", accent: "#38bdf8" },
  { id: "light", icon: Sun, rail: "#ffffff", canvas: "#f3f6fb", card: "#ffffff", accent: "#0284c7" },
  { id: "eyecare", icon: Leaf, rail: "#e1ebdd", canvas: "#e9f0e6", card: "#f4f8f1", accent: "#0f766e" },
  {
    id: "system",
    icon: Monitor,
    rail: "linear-gradient(180deg, #10141c 50%, #ffffff 50%)",
    canvas: "linear-gradient(135deg, #0a0d12 50%, #f3f6fb 50%)",
    card: "linear-gradient(135deg, #161c27 50%, #ffffff 50%)",
    accent: "#38bdf8",
  },
];

const HOTKEYS: ReadonlyArray<[string, string]> = [
  ["Ctrl+Alt+N", "下一张"],
  ["Ctrl+Alt+R", "随机换壁纸"],
  ["Ctrl+Alt+P", "暂停 / 恢复"],
  ["Ctrl+Alt+M", "静音切换"],
  ["Ctrl+Alt+D", "显隐桌面图标"],
];

const AUTO_HIDE: ReadonlyArray<[number, string]> = [
  [0, "关闭"],
  [15, "闲置 15 秒后隐藏"],
  [30, "闲置 30 秒后隐藏"],
  [60, "闲置 1 分钟后隐藏"],
  [120, "闲置 2 分钟后隐藏"],
];

/** The shared switch, handing its new state to `onChange`. */
function Switch({ on, label, onChange }: { on: boolean; label: string; onChange: (on: boolean) => void }) {
  return <Toggle on={on} label={label} onChange={() => onChange(!on)} />;
}

/** One labelled row: the label and its description on the left, the control on the right. */
function Row({ label, desc, children }: { label: ReactNode; desc?: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <span className="setting-label">{label}</span>
        {desc ? <span className="muted setting-desc">{desc}</span> : null}
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

function Panel({ id, title, badge, children }: { id: string; title: ReactNode; badge?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel settings-panel" aria-labelledby={id}>
      <div className="settings-panel-head">
        <h3 id={id} className="settings-title">
          {title}
        </h3>
        {badge}
      </div>
      {children}
    </section>
  );
}

export interface SettingsViewProps {
  shell: MainShell;
  /** Brings the about and updates panel into view, then calls `onAboutShown`. */
  revealAbout?: boolean;
  onAboutShown?: () => void;
}

export function SettingsView({ shell, revealAbout = false, onAboutShown }: SettingsViewProps) {
  const { t, isEn, config, busy, storage, appInfo, isWindows } = shell;
  const st = t.settings;
  const s = config.settings;
  const tr = (zh: string, en: string) => (isEn ? en : zh);
  const shellRef = useRef(shell);
  shellRef.current = shell;
  const aboutRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!revealAbout) return;
    aboutRef.current?.scrollIntoView?.({ block: "start" });
    onAboutShown?.();
  }, [revealAbout, onAboutShown]);

  const save = (patch: Partial<Settings>) => {
    const current = shellRef.current.configRef.current;
    void shellRef.current.commitConfig({ ...current, settings: { ...current.settings, ...patch } });
  };

  // The taskbar flow: the window shows the values at once; one send waits,
  // and a newer change replaces it before it goes out.
  const pendingTaskbar = useRef<{ timer: ReturnType<typeof setTimeout>; send: () => void } | null>(null);
  const changeTaskbar = (patch: TaskbarPatch) => {
    const sh = shellRef.current;
    const current = sh.configRef.current;
    const values = taskbarSend(patch, current.settings);
    sh.storeConfig({
      ...current,
      settings: { ...current.settings, taskbarStyle: values.style, taskbarColor: values.color, taskbarOpacity: values.opacity },
    });
    if (pendingTaskbar.current) clearTimeout(pendingTaskbar.current.timer);
    const send = () => {
      pendingTaskbar.current = null;
      CommandClient.updateTaskbarAppearance(values.style, values.color, values.opacity).then(
        (saved) => shellRef.current.storeConfig(saved),
        (error) => shellRef.current.toastError(error),
      );
    };
    pendingTaskbar.current = { timer: setTimeout(send, values.delayMs), send };
  };
  // a change still waiting when the view goes is sent, not lost
  useEffect(
    () => () => {
      const pending = pendingTaskbar.current;
      if (pending) {
        clearTimeout(pending.timer);
        pending.send();
      }
    },
    [],
  );

  const withBusy = async (work: () => Promise<void>) => {
    const sh = shellRef.current;
    sh.setBusy(true);
    try {
      await work();
    } catch (error) {
      shellRef.current.toastError(error);
    } finally {
      shellRef.current.setBusy(false);
    }
  };
  const reported = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (error) {
      shellRef.current.toastError(error);
    }
  };

  const changeFolder = async (folder: string | null) => {
    const migrated = await CommandClient.setWallpaperDir(folder, shellRef.current.migrateFiles);
    const sh = shellRef.current;
    sh.storeConfig(migrated.config);
    await sh.refreshEngineStatus(true);
    return migrated;
  };
  const chooseFolder = () =>
    reported(async () => {
      const chosen = await openDialog({
        directory: true,
        multiple: false,
        defaultPath: storage?.currentDir || undefined,
        title: tr("选择自定义壁纸存储目录", "Select Wallpaper Storage Folder"),
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path || !path.trim()) return;
      await withBusy(async () => {
        const r = await changeFolder(path);
        shellRef.current.setStorage(r.storage);
        shellRef.current.showToast(
          tr(
            `已切换壁纸存储目录（迁移 ${r.migratedFiles} 个文件，已生成 ${r.storage?.builtinCount ?? 0} 款内置壁纸）`,
            `Wallpaper folder updated (${r.migratedFiles} file(s) migrated)`,
          ),
        );
      });
    });
  const resetFolder = () =>
    withBusy(async () => {
      const r = await changeFolder(null);
      shellRef.current.setStorage(r.storage);
      shellRef.current.showToast(
        tr(`已恢复为程序同级默认壁纸目录（迁移 ${r.migratedFiles} 个文件）`, `Restored default exe-adjacent folder (${r.migratedFiles} file(s) migrated)`),
      );
    });

  const setTelemetry = (on: boolean) => {
    CommandClient.setTelemetryOptIn(on);
    shell.setTelemetryConsent(on);
    shell.showToast(
      on ? tr("已开启匿名使用统计（不含个人信息）", "Anonymous metrics enabled") : tr("已关闭匿名使用统计", "Anonymous metrics disabled"),
    );
  };
  const refreshCrashLogs = () =>
    CommandClient.listCrashLogs().then((logs) => shellRef.current.setCrashLogs(Array.isArray(logs) ? logs : []), () => undefined);
  const clearCrashLogs = async () => {
    try {
      const n = await CommandClient.clearCrashLogs();
      shellRef.current.setCrashLogs([]);
      shellRef.current.showToast(tr(`已清理 ${n} 份本地崩溃日志`, `Cleared ${n} crash log(s)`));
    } catch {
      // the list stays as it was
    }
  };

  const pickAccent = () =>
    reported(async () => {
      const color = await CommandClient.extractWallpaperAccentColor(null, shellRef.current.configRef.current.settings.syncWindowsAccent === true);
      changeTaskbar({ color });
      const hex = String(color).toUpperCase();
      shellRef.current.showToast(tr(`已提取当前壁纸主色：${hex}`, `Matched current wallpaper accent: ${hex}`));
    });
  const screensaver = (enable: boolean) =>
    withBusy(async () => {
      await CommandClient.registerWindowsScreensaver(enable);
      shellRef.current.showToast(
        enable
          ? tr("已注册为 Windows 系统屏保（Korvendal.scr），闲置 5 分钟自动进入动态屏保", "Registered Korvendal as Windows System Screensaver (.scr)")
          : tr("已取消注册 Windows 系统屏保", "Unregistered Windows screensaver"),
      );
    });

  const led = ledSyncOf(s);
  const changeLed = (patch: Partial<LedSyncConfig>) => save({ ledSync: { ...ledSyncOf(shellRef.current.configRef.current.settings), ...patch } });
  const testLed = () =>
    withBusy(async () => {
      const current = shellRef.current.configRef.current.settings;
      const text = await CommandClient.testLedSync(ledSyncOf(current), current.taskbarColor || "#38bdf8");
      shellRef.current.showToast(String(text));
    });

  const setAutostart = async (on: boolean) => {
    try {
      await CommandClient.setAutostart(on);
    } catch (error) {
      shellRef.current.toastError(error);
      return;
    }
    const current = shellRef.current.configRef.current;
    shellRef.current.storeConfig({ ...current, settings: { ...current.settings, autostart: on } });
    shellRef.current.showToast(on ? "已开启开机自启动" : "已关闭开机自启动");
  };

  const backupFolder = () => storage?.backupsDir || storage?.currentDir || "";
  const exportBackup = () =>
    reported(async () => {
      const path = await saveDialog({ defaultPath: joinFolderPath(backupFolder(), "korvendal-backup.json"), filters: [BACKUP_FILTER] });
      if (!path) return;
      await CommandClient.exportConfigBackup(path);
      await shellRef.current.refreshStorageInfo();
      shellRef.current.showToast("已导出配置备份文件");
    });
  const importBackup = () =>
    reported(async () => {
      const chosen = await openDialog({ multiple: false, defaultPath: backupFolder() || undefined, filters: [BACKUP_FILTER] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      shellRef.current.storeConfig(await CommandClient.importConfigBackup(path));
      void shellRef.current.refreshEngineStatus(false);
      shellRef.current.showToast("已从备份恢复规则与偏好设置");
    });
  const recheckDecoders = () =>
    CommandClient.decoderCaps().then((caps) => shellRef.current.setDecoders(Array.isArray(caps) ? caps : []), () => undefined);

  const taskbarStyle: TaskbarStyle = s.taskbarStyle ?? "system";
  const taskbarColor = s.taskbarColor || DEFAULT_TASKBAR_COLOR;
  const taskbarOpacity = s.taskbarOpacity ?? DEFAULT_TASKBAR_OPACITY;
  const look = taskbarLook(taskbarStyle, taskbarColor, taskbarOpacity);
  const transition: TransitionStyle = s.transitionStyle ?? "fade";
  const volume = s.volume ?? 0.5;
  const badge = storage
    ? { custom: st.storageCustomBadge, fallback: st.storageFallbackBadge, default: st.storageDefaultBadge }[storageBadge(storage)]
    : null;
  const themeLabels: Record<UiTheme, [string, string]> = {
    dark: [st.themeDark, st.themeDarkDesc],
    light: [st.themeLight, st.themeLightDesc],
    eyecare: [st.themeEyecare, st.themeEyecareDesc],
    system: [st.themeSystem, st.themeSystemDesc],
  };
  const rules: AppRule[] = Array.isArray(s.appRules) ? s.appRules : [];
  const battery = batteryLabels(shell.locale);
  const styles = taskbarStyleLabels(shell.locale);

  return (
    <div className="settings-view">
      <Panel
        id="settings-storage"
        title={st.storageTitle}
        badge={badge ? <span className={`pill settings-badge${storage?.isCustom ? " custom" : ""}`}>{badge}</span> : null}
      >
        <p className="muted settings-desc">{st.storageDesc}</p>
        <div className="storage-box">
          <span className="setting-label">{st.storageCurrentLabel}</span>
          <code className="storage-path">{storage?.currentDir || appInfo.wallpaperDir || "..."}</code>
          {storage ? (
            <>
              <span className="muted">
                {tr(`内置壁纸包：${storage.builtinCount} 款（位于 内置壁纸/）`, `Built-in packs: ${storage.builtinCount}`)}
              </span>
              <span className="muted">
                {tr(
                  `目录共 ${storage.fileCount} 个文件 · 占用 ${formatBytes(storage.totalBytes)}`,
                  `Total files: ${storage.fileCount} (${formatBytes(storage.totalBytes)})`,
                )}
              </span>
            </>
          ) : null}
        </div>
        <div className="settings-buttons">
          <button type="button" className="btn primary" disabled={busy} onClick={() => void chooseFolder()}>
            <FolderOpen size={14} aria-hidden="true" />
            {st.storageChangeBtn}
          </button>
          {storage?.isCustom ? (
            <button type="button" className="btn" disabled={busy} onClick={() => void resetFolder()}>
              {tr("恢复默认（程序同级）", "Reset to Default")}
            </button>
          ) : null}
          <button type="button" className="btn" onClick={() => void reported(() => CommandClient.openWallpaperDir())}>
            {st.storageOpenBtn}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => void scanFolder(shell)}>
            <ScanSearch size={14} aria-hidden="true" />
            {st.storageScanBtn}
          </button>
        </div>
        <Row label={tr("更改目录时自动迁移已有壁纸文件", "Migrate existing files when changing folder")}>
          <Switch on={shell.migrateFiles} label={tr("更改目录时自动迁移已有壁纸文件", "Migrate existing files when changing folder")} onChange={shell.setMigrateFiles} />
        </Row>
        <Row label={st.storageCopyOnImportLabel} desc={st.storageCopyOnImportDesc}>
          <Switch on={s.copyOnImport !== false} label={st.storageCopyOnImportLabel} onChange={(on) => save({ copyOnImport: on })} />
        </Row>
      </Panel>

      <Panel id="settings-appearance" title={tr("外观与隐私", "Appearance & Privacy")}>
        <div className="setting-text">
          <span className="setting-label">{st.themeLabel}</span>
          <span className="muted setting-desc">{st.themeDesc}</span>
        </div>
        <div className="theme-cards" role="radiogroup" aria-label={st.themeLabel}>
          {THEME_CARDS.map((card) => {
            const active = shell.themeChoice === card.id;
            const Icon = card.icon;
            const [label, desc] = themeLabels[card.id];
            return (
              <button
                key={card.id}
                type="button"
                role="radio"
                aria-checked={active}
                className={`theme-card${active ? " active" : ""}`}
                onClick={() => shell.changeTheme(card.id, true)}
              >
                <span className="theme-mini" aria-hidden="true">
                  <span className="theme-mini-rail" style={{ background: card.rail }}>
                    <span style={{ background: card.accent }} />
                    <span style={{ background: card.accent, opacity: 0.35, width: "85%" }} />
                  </span>
                  <span className="theme-mini-canvas" style={{ background: card.canvas }}>
                    <span style={{ background: card.accent, opacity: 0.7, width: "42%" }} />
                    <span className="theme-mini-card" style={{ background: card.card }} />
                  </span>
                </span>
                <span className="theme-card-name">
                  <Icon size={14} aria-hidden="true" />
                  {label}
                  {active ? <Check size={14} aria-hidden="true" className="theme-card-check" /> : null}
                </span>
                <span className="muted theme-card-desc">{desc}</span>
              </button>
            );
          })}
        </div>
        <Row label={st.languageLabel} desc={st.languageDesc}>
          <select className="select" aria-label={st.languageLabel} value={shell.locale} onChange={(e) => shell.setLocale(e.target.value === "en" ? "en" : "zh")}>
            <option value="zh">简体中文</option>
            <option value="en">English</option>
          </select>
        </Row>
        <Row label={st.telemetryLabel} desc={st.telemetryDesc}>
          <Switch on={shell.telemetryConsent} label={st.telemetryLabel} onChange={setTelemetry} />
        </Row>
        <Row label={`${tr("本地崩溃日志保护", "Local Crash Reports")}（${shell.crashLogs.length}）`} desc={st.crashLogsDesc}>
          <button type="button" className="btn small" onClick={() => void refreshCrashLogs()}>
            <RefreshCw size={13} aria-hidden="true" />
            {tr("刷新", "Refresh")}
          </button>
          {shell.crashLogs.length > 0 ? (
            <button type="button" className="btn small danger" onClick={() => void clearCrashLogs()}>
              {tr("清理", "Clear")}
            </button>
          ) : null}
        </Row>
      </Panel>

      <Panel id="settings-playback" title={st.playbackTitle}>
        <Row label={zhT.fpsLabel} desc={st.fpsDesc}>
          <select className="select" aria-label={zhT.fpsLabel} value={s.fpsLimit ?? 60} onChange={(e) => save({ fpsLimit: Number(e.target.value) })}>
            {[24, 30, 60, 120].map((n) => (
              <option key={n} value={n}>{`${n} 帧 / 秒`}</option>
            ))}
          </select>
        </Row>
        <Row label={zhT.audioLabel} desc={st.audioDesc}>
          <Switch on={s.audio === true} label={zhT.audioLabel} onChange={(on) => save({ audio: on })} />
        </Row>
        {s.audio ? (
          <label className="slider-row">
            {`壁纸音量（${Math.round(volume * 100)}%）`}
            <input type="range" min={0} max={1} step={0.05} value={volume} onChange={(e) => save({ volume: Number(e.target.value) })} />
          </label>
        ) : null}
        <Row label={zhT.audioReactiveLabel} desc={st.audioReactiveDesc}>
          <Switch on={s.audioReactive === true} label={zhT.audioReactiveLabel} onChange={(on) => save({ audioReactive: on })} />
        </Row>
        <Row label={zhT.mouseParallaxLabel} desc={st.mouseParallaxDesc}>
          <Switch on={s.mouseParallax === true} label={zhT.mouseParallaxLabel} onChange={(on) => save({ mouseParallax: on })} />
        </Row>
        <Row label={zhT.hdrLabel} desc={st.hdrDesc}>
          <Switch on={s.hdr === true} label={zhT.hdrLabel} onChange={(on) => save({ hdr: on })} />
        </Row>
        <Row label={zhT.vramLabel} desc={st.vramDesc}>
          <select className="select" aria-label={zhT.vramLabel} value={s.vramBudgetMb ?? 512} onChange={(e) => save({ vramBudgetMb: Number(e.target.value) })}>
            {[256, 512, 1024, 2048].map((n) => (
              <option key={n} value={n}>{n === 512 ? "512 MB（推荐）" : `${n} MB`}</option>
            ))}
          </select>
        </Row>
        <Row label={st.transitionLabel} desc={st.transitionDesc}>
          <select
            className="select"
            aria-label={st.transitionLabel}
            value={transition}
            onChange={(e) => save({ transitionStyle: e.target.value as TransitionStyle })}
          >
            <option value="fade">{tr("平滑淡入淡出（推荐）", "Smooth Fade (Recommended)")}</option>
            <option value="slide">{tr("轻柔滑动", "Gentle Slide")}</option>
            <option value="zoom">{tr("景深轻缩放", "Subtle Zoom")}</option>
            <option value="none">{tr("无过渡（立即切换）", "Instant (No Transition)")}</option>
          </select>
        </Row>
        {transition !== "none" ? (
          <label className="slider-row">
            {`${st.transitionDurationLabel}（${s.transitionDurationMs ?? 600} ms）`}
            <input
              type="range"
              min={150}
              max={1500}
              step={50}
              value={s.transitionDurationMs ?? 600}
              onChange={(e) => save({ transitionDurationMs: Number(e.target.value) })}
            />
          </label>
        ) : null}
      </Panel>

      <Panel id="settings-power" title={zhT.powerTitle}>
        <Row label={zhT.pauseFullscreenLabel} desc={st.pauseFullscreenDesc}>
          <Switch on={s.pauseOnFullscreen === true} label={zhT.pauseFullscreenLabel} onChange={(on) => save({ pauseOnFullscreen: on })} />
        </Row>
        <Row label={st.pauseMaximizedLabel} desc={st.pauseMaximizedDesc}>
          <Switch on={s.pauseOnMaximized === true} label={st.pauseMaximizedLabel} onChange={(on) => save({ pauseOnMaximized: on })} />
        </Row>
        <Row label={st.pausePerMonitorLabel} desc={st.pausePerMonitorDesc}>
          <Switch on={s.pausePerMonitor !== false} label={st.pausePerMonitorLabel} onChange={(on) => save({ pausePerMonitor: on })} />
        </Row>
        <Row label={zhT.batteryPolicyLabel} desc={st.batteryPolicyDesc}>
          <select className="select" aria-label={zhT.batteryPolicyLabel} value={s.battery ?? "reduce30"} onChange={(e) => save({ battery: e.target.value as BatteryMode })}>
            {(["keep", "reduce30", "pause"] as const).map((mode) => (
              <option key={mode} value={mode}>
                {battery[mode]}
              </option>
            ))}
          </select>
        </Row>
        <Row label={zhT.pauseBatterySaverLabel} desc={st.pauseBatterySaverDesc}>
          <Switch on={s.pauseOnBatterySaver === true} label={zhT.pauseBatterySaverLabel} onChange={(on) => save({ pauseOnBatterySaver: on })} />
        </Row>
        <Row label={st.lowBatteryLabel} desc={st.lowBatteryDesc}>
          <select
            className="select"
            aria-label={st.lowBatteryLabel}
            value={s.lowBatteryPausePercent ?? 20}
            onChange={(e) => save({ lowBatteryPausePercent: Number(e.target.value) })}
          >
            {[0, 10, 15, 20, 30].map((n) => (
              <option key={n} value={n}>
                {n === 0 ? st.lowBatteryOff : `≤ ${n}%`}
              </option>
            ))}
          </select>
        </Row>
        {isWindows ? (
          <>
            <Row label={st.highCpuLabel} desc={st.highCpuDesc}>
              <Switch on={s.pauseOnHighCpu === true} label={st.highCpuLabel} onChange={(on) => save({ pauseOnHighCpu: on })} />
            </Row>
            {s.pauseOnHighCpu ? (
              <Row label={st.highCpuThresholdLabel} desc={st.highCpuThresholdDesc}>
                <select
                  className="select"
                  aria-label={st.highCpuThresholdLabel}
                  value={s.highCpuThreshold ?? 85}
                  onChange={(e) => save({ highCpuThreshold: Number(e.target.value) })}
                >
                  {[70, 80, 85, 90, 95].map((n) => (
                    <option key={n} value={n}>{`${n}%`}</option>
                  ))}
                </select>
              </Row>
            ) : null}
            <Row label={st.muteOtherAudioLabel} desc={st.muteOtherAudioDesc}>
              <Switch on={s.muteWhenOtherAudio === true} label={st.muteOtherAudioLabel} onChange={(on) => save({ muteWhenOtherAudio: on })} />
            </Row>
            <Row label={st.pauseRemoteLabel} desc={st.pauseRemoteDesc}>
              <Switch on={s.pauseOnRemoteSession !== false} label={st.pauseRemoteLabel} onChange={(on) => save({ pauseOnRemoteSession: on })} />
            </Row>
          </>
        ) : null}
      </Panel>

      {isWindows ? <AppRulesPanel rules={rules} isEn={isEn} onChange={(next) => save({ appRules: next })} /> : null}

      {isWindows ? (
        <Panel id="settings-desktop" title={st.desktopBeautifyTitle}>
          <Row label={st.taskbarStyleLabel} desc={st.taskbarStyleDesc}>
            <select
              className="select"
              aria-label={st.taskbarStyleLabel}
              value={taskbarStyle}
              onChange={(e) => changeTaskbar({ style: e.target.value as TaskbarStyle })}
            >
              {(["system", "transparent", "acrylic", "blur", "solid"] as const).map((style) => (
                <option key={style} value={style}>
                  {styles[style]}
                </option>
              ))}
            </select>
          </Row>
          {taskbarStyle !== "system" ? (
            <div className="taskbar-box">
              <div className="setting-text">
                <span className="setting-label">{st.taskbarColorLabel}</span>
                <span className="muted setting-desc">{st.taskbarColorDesc}</span>
              </div>
              <div className="taskbar-colors">
                {TASKBAR_COLOR_PRESETS.map((preset) => {
                  const name = isEn ? preset.en : preset.zh;
                  const chosen = preset.color.toLowerCase() === taskbarColor.toLowerCase();
                  return (
                    <button
                      key={preset.color}
                      type="button"
                      className={`taskbar-swatch${chosen ? " chosen" : ""}`}
                      style={{ background: preset.color }}
                      title={`${name} (${preset.color})`}
                      aria-label={`${name} (${preset.color})`}
                      aria-pressed={chosen}
                      onClick={() => changeTaskbar({ color: preset.color })}
                    />
                  );
                })}
                <input
                  type="color"
                  className="taskbar-color-input"
                  aria-label={st.taskbarColorLabel}
                  value={/^#[0-9a-f]{6}$/i.test(taskbarColor) ? taskbarColor.toLowerCase() : DEFAULT_TASKBAR_COLOR}
                  onChange={(e) => changeTaskbar({ color: e.target.value })}
                />
                <code className="taskbar-hex">{taskbarColor.toUpperCase()}</code>
                <button type="button" className="btn small" onClick={() => void pickAccent()}>
                  {st.extractAccentBtn}
                </button>
              </div>
              <Row label={st.autoAccentLabel} desc={st.autoAccentDesc}>
                <Switch on={s.autoAccentColor === true} label={st.autoAccentLabel} onChange={(on) => save({ autoAccentColor: on })} />
              </Row>
              <Row label={st.syncWinAccentLabel} desc={st.syncWinAccentDesc}>
                <Switch on={s.syncWindowsAccent === true} label={st.syncWinAccentLabel} onChange={(on) => save({ syncWindowsAccent: on })} />
              </Row>
              {taskbarStyle !== "solid" ? (
                <label className="slider-row">
                  {`${st.taskbarOpacityLabel}（${Math.round(taskbarOpacity * 100)}%）`}
                  <input
                    type="range"
                    min={0}
                    max={1}
                    step={0.02}
                    value={taskbarOpacity}
                    onChange={(e) => changeTaskbar({ opacity: Number(e.target.value) })}
                  />
                </label>
              ) : null}
              <div className="setting-label">{st.taskbarPreviewLabel}</div>
              <div className="taskbar-preview" aria-hidden="true">
                <div
                  className="taskbar-preview-bar"
                  style={{
                    background: look.background,
                    backdropFilter: look.backdropFilter,
                    WebkitBackdropFilter: look.backdropFilter,
                    borderTop: look.borderTop,
                    color: look.color,
                  }}
                >
                  <span className="taskbar-preview-name">Korvendal</span>
                  <span className="taskbar-preview-icons">
                    {["#38bdf8", "#f59e0b", "#a78bfa", "#34d399"].map((c) => (
                      <i key={c} style={{ background: c }} />
                    ))}
                  </span>
                  <span>12:00</span>
                </div>
              </div>
            </div>
          ) : null}
          <Row label={st.hideIconsLabel} desc={st.hideIconsDesc}>
            <Switch on={s.hideDesktopIcons === true} label={st.hideIconsLabel} onChange={(on) => save({ hideDesktopIcons: on })} />
          </Row>
          <Row label={st.autoHideIconsLabel} desc={st.autoHideIconsDesc}>
            <select
              className="select"
              aria-label={st.autoHideIconsLabel}
              value={s.autoHideIconsSecs ?? 0}
              onChange={(e) => save({ autoHideIconsSecs: Number(e.target.value) })}
            >
              {AUTO_HIDE.map(([n, label]) => (
                <option key={n} value={n}>
                  {label}
                </option>
              ))}
            </select>
          </Row>
          <Row label={st.hotkeysLabel} desc={st.hotkeysDesc}>
            <Switch on={s.hotkeysEnabled === true} label={st.hotkeysLabel} onChange={(on) => save({ hotkeysEnabled: on })} />
          </Row>
          {s.hotkeysEnabled ? (
            <div className="hotkey-chips">
              {HOTKEYS.map(([key, text]) => (
                <span key={key} className="chip hotkey-chip">
                  <kbd>{key}</kbd>
                  {text}
                </span>
              ))}
            </div>
          ) : null}
          <Row label={tr("Windows 锁屏壁纸一键同步", "Windows Lock Screen Sync")}>
            <button type="button" className="btn" disabled={busy} onClick={() => void shell.syncLockScreen(null, null)}>
              {tr("同步到系统锁屏", "Sync to Lock Screen")}
            </button>
          </Row>
          <Row
            label={tr("Windows 系统级动态屏保（.scr）", "Windows System Screensaver (.scr)")}
            desc={tr(
              "将 Korvendal 注册为 Windows 原生屏幕保护程序（Korvendal.scr），闲置自动进入动态壁纸屏保。",
              "Register Korvendal as the native Windows screensaver so idle PCs automatically showcase your live wallpaper.",
            )}
          >
            <button type="button" className="btn" disabled={busy} onClick={() => void screensaver(true)}>
              {tr("注册系统屏保", "Register .scr")}
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => void screensaver(false)}>
              {tr("取消注册", "Unregister")}
            </button>
          </Row>
        </Panel>
      ) : null}

      <Panel id="settings-led" title={tr("RGB 外设与氛围灯效联动（OpenRGB / Razer / WLED）", "RGB Peripheral & Ambient LED Sync")}>
        <Row label={tr("开启壁纸主色调 / 音频律动灯效同步", "Enable wallpaper ambient LED sync")}>
          <Switch on={led.enabled} label={tr("开启壁纸主色调 / 音频律动灯效同步", "Enable wallpaper ambient LED sync")} onChange={(on) => changeLed({ enabled: on })} />
        </Row>
        <Row label={tr("灯效协议", "Protocol")}>
          <select
            className="select"
            aria-label={tr("灯效协议", "Protocol")}
            value={led.provider}
            onChange={(e) => changeLed({ provider: e.target.value as LedSyncConfig["provider"] })}
          >
            <option value="openRgb">OpenRGB SDK（默认端口 6742）</option>
            <option value="razerChroma">Razer Chroma SDK（雷云）</option>
            <option value="webhook">WLED / 自定义 JSON Webhook</option>
          </select>
        </Row>
        {led.provider === "openRgb" ? (
          <div className="led-fields">
            <label className="field">
              <span className="field-label">{tr("OpenRGB 服务主机", "OpenRGB Host")}</span>
              <input className="select" placeholder="127.0.0.1" value={led.host} onChange={(e) => changeLed({ host: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">{tr("SDK 端口", "SDK Port")}</span>
              <input
                className="select"
                type="number"
                min={1}
                max={65535}
                value={led.port}
                onChange={(e) => changeLed({ port: ledPort(e.target.value) })}
              />
            </label>
          </div>
        ) : null}
        {led.provider === "webhook" ? (
          <label className="field">
            <span className="field-label">{tr("WLED / Webhook 地址", "Webhook Endpoint URL")}</span>
            <input
              className="select"
              placeholder="http://192.168.1.50/json/state"
              value={led.webhookUrl}
              onChange={(e) => changeLed({ webhookUrl: e.target.value })}
            />
          </label>
        ) : null}
        <label className="slider-row">
          {`${tr("灯效亮度", "Brightness")}：${Math.round(led.brightness * 100)}%`}
          <input type="range" min={0.1} max={1} step={0.05} value={led.brightness} onChange={(e) => changeLed({ brightness: Number(e.target.value) })} />
        </label>
        <label className="slider-row">
          {`${tr("渐变平滑度", "Color Smoothing")}：${Math.round(led.smoothing * 100)}%`}
          <input type="range" min={0} max={0.9} step={0.05} value={led.smoothing} onChange={(e) => changeLed({ smoothing: Number(e.target.value) })} />
        </label>
        <div className="settings-buttons">
          <button type="button" className="btn" disabled={busy} onClick={() => void testLed()}>
            {tr("测试灯效连接并同步颜色", "Test LED Sync Now")}
          </button>
          <span className="muted settings-note">
            {tr("请确保本机已开启 OpenRGB SDK Server 或雷蛇 Chroma Connect。", "Make sure OpenRGB SDK Server or Synapse Chroma Connect is running.")}
          </span>
        </div>
      </Panel>

      <Panel id="settings-system" title={zhT.systemTitle}>
        <Row label={zhT.autostartLabel} desc={st.autostartDesc}>
          <Switch on={s.autostart === true} label={zhT.autostartLabel} onChange={(on) => void setAutostart(on)} />
        </Row>
      </Panel>

      <Panel id="settings-backup" title={zhT.backupTitle}>
        <p className="muted settings-desc">{st.backupDesc}</p>
        <div className="settings-buttons">
          <button type="button" className="btn" onClick={() => void exportBackup()}>
            {zhT.exportBackupBtn}
          </button>
          <button type="button" className="btn" onClick={() => void importBackup()}>
            {zhT.importBackupBtn}
          </button>
        </div>
      </Panel>

      <Panel
        id="settings-video"
        title={zhT.videoSupportTitle}
        badge={
          <button type="button" className="btn small" onClick={() => void recheckDecoders()}>
            <RefreshCw size={13} aria-hidden="true" />
            {zhT.recheckBtn}
          </button>
        }
      >
        <p className="muted settings-desc">{st.videoSupportDesc}</p>
        <div className="codec-grid">
          {shell.decoders.map((cap) => {
            const state = decoderState(cap);
            return (
              <div key={cap.codec} className={`codec-cell ${state}`}>
                <strong>{cap.codec}</strong>
                <span>{state === "hw" ? "硬件加速就绪" : state === "sw" ? "标准播放支持" : "未安装扩展"}</span>
              </div>
            );
          })}
        </div>
        {isWindows ? (
          <div className="settings-buttons">
            {CODEC_EXTENSIONS.filter((ext) => shell.decoders.some((d) => d.codec === ext.codec && decoderState(d) === "missing")).map((ext) => (
              <button
                key={ext.codec}
                type="button"
                className="btn small"
                onClick={() => void CommandClient.openExternalUrl(storeLink(ext.storeProductId)).catch(() => undefined)}
              >
                {zhT[ext.labelKey]}
              </button>
            ))}
          </div>
        ) : null}
      </Panel>

      <div className="settings-about" ref={aboutRef}>
        <UpdateCard currentVersion={appInfo.version} />
        <Panel id="settings-matrix" title={t.about.platformMatrixTitle}>
          <div className="matrix-scroll">
            <table className="platform-matrix">
              <thead>
                <tr>
                  <th scope="col">{tr("能力项", "Capability")}</th>
                  <th scope="col">Windows</th>
                  <th scope="col">macOS</th>
                  <th scope="col">Linux</th>
                  <th scope="col">{tr("鸿蒙 NEXT", "HarmonyOS")}</th>
                  <th scope="col">Android</th>
                </tr>
              </thead>
              <tbody>
                {PLATFORM_MATRIX.map((row) => (
                  <tr key={row.zh}>
                    <th scope="row">{isEn ? row.en : row.zh}</th>
                    <td>{row.windows}</td>
                    <td>{row.macos}</td>
                    <td>{row.linux}</td>
                    <td>{row.harmonyos}</td>
                    <td>{row.android}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </Panel>
        <Panel id="settings-about-title" title={t.about.aboutTitle}>
          <p>
            {t.about.versionLabel}：v{appInfo.version}
          </p>
          <div className="settings-buttons">
            <button type="button" className="btn" onClick={() => shell.openLegal("privacy")}>
              {tr("隐私政策", "Privacy Policy")}
            </button>
          </div>
          <pre className="eula-box">{appInfo.eula}</pre>
        </Panel>
      </div>
    </div>
  );
}
