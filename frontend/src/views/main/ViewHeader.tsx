// The workspace header: the view's title and the window's actions.
import { Globe, Leaf, Link, Moon, PackageOpen, RefreshCw, Shield, Shuffle, Sun, Upload, User } from "lucide-react";
import { nextTheme, resolveTheme } from "../../ui/theme";
import { importMediaByDialog, importPackageByDialog } from "../library/flows";
import type { MainShell } from "./shell";

export function ViewHeader({ shell }: { shell: MainShell }) {
  const { t, isEn, view, busy } = shell;
  const resolved = resolveTheme(shell.themeChoice);
  const themeName =
    resolved === "light" ? t.settings.themeLight : resolved === "eyecare" ? t.settings.themeEyecare : t.settings.themeDark;
  const ThemeIcon = resolved === "light" ? Sun : resolved === "eyecare" ? Leaf : Moon;
  const signedIn = shell.account.loggedIn;
  const accountLabel = signedIn
    ? `${shell.account.name} · ${isEn ? "Feedback" : "反馈"}`
    : isEn
      ? "Sign In / Feedback"
      : "登录 / 反馈";

  return (
    <header className="view-header">
      <h1>{t.nav[view]}</h1>
      <div className="header-actions">
        {view === "library" ? (
          <>
            <button type="button" className="btn" disabled={busy} onClick={() => void shell.randomWallpaper()}>
              <Shuffle size={15} />
              {t.status.randomAction}
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => void importPackageByDialog(shell)}>
              <PackageOpen size={15} />
              {t.library.importPackage}
            </button>
            <button type="button" className="btn" disabled={busy} onClick={shell.openWebUrl}>
              <Link size={15} />
              {isEn ? "Web URL" : "导入网页链接"}
            </button>
            <button type="button" className="btn primary" disabled={busy} onClick={() => void importMediaByDialog(shell)}>
              <Upload size={15} />
              {t.library.importMedia}
            </button>
          </>
        ) : null}
        {view === "monitors" ? (
          <button type="button" className="btn" onClick={() => void shell.loadAppState()}>
            <RefreshCw size={15} />
            {isEn ? "Refresh Displays" : "刷新屏幕"}
          </button>
        ) : null}
        <button
          type="button"
          className="btn"
          title={t.settings.themeQuickTooltip}
          aria-label={t.settings.themeQuickTooltip}
          onClick={() => shell.changeTheme(nextTheme(shell.themeChoice), true)}
        >
          <ThemeIcon size={15} />
          <span className="header-label">{themeName}</span>
        </button>
        <button
          type="button"
          className="btn"
          aria-label="Toggle language"
          onClick={() => shell.setLocale(isEn ? "zh" : "en")}
        >
          <Globe size={15} />
          {isEn ? "中文" : "EN"}
        </button>
        <button
          type="button"
          className="btn"
          aria-label={isEn ? "Open Privacy & Terms" : "打开隐私政策与许可协议"}
          title={isEn ? "Privacy & Terms" : "隐私与协议"}
          onClick={() => shell.openLegal("privacy")}
        >
          <Shield size={15} />
          <span className="header-label">{isEn ? "Privacy & Terms" : "隐私与协议"}</span>
        </button>
        <button
          type="button"
          className="btn account-btn"
          aria-label={isEn ? "Open Account & Feedback" : "打开账号与意见反馈中心"}
          title={accountLabel}
          onClick={shell.openAccount}
        >
          <User size={15} />
          <span className="header-label">{accountLabel}</span>
          {shell.unreadCount > 0 ? <span className="unread-badge">{shell.unreadCount}</span> : null}
        </button>
      </div>
    </header>
  );
}
