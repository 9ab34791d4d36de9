// The update panel of the settings: the channel, a manual check, the found
// release with its verified install, and the start-up check preference.
import { CheckCircle2, ExternalLink, RefreshCw, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { CommandClient, errorText } from "../../bridge/commands";
import { onUpdateProgress } from "../../bridge/shell";
import { useLocale } from "../../locale";
import type { UpdateCheckResult, UpdateDownloadProgress, VerifiedDownload } from "../../model/types";
import {
  autoCheckEnabled,
  lastUpdateCheck,
  onUpdateCheck,
  openLink,
  publishUpdateCheck,
  setAutoCheck,
  setStoredChannel,
  sizeText,
  storedChannel,
  type UpdateChannel,
} from "./updates";
import "./updates.css";

export function UpdateCard({ currentVersion }: { currentVersion: string }) {
  const { locale } = useLocale();
  const isEn = locale === "en";
  const tr = (zh: string, en: string) => (isEn ? en : zh);
  const [checking, setChecking] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<UpdateDownloadProgress | null>(null);
  const [error, setError] = useState("");
  const [verified, setVerified] = useState<VerifiedDownload | null>(null);
  const [result, setResult] = useState<UpdateCheckResult | null>(lastUpdateCheck);
  const [autoCheck, setAutoCheckState] = useState(autoCheckEnabled);
  const [channel, setChannel] = useState<UpdateChannel>(storedChannel);
  const [notesOpen, setNotesOpen] = useState(false);

  useEffect(() => onUpdateCheck(setResult), []);

  const check = async () => {
    setChecking(true);
    setError("");
    setVerified(null);
    try {
      publishUpdateCheck(await CommandClient.checkForUpdate(channel));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    if (!result?.assetUrl || !result.assetName) return;
    setDownloading(true);
    setProgress(null);
    setError("");
    const stop = onUpdateProgress(setProgress);
    try {
      setVerified(
        await CommandClient.downloadAndVerifyUpdate(
          result.assetUrl,
          result.assetSha256 ?? "",
          result.assetName,
          true,
          result.signedManifest,
        ),
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      stop();
      setDownloading(false);
      setProgress(null);
    }
  };

  const size = sizeText(result?.assetSize);
  const sizeLabel = size ? (isEn ? ` (${size})` : `（${size}）`) : "";
  const published = result?.publishedAt ? result.publishedAt.slice(0, 10) : "";
  const percent = progress && progress.bytesTotal > 0 ? Math.min(100, Math.round((progress.bytesDone / progress.bytesTotal) * 100)) : null;

  return (
    <section className="panel kr-update-card" aria-labelledby="update-card-title">
      <div className="kr-update-head">
        <div className="kr-update-titles">
          <h3 id="update-card-title" className="settings-title">
            {tr("软件更新与完整性校验", "Software Updates")}
          </h3>
          <p className="muted">
            {tr(`当前版本 v${currentVersion}`, `Current version v${currentVersion}`)}
            {" · "}
            {channel === "beta" ? tr("Beta 灰度通道", "Beta Channel") : tr("正式稳定通道", "Stable Channel")}
          </p>
        </div>
        <div className="kr-update-actions">
          <select
            className="select"
            aria-label={tr("更新通道", "Release channel")}
            value={channel}
            onChange={(e) => {
              const next = e.target.value === "beta" ? "beta" : "stable";
              setChannel(next);
              setStoredChannel(next);
            }}
          >
            <option value="stable">{tr("正式稳定版", "Stable")}</option>
            <option value="beta">{tr("Beta 灰度版", "Beta (Early)")}</option>
          </select>
          <button type="button" className="btn" disabled={checking} onClick={() => void check()}>
            <RefreshCw size={14} aria-hidden="true" className={checking ? "kr-spin" : undefined} />
            {checking ? tr("正在检查…", "Checking...") : tr("检查更新", "Check for Updates")}
          </button>
        </div>
      </div>
      {error ? (
        <p className="kr-update-msg is-error" role="alert">
          {error}
        </p>
      ) : null}
      {result && !result.hasUpdate ? (
        <p className="kr-update-msg">
          {tr(`已经是最新版本 v${result.currentVersion}`, `You are up to date (v${result.currentVersion}).`)}
        </p>
      ) : null}
      {result?.hasUpdate ? (
        <div className="kr-update-new">
          <strong>{tr(`发现新版本 v${result.latestVersion}`, `New Version Available: v${result.latestVersion}`)}</strong>
          {published ? (
            <p className="muted kr-update-facts">
              {tr(`发布于 ${published}`, `Published ${published}`)}
              {result.signatureVerified ? tr(" · Ed25519 官方签名已验真", " · Ed25519 Signed") : ""}
              {result.assetSha256 ? ` · SHA-256: ${result.assetSha256.slice(0, 14)}…` : ""}
            </p>
          ) : null}
          <div className="kr-update-buttons">
            {result.assetUrl ? (
              <button type="button" className="btn primary" disabled={downloading} onClick={() => void install()}>
                <ShieldCheck size={14} aria-hidden="true" />
                {downloading
                  ? tr("正在下载并校验 SHA-256…", "Downloading & Verifying SHA-256...")
                  : tr("安全校验并安装", "Verify & Install") + sizeLabel}
              </button>
            ) : null}
            <button type="button" className="btn" onClick={() => void openLink(result.releaseUrl, CommandClient.openExternalUrl)}>
              <ExternalLink size={14} aria-hidden="true" />
              {tr("打开发布页面", "Release Page")}
            </button>
            {result.notes ? (
              <button type="button" className="btn ghost" aria-expanded={notesOpen} onClick={() => setNotesOpen((o) => !o)}>
                {notesOpen ? tr("收起更新说明", "Hide Notes") : tr("查看更新说明", "Release Notes")}
              </button>
            ) : null}
          </div>
          {downloading && progress ? (
            <div
              className="progress-strip"
              role="progressbar"
              aria-label={tr("下载进度", "Download progress")}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent ?? undefined}
            >
              <span style={{ width: `${percent ?? 0}%` }} />
              <em>
                {percent !== null
                  ? `${percent}% · ${sizeText(progress.bytesDone) || "0.0 MB"} / ${sizeText(progress.bytesTotal)}`
                  : sizeText(progress.bytesDone) || "0.0 MB"}
              </em>
            </div>
          ) : null}
          {notesOpen && result.notes ? <pre className="kr-update-notes">{result.notes}</pre> : null}
        </div>
      ) : null}
      {verified ? (
        <p className="kr-update-msg is-ok">
          <CheckCircle2 size={14} aria-hidden="true" />
          {tr(
            `SHA-256 校验通过（${verified.sha256.slice(0, 12)}…），已为您启动安装程序：${verified.fileName}`,
            `SHA-256 verified (${verified.sha256.slice(0, 12)}…) — installer launched from ${verified.fileName}`,
          )}
        </p>
      ) : null}
      <p className="muted kr-update-note">
        {tr(
          "安装程序运行前会先与官方发布的 SHA-256 摘要逐字节比对；升级会保留您的壁纸库与排期方案。",
          "Installer integrity is verified against official SHA256SUMS.txt before execution; your library and schedules are preserved.",
        )}
      </p>
      <label className="kr-update-auto">
        <input
          type="checkbox"
          checked={autoCheck}
          onChange={(e) => {
            setAutoCheckState(e.target.checked);
            setAutoCheck(e.target.checked);
          }}
        />
        {tr("启动时自动检查更新", "Automatically check for updates at startup")}
      </label>
    </section>
  );
}
