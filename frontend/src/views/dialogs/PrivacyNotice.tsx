// The banner at the top of every view until the user acknowledges it.
import { ShieldCheck } from "lucide-react";
import { useState } from "react";
import { useLocale } from "../../locale";
import { writeStored } from "../../ui/storage";
import { PRIVACY_ACK_KEY } from "./legal";
import "./dialogs.css";

function acknowledged(): boolean {
  try {
    return window.localStorage.getItem(PRIVACY_ACK_KEY) === "1";
  } catch {
    // unreadable storage: the banner stays hidden
    return true;
  }
}

export function PrivacyNotice({ onOpenLegal }: { onOpenLegal: () => void }) {
  const { locale } = useLocale();
  const isEn = locale === "en";
  const [hidden, setHidden] = useState(acknowledged);
  if (hidden) return null;
  return (
    <section className="privacy-notice" role="region" aria-label={isEn ? "Privacy notice" : "隐私与联网提示"}>
      <ShieldCheck size={17} aria-hidden="true" />
      <p>
        {isEn
          ? "Korvendal is local first and never uploads your wallpapers. It uses the network only for update checks, the online catalog, and the account and feedback services after you sign in."
          : "Korvendal 坚持本地优先，绝不上传您的壁纸。仅在检查更新、浏览云端精选，以及登录后使用账号与意见反馈服务时联网。"}
      </p>
      <div className="privacy-actions">
        <button type="button" className="btn small" onClick={onOpenLegal}>
          {isEn ? "Privacy & Terms" : "查看隐私政策与协议"}
        </button>
        <button
          type="button"
          className="btn small primary"
          onClick={() => {
            writeStored(PRIVACY_ACK_KEY, "1");
            setHidden(true);
          }}
        >
          {isEn ? "Got it" : "已知悉"}
        </button>
      </div>
    </section>
  );
}

