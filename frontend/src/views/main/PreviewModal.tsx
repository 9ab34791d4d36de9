// The preview: one wallpaper large, with its adjustments, a snapshot, the
// lock screen (Windows) and the apply button. Its labels are Chinese in both
// languages.
import { Camera, Check, Lock, Play, SlidersHorizontal, X } from "lucide-react";
import { useRef } from "react";
import { kindLabels } from "../../locale";
import type { WallpaperItem } from "../../model/types";
import { captureStageSnapshot } from "../../render/previews";
import { WallpaperStage } from "../../render/WallpaperStage";
import { resolutionLabel } from "../../ui/format";
import { Modal } from "../../ui/Modal";
import { saveSnapshot } from "../library/flows";
import type { MainShell } from "./shell";

export function PreviewModal({ shell, item, onClose }: { shell: MainShell; item: WallpaperItem; onClose: () => void }) {
  const stageBox = useRef<HTMLDivElement>(null);
  const settings = shell.config.settings;
  const titleId = `preview-title-${item.id}`;

  return (
    <Modal labelledBy={titleId} onClose={onClose} backdropClass="preview-backdrop" className="preview-card">
      <div className="preview-stage" ref={stageBox}>
        <WallpaperStage
          item={item}
          spectrum={shell.spectrum}
          sysStats={shell.sysStats}
          mediaInfo={shell.mediaInfo}
          muted={!settings.audio}
          volume={settings.volume}
          transitionStyle={settings.transitionStyle}
          transitionDurationMs={settings.transitionDurationMs}
          mouseParallax={settings.mouseParallax}
          audioReactive={settings.audioReactive}
        />
      </div>
      <div className="preview-bar">
        <div className="preview-title">
          <strong id={titleId} title={item.title}>
            {item.title}
          </strong>
          <span className="pill">{resolutionLabel(item.width, item.height)}</span>
          <span className="pill">{kindLabels(shell.locale)[item.kind]}</span>
        </div>
        <div className="preview-actions">
          <button type="button" className="btn" onClick={() => shell.openAdjustments(item)}>
            <SlidersHorizontal size={15} />
            调色倍速
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => void saveSnapshot(shell, item, captureStageSnapshot(stageBox.current))}
          >
            <Camera size={15} />
            保存快照
          </button>
          {shell.isWindows ? (
            <button
              type="button"
              className="btn"
              disabled={shell.busy}
              onClick={() => void shell.syncLockScreen(item.id, captureStageSnapshot(stageBox.current, 1920) ?? null)}
            >
              <Lock size={15} />
              设为锁屏
            </button>
          ) : null}
          <button
            type="button"
            className="btn primary"
            onClick={() => {
              onClose();
              shell.requestApply(item);
            }}
          >
            {shell.configRef.current.assignments.some((a) => a.wallpaperId === item.id) ? (
              <Check size={15} />
            ) : (
              <Play size={15} />
            )}
            设为桌面壁纸
          </button>
          <button type="button" className="btn" onClick={onClose}>
            <X size={15} />
            关闭
          </button>
        </div>
      </div>
    </Modal>
  );
}
