// Fields both schedule editors share: the all-day switch with its two
// 24-hour time fields, and the target display list.
import { useId } from "react";
import { stringsFor } from "../../locale";
import type { MonitorInfo, WallpaperItem } from "../../model/types";
import { Toggle } from "../../ui/Toggle";

const t = stringsFor("zh").schedule;
const HOURS = Array.from({ length: 24 }, (_, i) => String(i).padStart(2, "0"));
const MINUTES = Array.from({ length: 60 }, (_, i) => String(i).padStart(2, "0"));

/** "HH:MM" from two lists, so the window reads in 24-hour time in every language. */
function TimeField({ label, value, onChange }: { label: string; value: string; onChange: (hhmm: string) => void }) {
  const id = useId();
  const [h = "00", m = "00"] = value.split(":");
  const hh = h.padStart(2, "0");
  const mm = m.padStart(2, "0");
  return (
    <div className="field" role="group" aria-labelledby={id}>
      <span className="field-label" id={id}>
        {label}
      </span>
      <span className="time-field">
        <select className="select-input select" aria-label={`${label} 时`} value={hh} onChange={(e) => onChange(`${e.target.value}:${mm}`)}>
          {HOURS.map((x) => (
            <option key={x} value={x}>
              {x}
            </option>
          ))}
        </select>
        <span aria-hidden="true">:</span>
        <select className="select-input select" aria-label={`${label} 分`} value={mm} onChange={(e) => onChange(`${hh}:${e.target.value}`)}>
          {MINUTES.map((x) => (
            <option key={x} value={x}>
              {x}
            </option>
          ))}
        </select>
      </span>
    </div>
  );
}

/** A labelled setting with its switch, named by the label. */
export function SwitchRow({ label, desc, on, onChange }: { label: string; desc?: string; on: boolean; onChange: () => void }) {
  return (
    <div className="setting-row">
      <div className="setting-info">
        <span className="setting-label">{label}</span>
        {desc ? <span className="setting-desc">{desc}</span> : null}
      </div>
      <Toggle on={on} label={label} onChange={onChange} />
    </div>
  );
}

/** One option per library item, by title. */
export function WallpaperOptions({ items }: { items: WallpaperItem[] }) {
  return (
    <>
      {items.map((w) => (
        <option key={w.id} value={w.id}>
          {w.title}
        </option>
      ))}
    </>
  );
}

export interface WindowFieldsProps {
  allDay: boolean;
  startHhmm: string;
  endHhmm: string;
  onChange: (change: { allDay?: boolean; startHhmm?: string; endHhmm?: string }) => void;
}

export function WindowFields({ allDay, startHhmm, endHhmm, onChange }: WindowFieldsProps) {
  return (
    <>
      <SwitchRow label={t.allDay} on={allDay} onChange={() => onChange({ allDay: !allDay })} />
      {allDay ? null : (
        <div className="form-grid">
          <TimeField label="开始时间" value={startHhmm} onChange={(v) => onChange({ startHhmm: v })} />
          <TimeField label="结束时间" value={endHhmm} onChange={(v) => onChange({ endHhmm: v })} />
        </div>
      )}
    </>
  );
}

/** Shown only with more than one monitor. */
export function MonitorField({ monitors, value, onChange }: { monitors: MonitorInfo[]; value: string; onChange: (id: string) => void }) {
  if (monitors.length <= 1) return null;
  return (
    <label className="field">
      <span className="field-label">{t.ruleTargetMonitor}</span>
      <select className="select-input select" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="*">{t.allMonitors}</option>
        {monitors.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name}
          </option>
        ))}
      </select>
    </label>
  );
}
