// The day editor: opened from a forecast card, it changes what one day shows
// by adding, splitting or updating a rule, or puts the day back on the
// everyday wallpaper.
import { Check, RotateCcw, SlidersHorizontal } from "lucide-react";
import { useState } from "react";
import { stringsFor } from "../../locale";
import { applyDayEdit, describeRule, restoreDayDefault, type DayEditScope } from "../../model/schedule";
import type { Config, MonitorInfo, ScheduleRule } from "../../model/types";
import { resolutionLabel } from "../../ui/format";
import { Modal, ModalHeader } from "../../ui/Modal";
import { MonitorField, WindowFields } from "./fields";
import {
  defaultDayRuleName,
  makeLocalId,
  matchesSearch,
  ruleFromDayEditor,
  wallpaperTitle,
  weekdayShort,
  withEditTarget,
  withScope,
  type DayEditorState,
} from "./model";

const t = stringsFor("zh").schedule;

export interface DayEditorProps {
  config: Config;
  monitors: MonitorInfo[];
  state: DayEditorState;
  onChange: (state: DayEditorState) => void;
  onClose: () => void;
  onSave: (config: Config, message?: string) => void;
  onOpenRuleEditor: (rule: ScheduleRule) => void;
}

export function DayEditor({ config, monitors, state, onChange, onClose, onSave, onOpenRuleEditor }: DayEditorProps) {
  const [search, setSearch] = useState("");
  const { day, matched } = state;
  const w = weekdayShort(day.weekday);
  const md = `${day.month}/${day.day}`;
  const set = (change: Partial<DayEditorState>) => onChange({ ...state, ...change });
  const items = config.wallpapers.length > 6 ? config.wallpapers.filter((x) => matchesSearch(x, search)) : config.wallpapers;
  const placeholder = defaultDayRuleName(day, state.scope);

  let status: string;
  if (matched) status = `当前命中规则：${matched.name}（${describeRule(matched)}）`;
  else if (day.activeRuleLabel && (day.matchedRuleSource === "solar" || day.matchedRuleSource === "playlist"))
    status = `当前受「${day.activeRuleLabel}」控制，保存后将按更高优先级覆盖该日壁纸`;
  else status = "当前使用日常壁纸，选择目标壁纸即可为这一天自动切换";

  const saveDay = () => {
    const { ruleName, nextConfig } = applyDayEdit(config, { ...state, newRuleId: makeLocalId("rule") });
    onSave(nextConfig, `已更新 ${md} 排期「${ruleName}」`);
    onClose();
  };
  const restore = () => {
    const { nextConfig, changed } = restoreDayDefault(config, day);
    if (changed) onSave(nextConfig, `已将 ${md} 恢复为日常壁纸`);
    onClose();
  };
  const fullEditor = () => onOpenRuleEditor(matched ?? ruleFromDayEditor(state, makeLocalId("rule")));

  const scopes: Array<[DayEditScope, string]> = [
    ["weekday", `每周${w}循环`],
    ["exactDate", `仅 ${md} 当天`],
    ["annualDate", `每年 ${md}`],
  ];

  return (
    <Modal labelledBy="day-editor-title" onClose={onClose} className="modal-wide day-editor">
      <ModalHeader
        id="day-editor-title"
        closeLabel="关闭弹窗"
        onClose={onClose}
        title={
          <span className="forecast-modal-head">
            {`编辑排期 · ${day.month}月${day.day}日（周${w}）`}
            {state.index < 2 ? <span className="spec-badge">{state.index === 0 ? "今天" : "明天"}</span> : null}
          </span>
        }
      />
      <div className="modal-body settings-stack">
        <p className="setting-desc day-editor-status">{status}</p>
        {state.multiDay && matched ? (
          <div className="field" role="group" aria-labelledby="day-target-head">
            <span className="field-label" id="day-target-head">
              该日属于多天循环规则，选择修改范围
            </span>
            <div className="segmented">
              <button
                type="button"
                className={state.editTarget === "singleDay" ? "active" : ""}
                aria-pressed={state.editTarget === "singleDay"}
                onClick={() => onChange(withEditTarget(state, "singleDay"))}
              >
                {`仅修改周${w}（自动拆分）`}
              </button>
              <button
                type="button"
                className={state.editTarget === "wholeRule" ? "active" : ""}
                aria-pressed={state.editTarget === "wholeRule"}
                onClick={() => onChange(withEditTarget(state, "wholeRule"))}
              >
                {`修改整条规则「${matched.name}」`}
              </button>
            </div>
          </div>
        ) : null}
        {state.multiDay && state.editTarget === "wholeRule" ? null : (
          <div className="field" role="group" aria-labelledby="day-scope-head">
            <span className="field-label" id="day-scope-head">
              生效方式
            </span>
            <div className="segmented">
              {scopes.map(([scope, text]) => (
                <button
                  key={scope}
                  type="button"
                  className={state.scope === scope ? "active" : ""}
                  aria-pressed={state.scope === scope}
                  onClick={() => onChange(withScope(state, scope))}
                >
                  {text}
                </button>
              ))}
            </div>
          </div>
        )}
        <div className="field">
          <span className="field-label">
            {t.ruleWallpaper}
            <span className="muted">{` 已选：${wallpaperTitle(config, state.wallpaperId)}`}</span>
          </span>
          {config.wallpapers.length > 6 ? (
            <input
              type="search"
              className="search-box input"
              placeholder="搜索壁纸名称或标签..."
              aria-label="搜索壁纸名称或标签..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          ) : null}
          <div className="forecast-wp-picker" role="group" aria-label={t.ruleWallpaper}>
            {items.length === 0 ? <p className="empty-inline">没有匹配的壁纸</p> : null}
            {items.map((item) => {
              const chosen = item.id === state.wallpaperId;
              return (
                <button
                  key={item.id}
                  type="button"
                  className={`forecast-wp-option${chosen ? " selected" : ""}`}
                  aria-pressed={chosen}
                  title={item.title}
                  onClick={() => set({ wallpaperId: item.id })}
                >
                  <span className="forecast-wp-option-title">{item.title}</span>
                  <span className="forecast-wp-option-right">
                    <span className="spec-badge">{resolutionLabel(item.width, item.height)}</span>
                    {chosen ? <Check size={14} aria-label="已选" /> : null}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
        <label className="field">
          <span className="field-label">{t.ruleName}</span>
          <input
            className="text-input input"
            placeholder={placeholder}
            value={state.name}
            onChange={(e) => set({ name: e.target.value, nameTyped: true })}
          />
        </label>
        <MonitorField monitors={monitors} value={state.monitorId} onChange={(id) => set({ monitorId: id })} />
        <WindowFields allDay={state.allDay} startHhmm={state.startHhmm} endHhmm={state.endHhmm} onChange={set} />
      </div>
      <div className="forecast-modal-footer modal-foot">
        {matched ? (
          <button type="button" className="btn btn-danger" onClick={restore}>
            <RotateCcw size={14} aria-hidden="true" />
            恢复日常壁纸
          </button>
        ) : null}
        <button type="button" className="btn btn-secondary" onClick={fullEditor}>
          <SlidersHorizontal size={14} aria-hidden="true" />
          完整规则编辑
        </button>
        <span className="modal-foot-gap" />
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {t.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={saveDay}>
          保存并生效
        </button>
      </div>
    </Modal>
  );
}
