// Which monitor an apply goes to, in the per-monitor layout with several monitors.
import { Monitor, MonitorSmartphone } from "lucide-react";
import type { MonitorInfo, WallpaperItem } from "../../model/types";
import { Modal, ModalHeader } from "../../ui/Modal";

export interface MonitorPickDialogProps {
  item: WallpaperItem;
  monitors: MonitorInfo[];
  onPick: (monitorId: string) => void;
  onClose: () => void;
}

export function MonitorPickDialog({ item, monitors, onPick, onClose }: MonitorPickDialogProps) {
  return (
    <Modal labelledBy="monitor-pick-title" onClose={onClose} className="monitor-pick">
      <ModalHeader
        id="monitor-pick-title"
        icon={<MonitorSmartphone size={17} aria-hidden="true" />}
        title="选择要应用的显示器"
        closeLabel="关闭"
        onClose={onClose}
      />
      <div className="modal-body">
        <p className="muted">将「{item.title}」设为以下屏幕的壁纸：</p>
        <div className="monitor-pick-list">
          <button type="button" className="btn primary" onClick={() => onPick("*")}>
            全部显示器
          </button>
          {monitors.map((m) => (
            <button key={m.id} type="button" className="btn" onClick={() => onPick(m.id)}>
              <Monitor size={15} />
              {`${m.name}（${m.w}×${m.h}）`}
            </button>
          ))}
        </div>
      </div>
    </Modal>
  );
}
