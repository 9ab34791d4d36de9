// Sharing a wallpaper with a phone on the same network: the share address as a
// QR code, its file facts, copy and stop.
import { Copy, Smartphone } from "lucide-react";
import { useMemo } from "react";
import { CommandClient } from "../../bridge/commands";
import type { LanPushInfo } from "../../model/types";
import { qrSvgDataUrl } from "../../render/qr";
import { formatBytes } from "../../ui/format";
import { Modal, ModalHeader } from "../../ui/Modal";
import type { MainShell } from "../main/shell";

export function lanQrImage(shareUrl: string): string {
  try {
    return qrSvgDataUrl(shareUrl, 3);
  } catch {
    return "";
  }
}

export function LanShareDialog({
  shell,
  info,
  title,
  onClose,
}: {
  shell: MainShell;
  info: LanPushInfo;
  title: string;
  onClose: () => void;
}) {
  const { isEn } = shell;
  const qr = useMemo(() => lanQrImage(info.shareUrl), [info.shareUrl]);
  const stop = () => {
    onClose();
    CommandClient.stopLanPush().catch(() => undefined);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(info.shareUrl);
    } catch {
      // the address stays selectable on screen
    }
    shell.showToast(isEn ? "LAN link copied" : "已复制局域网下载链接");
  };
  return (
    <Modal labelledBy="lan-title" onClose={stop} className="modal-lan">
      <ModalHeader
        id="lan-title"
        icon={<Smartphone size={17} aria-hidden="true" />}
        title={isEn ? "Send Wallpaper to Phone (LAN)" : "局域网扫码推送壁纸到手机"}
        closeLabel={isEn ? "Close" : "关闭"}
        onClose={stop}
      />
      <div className="modal-body">
        <p className="muted">
          {isEn
            ? "Ensure your phone and PC are on the same Wi-Fi, then scan with camera or Korvendal Mobile."
            : "请保持手机与电脑连接同一 Wi-Fi，使用手机相机或浏览器扫码即可免数据线高速直传保存："}
        </p>
        <div className="lan-panel">
          <div className="lan-qr">{qr ? <img src={qr} width={204} height={204} alt="LAN Push QR Code" /> : null}</div>
          <strong className="lan-title">{info.title || title}</strong>
          <code className="lan-url">{info.shareUrl}</code>
          <span className="muted">{`${info.fileName} · ${formatBytes(info.fileSize)}（15 分钟后自动关闭）`}</span>
        </div>
      </div>
      <div className="modal-foot">
        <button type="button" className="btn" onClick={() => void copy()}>
          <Copy size={15} />
          {isEn ? "Copy Link" : "复制链接"}
        </button>
        <button type="button" className="btn danger" onClick={stop}>
          {isEn ? "Stop & Close" : "停止传输并关闭"}
        </button>
      </div>
    </Modal>
  );
}
