// The privacy policy and the end-user agreement, above every other layer.
import { ExternalLink, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { useLocale } from "../../locale";
import { Modal, ModalHeader } from "../../ui/Modal";
import { PRIVACY_PAGE_URL, TERMS_PAGE_URL, privacyText } from "./legal";
import "./dialogs.css";

export interface LegalDialogProps {
  open: boolean;
  onClose: () => void;
  eulaText: string;
  initialTab?: "privacy" | "eula";
}

export function LegalDialog({ open, onClose, eulaText, initialTab = "privacy" }: LegalDialogProps) {
  const { locale } = useLocale();
  const isEn = locale === "en";
  const [tab, setTab] = useState(initialTab);

  useEffect(() => {
    if (open) setTab(initialTab);
  }, [open, initialTab]);

  if (!open) return null;
  const text = tab === "privacy" ? privacyText(locale) : eulaText || "Korvendal EULA";
  return (
    <Modal labelledBy="legal-title" onClose={onClose} backdropClass="legal-backdrop" className="modal-legal">
      <ModalHeader
        id="legal-title"
        icon={<ShieldCheck size={17} aria-hidden="true" />}
        title={isEn ? "Privacy Policy & End-User License Agreement" : "隐私政策与用户许可协议"}
        closeLabel={isEn ? "Close" : "关闭法务协议弹窗"}
        onClose={onClose}
      />
      <div className="legal-tabs">
        <button type="button" className={`btn small${tab === "privacy" ? " primary" : ""}`} aria-pressed={tab === "privacy"} onClick={() => setTab("privacy")}>
          {isEn ? "Privacy Policy" : "隐私政策 (PIPL)"}
        </button>
        <button type="button" className={`btn small${tab === "eula" ? " primary" : ""}`} aria-pressed={tab === "eula"} onClick={() => setTab("eula")}>
          {isEn ? "EULA" : "用户许可协议"}
        </button>
        <button
          type="button"
          className="btn small ghost legal-web"
          onClick={() => CommandClient.openExternalUrl(tab === "privacy" ? PRIVACY_PAGE_URL : TERMS_PAGE_URL).catch(() => undefined)}
        >
          {isEn ? "Web Full Version ↗" : "网页完整版 ↗"}
          <ExternalLink size={13} aria-hidden="true" />
        </button>
      </div>
      <div className="modal-body">
        <pre className="legal-text" tabIndex={0}>
          {text}
        </pre>
      </div>
    </Modal>
  );
}
