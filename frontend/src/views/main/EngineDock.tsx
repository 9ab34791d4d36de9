// The engine dock under the navigation: state, rule and pause pills, and the
// engine's buttons. Its labels are Chinese in both languages.
import { Eye, EyeOff, Pause, Play, Shuffle, SkipForward, Timer } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { stringsFor } from "../../locale";
import { PAUSE_FOR_MINUTES, dockState, fill, pauseDurationLabel, resumePillText } from "./flows";
import type { MainShell } from "./shell";

const zhStatus = stringsFor("zh").status;

export function EngineDock({ shell }: { shell: MainShell }) {
  const { status, locale, t } = shell;
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const state = dockState(status);
  const resume =
    status?.paused && typeof status.pausedUntilMs === "number" ? resumePillText(status.pausedUntilMs, new Date(), locale) : null;

  useEffect(() => {
    if (!menuOpen) return;
    menuRef.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setMenuOpen(false);
        toggleRef.current?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [menuOpen]);

  const guarded = async (action: () => Promise<void>) => {
    try {
      await action();
    } catch (error) {
      shell.toastError(error);
    }
  };

  const main = () =>
    guarded(async () => {
      if (!status) {
        await CommandClient.ensureEngine();
        void shell.refreshEngineStatus(false);
        shell.showToast("动态壁纸已启动");
        return;
      }
      const paused = await CommandClient.enginePause(!status.paused, null);
      const current = shell.statusRef.current ?? status;
      shell.setStatus({ ...current, paused });
      shell.showToast(paused ? "已暂停动态壁纸" : "已恢复播放");
    });

  const pauseFor = (minutes: number) =>
    guarded(async () => {
      setMenuOpen(false);
      if (!shell.statusRef.current) await CommandClient.ensureEngine();
      await CommandClient.enginePause(true, minutes);
      void shell.refreshEngineStatus(true);
      shell.showToast(fill(t.status.pauseForToast, { n: pauseDurationLabel(minutes, locale) }));
    });

  const toggleIcons = () =>
    guarded(async () => {
      const hidden = await CommandClient.toggleDesktopIcons();
      const current = shell.statusRef.current;
      if (current) shell.setStatus({ ...current, iconsHidden: hidden });
      const config = shell.configRef.current;
      shell.storeConfig({ ...config, settings: { ...config.settings, hideDesktopIcons: hidden } });
      shell.showToast(hidden ? "已隐藏桌面图标" : "已显示桌面图标");
    });

  const stateText = state === "paused" ? zhStatus.paused : state === "running" ? zhStatus.running : zhStatus.standby;
  const iconsHidden = !!status?.iconsHidden;

  return (
    <section className="engine-dock" aria-label={t.brand.shortName}>
      <div className="dock-inner">
      <div className="dock-status" role="status">
        <span className={`dock-dot ${state}`} aria-hidden="true" />
        <span>{stateText}</span>
      </div>
      {status?.activeRule ? (
        <span className="pill dock-pill" title={status.activeRule}>
          {status.activeRule}
        </span>
      ) : null}
      {resume !== null ? <span className="pill dock-pill">{resume}</span> : null}
      {status?.policyNote ? <span className="pill dock-pill policy-note">{status.policyNote}</span> : null}
      <div className="dock-buttons">
        <button type="button" className="btn primary dock-main" onClick={main}>
          {state === "running" ? <Pause size={15} /> : <Play size={15} />}
          {state === "stopped" ? "启动" : state === "paused" ? zhStatus.resumeAction : zhStatus.pauseAction}
        </button>
        <button
          ref={toggleRef}
          type="button"
          className={`icon-btn${menuOpen ? " on" : ""}`}
          title={t.status.pauseForAction}
          aria-label={t.status.pauseForAction}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          <Timer size={15} />
        </button>
        <button
          type="button"
          className="icon-btn"
          title={zhStatus.nextAction}
          aria-label={zhStatus.nextAction}
          onClick={() => void shell.nextWallpaper()}
        >
          <SkipForward size={15} />
        </button>
        <button
          type="button"
          className="icon-btn"
          title={zhStatus.randomAction}
          aria-label={zhStatus.randomAction}
          onClick={() => void shell.randomWallpaper()}
        >
          <Shuffle size={15} />
        </button>
      </div>
      {menuOpen ? (
        <div ref={menuRef} className="pause-menu" role="menu" aria-label={t.status.pauseForAction}>
          <div className="pause-menu-title">{t.status.pauseForAction}</div>
          <div className="pause-menu-grid">
            {PAUSE_FOR_MINUTES.map((m) => (
              <button key={m} type="button" role="menuitem" className="btn small" onClick={() => pauseFor(m)}>
                {pauseDurationLabel(m, locale)}
              </button>
            ))}
          </div>
        </div>
      ) : null}
      {shell.isWindows ? (
        <button type="button" className={`btn wide dock-icons${iconsHidden ? " on" : ""}`} onClick={toggleIcons}>
          {iconsHidden ? <Eye size={15} /> : <EyeOff size={15} />}
          {iconsHidden ? zhStatus.showIconsAction : zhStatus.hideIconsAction}
        </button>
      ) : null}
      </div>
    </section>
  );
}
