// Per-wallpaper colour grade, framing, speed and sound, with presets and a
// live preview. Nothing is saved until "保存并生效".
import { FlipHorizontal2, FlipVertical2 } from "lucide-react";
import { useState } from "react";
import { stringsFor, type Locale } from "../../locale";
import type { SystemStats, WallpaperAdjustments, WallpaperItem } from "../../model/types";
import { WallpaperStage } from "../../render/WallpaperStage";
import { Modal, ModalHeader } from "../../ui/Modal";
import type { LiveSpectrumRecord } from "../main/flows";
import {
  PRESETS,
  SLIDERS,
  formatSliderValue,
  resetAdjustments,
  soundMode,
  withPreset,
  withSoundMode,
  workingCopy,
  type SliderField,
  type SoundMode,
} from "./adjustments";
import "./dialogs.css";

export interface AdjustmentsDialogProps {
  locale: Locale;
  item: WallpaperItem;
  spectrum: LiveSpectrumRecord;
  sysStats: SystemStats;
  onClose: () => void;
  onSave: (id: string, adjustments: WallpaperAdjustments) => Promise<void>;
  /** Opened from the preview: drawn above it. */
  overPreview?: boolean;
}

export function AdjustmentsDialog({ locale, item, spectrum, sysStats, onClose, onSave, overPreview }: AdjustmentsDialogProps) {
  const t = stringsFor(locale).adjust;
  const [work, setWork] = useState(() => workingCopy(item.adjustments));
  const [saving, setSaving] = useState(false);
  const mode = soundMode(work);

  const slider = (field: SliderField) => {
    const spec = SLIDERS.find((s) => s.field === field)!;
    const value = work[field] ?? (field === "zoom" ? 1 : 0);
    const id = `adj-${field}`;
    return (
      <label key={field} className="slider-row" htmlFor={id}>
        <span>{`${t[field]}: ${formatSliderValue(value, spec.format)}`}</span>
        <input
          id={id}
          type="range"
          min={spec.min}
          max={spec.max}
          step={spec.step}
          value={value}
          onChange={(e) => setWork((w) => ({ ...w, [field]: Number(e.target.value) }))}
        />
      </label>
    );
  };

  const save = async () => {
    setSaving(true);
    try {
      await onSave(item.id, work);
    } finally {
      setSaving(false);
      onClose();
    }
  };

  const modes: Array<[SoundMode, string]> = [
    ["global", t.audioGlobal],
    ["mute", t.audioMute],
    ["custom", t.audioCustom],
  ];

  return (
    <Modal
      labelledBy="adjust-title"
      onClose={onClose}
      className="modal-adjust"
      backdropClass={overPreview ? "over-preview" : undefined}
    >
      <ModalHeader id="adjust-title" title={`${t.title} · ${item.title}`} closeLabel={t.cancel} onClose={onClose} />
      <div className="modal-body adjust-grid">
        <div className="adjust-preview-col">
          <div className="adjust-stage">
            <WallpaperStage
              item={{ ...item, adjustments: work }}
              spectrum={spectrum}
              sysStats={sysStats}
              mouseParallax
              audioReactive
              muted
            />
          </div>
          <div className="adjust-presets" role="group" aria-label={t.title}>
            {PRESETS.map(([key]) => (
              <button key={key} type="button" className="chip" onClick={() => setWork((w) => withPreset(w, key))}>
                {t[key]}
              </button>
            ))}
          </div>
        </div>
        <div className="adjust-controls">
          {slider("playbackRate")}
          {slider("brightness")}
          {slider("contrast")}
          {slider("saturation")}
          {slider("hueShift")}
          {slider("vignette")}
          <div className="adjust-group">
            {slider("zoom")}
            <div className="adjust-pair">
              {slider("offsetX")}
              {slider("offsetY")}
            </div>
          </div>
          <div className="adjust-flips">
            <button
              type="button"
              className={`btn small${work.flipH ? " on" : ""}`}
              aria-pressed={work.flipH}
              onClick={() => setWork((w) => ({ ...w, flipH: !w.flipH }))}
            >
              <FlipHorizontal2 size={14} />
              {t.flipH}
            </button>
            <button
              type="button"
              className={`btn small${work.flipV ? " on" : ""}`}
              aria-pressed={work.flipV}
              onClick={() => setWork((w) => ({ ...w, flipV: !w.flipV }))}
            >
              <FlipVertical2 size={14} />
              {t.flipV}
            </button>
          </div>
          {item.kind === "video" ? (
            <div className="adjust-group">
              <span className="field-label" id="adj-sound">
                {t.audioPolicy}
              </span>
              <div className="segmented" role="group" aria-labelledby="adj-sound">
                {modes.map(([m, label]) => (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={mode === m}
                    onClick={() => setWork((w) => withSoundMode(w, m))}
                  >
                    {label}
                  </button>
                ))}
              </div>
              {mode === "custom" ? (
                <label className="slider-row" htmlFor="adj-volume">
                  <span>{`${stringsFor(locale).settings.volumeLabel}: ${Math.round((work.volumeOverride ?? 0.6) * 100)}%`}</span>
                  <input
                    id="adj-volume"
                    type="range"
                    min={0}
                    max={1}
                    step={0.05}
                    value={work.volumeOverride ?? 0.6}
                    onChange={(e) => setWork((w) => ({ ...w, volumeOverride: Number(e.target.value) }))}
                  />
                </label>
              ) : null}
            </div>
          ) : null}
        </div>
      </div>
      <div className="modal-foot">
        <button type="button" className="btn" onClick={() => setWork(resetAdjustments())}>
          {t.reset}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          {t.cancel}
        </button>
        <button type="button" className="btn primary" disabled={saving} onClick={() => void save()}>
          {t.save}
        </button>
      </div>
    </Modal>
  );
}
