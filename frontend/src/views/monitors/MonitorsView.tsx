// The displays view: the scaled monitor map, the layout modes, the desktop
// profiles and the wallpaper and fit of the current assignment.
import { Save, Trash2 } from "lucide-react";
import { CommandClient } from "../../bridge/commands";
import { fitLabels, stringsFor } from "../../locale";
import type { FitMode, LayoutMode } from "../../model/types";
import { resolutionLabel } from "../../ui/format";
import { IconButton } from "../../ui/IconButton";
import { WallpaperThumb } from "../../ui/WallpaperThumb";
import type { MainShell } from "../main/shell";
import {
  FITS,
  LAYOUTS,
  currentAssignment,
  monitorMap,
  monitorWallpaper,
  newProfile,
  profileId,
  profileName,
  statusOf,
  withFit,
  withLayout,
  withProfileRemoved,
  withProfileSaved,
} from "./model";
import "./monitors.css";

const zh = stringsFor("zh").monitors;

const LAYOUT_CARDS: Record<LayoutMode, [string, string]> = {
  clone: [zh.cloneTitle, zh.cloneDesc],
  perMonitor: [zh.perMonitorTitle, zh.perMonitorDesc],
  span: [zh.spanTitle, zh.spanDesc],
};

export function MonitorsView({ shell }: { shell: MainShell }) {
  const { config, monitors, status, selectedMonitorId, isEn } = shell;
  const map = monitorMap(monitors);
  const perMonitor = config.layout === "perMonitor";
  const current = currentAssignment(config, selectedMonitorId);
  const selected = monitors.find((m) => m.id === selectedMonitorId);
  const fits = fitLabels(shell.locale);

  const changeLayout = (mode: LayoutMode) =>
    void shell.commitConfig(withLayout(shell.configRef.current, mode, monitors), "已更新多屏显示模式");
  const changeFit = (fit: FitMode) => void shell.commitConfig(withFit(shell.configRef.current, fit, selectedMonitorId));
  const chooseWallpaper = (id: string) => {
    const item = config.wallpapers.find((w) => w.id === id);
    if (!item) return;
    void shell.applyWallpaperTo(item, perMonitor ? selectedMonitorId || "*" : "*");
  };

  const saveProfile = () => {
    const current = shell.configRef.current;
    const name = profileName(shell.profileName, current.profiles.length, isEn);
    const profile = newProfile(current, name, profileId(), new Date().toISOString());
    shell.setProfileName("");
    void shell.commitConfig(
      withProfileSaved(current, profile),
      isEn ? `Saved desktop profile "${name}"` : `已保存桌面方案「${name}」（同步至托盘右键快捷切换）`,
    );
  };
  const applyProfile = async (id: string) => {
    try {
      const next = await CommandClient.applyWallpaperProfile(id);
      shell.storeConfig(next);
      void shell.refreshEngineStatus(true);
      const name = next?.profiles?.find((p) => p.id === id)?.name ?? "";
      shell.showToast(isEn ? `Switched to profile "${name}"` : `已一键切换桌面方案「${name}」`);
    } catch (error) {
      shell.toastError(error);
    }
  };
  const removeProfile = (id: string) =>
    void shell.commitConfig(withProfileRemoved(shell.configRef.current, id), isEn ? "Profile deleted" : "已删除桌面方案预设");

  return (
    <div className="monitors-view">
      <section className="panel monitor-map-panel" aria-label={isEn ? "Displays" : "显示器"}>
        <div className="monitor-map-scroll">
          <div className="monitor-map" style={{ width: map.width, height: map.height }}>
            {map.boxes.map(({ monitor, left, top, width, height }) => {
              const entry = statusOf(status, monitor.id);
              const item = monitorWallpaper(config, status, monitor.id);
              const hdr = monitor.hdrSupported || entry?.hdrSupported;
              const isSelected = monitor.id === selectedMonitorId;
              return (
                <button
                  key={monitor.id}
                  type="button"
                  className={`monitor-box${isSelected ? " selected" : ""}`}
                  aria-pressed={isSelected}
                  style={{ left, top, width, height }}
                  title={monitor.name}
                  onClick={() => shell.setSelectedMonitorId(monitor.id)}
                >
                  {item ? <WallpaperThumb item={item} imageClass="monitor-box-bg" hideFallback /> : null}
                  <span className="monitor-box-content">
                    <span className="monitor-box-name">{monitor.name}</span>
                    <span className="monitor-box-badges">
                      {monitor.primary ? <span className="monitor-badge">{zh.primaryTag}</span> : null}
                      {hdr ? <span className="monitor-badge hdr">{entry?.hdrActive ? zh.hdrActive : zh.hdrSupported}</span> : null}
                    </span>
                    <span className="monitor-box-line">
                      {`${monitor.w}×${monitor.h} · ${monitor.refreshHz}Hz · ${entry?.state || "就绪"}`}
                    </span>
                  </span>
                </button>
              );
            })}
          </div>
        </div>
      </section>

      <div className="layout-grid" role="group" aria-label={zh.layoutTitle}>
        {LAYOUTS.map((mode) => {
          const [title, desc] = LAYOUT_CARDS[mode];
          const active = config.layout === mode;
          return (
            <button
              key={mode}
              type="button"
              className={`layout-card${active ? " active" : ""}`}
              aria-pressed={active}
              onClick={() => changeLayout(mode)}
            >
              <span className="layout-card-title">{title}</span>
              <span className="layout-card-desc">{desc}</span>
            </button>
          );
        })}
      </div>

      <section className="panel profiles-panel" aria-labelledby="profiles-title">
        <h2 id="profiles-title" className="monitors-panel-title">
          {isEn ? "Desktop Profiles (One-Click Switch)" : "整套桌面方案预设（一键切换 / 托盘直达）"}
        </h2>
        <p className="muted monitors-panel-desc">
          {isEn
            ? "Save multi-monitor assignments, taskbar style, audio & desktop icon state as named presets."
            : "将当前各屏壁纸、声音状态、任务栏配色与隐藏图标打包保存为方案，支持托盘右键一键切换（如：办公护眼 / 游戏沉浸 / 投屏纯净）。"}
        </p>
        <div className="profile-create-row">
          <input
            className="input"
            placeholder={isEn ? "Preset name (e.g. Work Focus, Gaming)" : "输入方案名称（如：办公护眼、游戏沉浸、投屏纯净）"}
            aria-label={isEn ? "Preset name (e.g. Work Focus, Gaming)" : "输入方案名称（如：办公护眼、游戏沉浸、投屏纯净）"}
            value={shell.profileName}
            onChange={(e) => shell.setProfileName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") saveProfile();
            }}
          />
          <button type="button" className="btn primary" onClick={saveProfile}>
            <Save size={14} aria-hidden="true" />
            {isEn ? "Save Current Setup" : "保存当前桌面为方案"}
          </button>
        </div>
        {config.profiles.length > 0 ? (
          <div className="profile-grid">
            {config.profiles.map((p) => {
              const active = p.id === config.activeProfileId;
              const n = p.assignments.length;
              const audio = p.audio ? (isEn ? "Audio On" : "有声") : isEn ? "Muted" : "静音";
              const icons = p.hideDesktopIcons ? (isEn ? "Icons Hidden" : "隐藏图标") : isEn ? "Icons Shown" : "显示图标";
              return (
                <div key={p.id} className={`profile-card${active ? " active" : ""}`}>
                  <button type="button" className="profile-main" onClick={() => void applyProfile(p.id)}>
                    <span className="profile-name-row">
                      <span className="profile-name">{p.name}</span>
                      {active ? <span className="profile-active">{isEn ? "Active" : "当前"}</span> : null}
                    </span>
                    <span className="profile-summary">
                      {isEn ? `${n} screen(s) · ${audio} · ${icons}` : `${n} 屏 · ${audio} · ${icons}`}
                    </span>
                  </button>
                  <IconButton label={isEn ? "Delete profile" : "删除方案"} className="danger" onClick={() => removeProfile(p.id)}>
                    <Trash2 size={14} />
                  </IconButton>
                </div>
              );
            })}
          </div>
        ) : null}
      </section>

      <section className="panel assignment-panel" aria-labelledby="assignment-title">
        <h2 id="assignment-title" className="monitors-panel-title">
          {perMonitor ? `当前选中屏幕：${selected?.name ?? "主显示器"}` : "当前壁纸与缩放设置"}
        </h2>
        <div className="assignment-fields">
          <label className="field">
            <span className="field-label">{zh.assignedWallpaper}</span>
            <select className="select" value={current?.wallpaperId ?? ""} onChange={(e) => chooseWallpaper(e.target.value)}>
              <option value="">请选择壁纸</option>
              {config.wallpapers.map((w) => (
                <option key={w.id} value={w.id}>
                  {`${w.title}（${resolutionLabel(w.width, w.height)}）`}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">{zh.fitLabel}</span>
            <select className="select" value={current?.fit ?? "cover"} onChange={(e) => changeFit(e.target.value as FitMode)}>
              {FITS.map((f) => (
                <option key={f} value={f}>
                  {fits[f]}
                </option>
              ))}
            </select>
          </label>
        </div>
      </section>
    </div>
  );
}
