// The full rule editor: name, trigger of one of four kinds, time window,
// wallpaper and display of one rule, saved only by its save button.
import { stringsFor } from "../../locale";
import { HOLIDAY_PRESETS, WEEKDAYS } from "../../locale";
import { describeRule } from "../../model/schedule";
import type { Config, MonitorInfo, RuleTrigger, ScheduleRule } from "../../model/types";
import { Modal, ModalHeader } from "../../ui/Modal";
import { MonitorField, WallpaperOptions, WindowFields } from "./fields";
import { exactDateText, freshTrigger, parseExactDate, toggleWeekday, triggerEquals, withRuleSaved, type TriggerKind } from "./model";

const t = stringsFor("zh").schedule;

const TRIGGER_KINDS: ReadonlyArray<[TriggerKind, string]> = [
  ["annualDate", "每年纪念日/生日"],
  ["weekdays", "按星期"],
  ["monthlyDay", "每月固定日"],
  ["exactDate", "指定某天"],
];
const MONTHS = Array.from({ length: 12 }, (_, i) => i + 1);
const DAYS = Array.from({ length: 31 }, (_, i) => i + 1);

export interface RuleEditorProps {
  config: Config;
  monitors: MonitorInfo[];
  rule: ScheduleRule;
  onChange: (rule: ScheduleRule) => void;
  onClose: () => void;
  onSave: (config: Config, message?: string) => void;
}

export function RuleEditor({ config, monitors, rule, onChange, onClose, onSave }: RuleEditorProps) {
  const set = (change: Partial<ScheduleRule>) => onChange({ ...rule, ...change });
  const setTrigger = (trigger: RuleTrigger) => set({ trigger });
  const trigger = rule.trigger;

  const save = () => {
    const { config: next, name } = withRuleSaved(config, rule, describeRule(rule));
    onSave(next, `已保存自动切换规则「${name}」`);
    onClose();
  };

  return (
    <Modal labelledBy="rule-editor-title" onClose={onClose} className="modal-wide rule-editor">
      <ModalHeader id="rule-editor-title" closeLabel="关闭弹窗" onClose={onClose} title="编辑自动切换规则" />
      <div className="modal-body settings-stack">
        <label className="field">
          <span className="field-label">{t.ruleName}</span>
          <input
            className="text-input input"
            placeholder="例如：我的生日、星期四专属壁纸"
            value={rule.name}
            onChange={(e) => set({ name: e.target.value })}
          />
        </label>
        <div className="field" role="group" aria-labelledby="rule-trigger-head">
          <span className="field-label" id="rule-trigger-head">
            {t.ruleTriggerType}
          </span>
          <div className="segmented">
            {TRIGGER_KINDS.map(([kind, text]) => (
              <button
                key={kind}
                type="button"
                className={trigger.triggerType === kind ? "active" : ""}
                aria-pressed={trigger.triggerType === kind}
                onClick={() => setTrigger(freshTrigger(kind, new Date()))}
              >
                {text}
              </button>
            ))}
          </div>
        </div>

        {trigger.triggerType === "annualDate" ? (
          <>
            <div className="field" role="group" aria-labelledby="rule-holiday-head">
              <span className="field-label" id="rule-holiday-head">
                常用节日一键填入
              </span>
              <div className="playlist-wp-chips">
                {HOLIDAY_PRESETS.map((h) => {
                  const on = triggerEquals(trigger, { triggerType: "annualDate", month: h.month, day: h.day });
                  return (
                    <button
                      key={h.name}
                      type="button"
                      className={`chip chip-toggle${on ? " on" : ""}`}
                      aria-pressed={on}
                      onClick={() => set({ name: h.name, trigger: { triggerType: "annualDate", month: h.month, day: h.day } })}
                    >
                      {`${h.name}（${h.month}/${h.day}）`}
                    </button>
                  );
                })}
              </div>
            </div>
            <div className="form-grid">
              <label className="field">
                <span className="field-label">月份</span>
                <select
                  className="select-input select"
                  value={trigger.month}
                  onChange={(e) => setTrigger({ ...trigger, month: Number(e.target.value) })}
                >
                  {MONTHS.map((n) => (
                    <option key={n} value={n}>{`${n} 月`}</option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span className="field-label">日期</span>
                <select
                  className="select-input select"
                  value={trigger.day}
                  onChange={(e) => setTrigger({ ...trigger, day: Number(e.target.value) })}
                >
                  {DAYS.map((n) => (
                    <option key={n} value={n}>{`${n} 日`}</option>
                  ))}
                </select>
              </label>
            </div>
          </>
        ) : null}

        {trigger.triggerType === "exactDate" ? (
          <label className="field">
            <span className="field-label">选择日期</span>
            <input
              type="date"
              className="text-input input"
              value={exactDateText(trigger)}
              onChange={(e) => {
                const next = parseExactDate(e.target.value);
                if (next) setTrigger(next);
              }}
            />
          </label>
        ) : null}

        {trigger.triggerType === "monthlyDay" ? (
          <label className="field">
            <span className="field-label">每月几号</span>
            <select
              className="select-input select"
              value={trigger.day}
              onChange={(e) => setTrigger({ triggerType: "monthlyDay", day: Number(e.target.value) })}
            >
              {DAYS.map((n) => (
                <option key={n} value={n}>{`每月 ${n} 日`}</option>
              ))}
            </select>
          </label>
        ) : null}

        {trigger.triggerType === "weekdays" ? (
          <div className="field" role="group" aria-labelledby="rule-weekday-head">
            <span className="field-label" id="rule-weekday-head">
              选择星期（可多选）
            </span>
            <div className="weekday-picker">
              {WEEKDAYS.map((d) => {
                const on = trigger.days.includes(d.day);
                return (
                  <button
                    key={d.day}
                    type="button"
                    className={`chip weekday-pill${on ? " active" : ""}`}
                    aria-pressed={on}
                    onClick={() => setTrigger(toggleWeekday(trigger, d.day))}
                  >
                    {`周${d.short}`}
                  </button>
                );
              })}
            </div>
          </div>
        ) : null}

        <WindowFields allDay={rule.allDay} startHhmm={rule.startHhmm} endHhmm={rule.endHhmm} onChange={set} />
        <label className="field">
          <span className="field-label">{t.ruleWallpaper}</span>
          <select className="select-input select" value={rule.wallpaperId} onChange={(e) => set({ wallpaperId: e.target.value })}>
            {config.wallpapers.some((w) => w.id === rule.wallpaperId) ? null : <option value={rule.wallpaperId}>未选择壁纸</option>}
            <WallpaperOptions items={config.wallpapers} />
          </select>
        </label>
        <MonitorField monitors={monitors} value={rule.monitorId} onChange={(id) => set({ monitorId: id })} />
      </div>
      <div className="modal-footer modal-foot">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {t.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={save}>
          {t.saveRule}
        </button>
      </div>
    </Modal>
  );
}
