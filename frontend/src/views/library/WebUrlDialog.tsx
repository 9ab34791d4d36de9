// Adding a web page as a wallpaper. The native side checks the address.
import { Link } from "lucide-react";
import { useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { Modal, ModalHeader } from "../../ui/Modal";
import type { MainShell } from "../main/shell";

export function WebUrlDialog({ shell, onClose }: { shell: MainShell; onClose: () => void }) {
  const { isEn, busy } = shell;
  const [url, setUrl] = useState("");
  const [title, setTitle] = useState("");

  const submit = async () => {
    const address = url.trim();
    if (!address || shell.busy) return;
    shell.setBusy(true);
    try {
      const config = await CommandClient.importWebUrl(address, title.trim() || null);
      shell.storeConfig(config);
      setUrl("");
      setTitle("");
      onClose();
      shell.showToast(isEn ? "Web URL wallpaper added" : "已导入网页链接壁纸");
    } catch (error) {
      shell.toastError(error);
    } finally {
      shell.setBusy(false);
    }
  };

  return (
    <Modal labelledBy="weburl-title" onClose={onClose} className="modal-weburl">
      <ModalHeader
        id="weburl-title"
        icon={<Link size={17} aria-hidden="true" />}
        title={isEn ? "Import Web URL Wallpaper" : "直接导入网页链接作为动态壁纸"}
        closeLabel={isEn ? "Close" : "关闭"}
        onClose={onClose}
      />
      <div className="modal-body form-stack">
        <p className="muted">
          {isEn
            ? "Enter any interactive HTTPS visualization, ShaderToy embed, clock or ambient web page (runs safely in a sandboxed iframe)."
            : "输入任意支持 HTTPS 的交互视觉、动态时钟或艺术网页链接（运行在隔离沙箱中，无法访问本地系统权限）。"}
        </p>
        <label className="field">
          <span className="field-label">{isEn ? "Web Page URL" : "网页链接（https://...）"}</span>
          <input
            type="url"
            className="input"
            data-autofocus
            placeholder="https://example.com/clock"
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
        </label>
        <label className="field">
          <span className="field-label">{isEn ? "Title (Optional)" : "壁纸标题（选填）"}</span>
          <input
            className="input"
            placeholder={isEn ? "e.g. Ambient Matrix Clock" : "例如：极简实时时钟网页"}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void submit();
            }}
          />
        </label>
      </div>
      <div className="modal-foot">
        <button type="button" className="btn" onClick={onClose}>
          取消
        </button>
        <button type="button" className="btn primary" disabled={busy || !url.trim()} onClick={() => void submit()}>
          {isEn ? "Import Web Wallpaper" : "添加到壁纸库"}
        </button>
      </div>
    </Modal>
  );
}
