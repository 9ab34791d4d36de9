// The notice the main window shows once after start when a newer version is
// out: one check 1.5 s after the window mounts, one retry 12 s after a failure.
import { ShieldCheck, X } from "lucide-react";
import { useEffect, useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { useLocale } from "../../locale";
import type { UpdateCheckResult } from "../../model/types";
import { autoCheckEnabled, publishUpdateCheck, skipVersion, skippedVersion, storedChannel } from "./updates";
import "./updates.css";

export const FIRST_CHECK_MS = 1500;
export const RETRY_MS = 12000;

// once per page life, however often the window mounts
let startupCheckRan = false;

/** Lets a test start a fresh page life. */
export function resetStartupCheck(): void {
  startupCheckRan = false;
}

function wallpaperMode(): boolean {
  return new URLSearchParams(window.location.search).get("mode") === "wallpaper";
}

export function UpdateToast({ onOpenAbout }: { onOpenAbout: () => void }) {
  const { locale } = useLocale();
  const isEn = locale === "en";
  const [notice, setNotice] = useState<UpdateCheckResult | null>(null);

  useEffect(() => {
    if (startupCheckRan) return;
    startupCheckRan = true;
    if (wallpaperMode() || !autoCheckEnabled()) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (retry: boolean) => {
      try {
        const result = await CommandClient.checkForUpdate(storedChannel());
        if (!live) return;
        publishUpdateCheck(result);
        if (result?.hasUpdate && result.latestVersion !== skippedVersion()) setNotice(result);
      } catch {
        if (live && !retry) timer = setTimeout(() => void attempt(true), RETRY_MS);
      }
    };
    timer = setTimeout(() => void attempt(false), FIRST_CHECK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  if (!notice) return null;
  return (
    <div className="kr-update-toast" role="status">
      <div className="kr-update-toast-head">
        <strong>
          {isEn ? `Korvendal v${notice.latestVersion} is out` : `Korvendal v${notice.latestVersion} 已发布`}
        </strong>
        <button
          type="button"
          className="icon-btn"
          aria-label={isEn ? "Close" : "关闭更新提示"}
          title={isEn ? "Close" : "关闭更新提示"}
          onClick={() => setNotice(null)}
        >
          <X size={14} />
        </button>
      </div>
      <p className="muted">{isEn ? `Current v${notice.currentVersion}` : `当前版本 v${notice.currentVersion}`}</p>
      <div className="kr-update-toast-actions">
        <button
          type="button"
          className="btn primary small"
          onClick={() => {
            onOpenAbout();
            setNotice(null);
          }}
        >
          <ShieldCheck size={14} aria-hidden="true" />
          {isEn ? "Verify & Update" : "前往校验升级"}
        </button>
        <button
          type="button"
          className="btn small"
          onClick={() => {
            skipVersion(notice.latestVersion);
            setNotice(null);
          }}
        >
          {isEn ? "Skip" : "跳过此版"}
        </button>
      </div>
    </div>
  );
}
