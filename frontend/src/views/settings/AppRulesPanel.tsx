// Programs that pause or mute the wallpaper while they are in front or
// running, or keep it running whatever the pause policy says.
import { Plus, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import { CommandClient } from "../../bridge/commands";
import type { AppRule, RunningApp } from "../../model/types";
import { IconButton } from "../../ui/IconButton";
import { Toggle } from "../../ui/Toggle";
import {
  MAX_APP_RULES,
  hasRuleFor,
  normalizeProcessName,
  programFileName,
  withProcessEdited,
  withRuleAdded,
  withRuleChanged,
} from "./appRules";

export interface AppRulesPanelProps {
  rules: AppRule[];
  isEn: boolean;
  onChange: (rules: AppRule[]) => void;
}

export function AppRulesPanel({ rules, isEn, onChange }: AppRulesPanelProps) {
  const [draft, setDraft] = useState("");
  const [pending, setPending] = useState<Record<string, string>>({});
  const [running, setRunning] = useState<RunningApp[] | null>(null);
  const [loading, setLoading] = useState(false);
  const tr = (zh: string, en: string) => (isEn ? en : zh);

  const add = (text: string) => {
    const next = withRuleAdded(rules, text, Date.now());
    if (next) onChange(next);
  };
  const addDraft = () => {
    add(draft);
    setDraft("");
  };
  const endEdit = (id: string) => {
    const text = pending[id];
    if (text === undefined) return;
    setPending(({ [id]: _, ...rest }) => rest);
    const next = withProcessEdited(rules, id, text);
    if (next) onChange(next);
  };
  const loadRunning = async () => {
    setLoading(true);
    try {
      const list = await CommandClient.listRunningApps();
      setRunning(Array.isArray(list) ? list : []);
    } catch {
      setRunning([]);
    } finally {
      setLoading(false);
    }
  };
  const full = rules.length >= MAX_APP_RULES;

  return (
    <section className="panel settings-panel app-rules" aria-labelledby="app-rules-title">
      <h3 id="app-rules-title" className="settings-title">
        {tr("应用程序规则（Windows）", "Application Rules (Windows)")}
      </h3>
      <p className="muted settings-desc">
        {tr(
          "指定的程序在前台或正在运行时，自动暂停壁纸或只关掉壁纸声音。适合打游戏、剪视频、开会时把性能和声音让给正在用的软件。",
          "When a chosen program is in front or running, pause the wallpaper or just silence it, so games, editors and meetings get the GPU and the sound.",
        )}
      </p>
      {rules.length === 0 ? (
        <p className="muted app-rules-empty">
          {tr("还没有规则。在下方输入程序名，或从正在运行的程序里选。", "No rules yet. Type a program name below or pick from running programs.")}
        </p>
      ) : (
        <ul className="app-rule-list">
          {rules.map((rule) => (
            <li key={rule.id} className={`app-rule-row${rule.enabled ? "" : " disabled"}`}>
              <input
                className="select app-rule-name"
                aria-label={tr("程序名", "Program name")}
                title={tr("程序名", "Program name")}
                value={pending[rule.id] ?? rule.process}
                onChange={(e) => setPending((p) => ({ ...p, [rule.id]: e.target.value }))}
                onBlur={() => endEdit(rule.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") endEdit(rule.id);
                }}
              />
              <select
                className="select"
                aria-label={tr("触发条件", "When")}
                value={rule.condition}
                onChange={(e) => onChange(withRuleChanged(rules, rule.id, { condition: e.target.value as AppRule["condition"] }))}
              >
                <option value="foreground">{tr("在前台使用时", "While in front")}</option>
                <option value="running">{tr("只要在运行", "While running")}</option>
              </select>
              <select
                className="select"
                aria-label={tr("执行动作", "Action")}
                value={rule.action}
                onChange={(e) => onChange(withRuleChanged(rules, rule.id, { action: e.target.value as AppRule["action"] }))}
              >
                <option value="pause">{tr("暂停壁纸", "Pause wallpaper")}</option>
                <option value="mute">{tr("静音壁纸", "Mute wallpaper")}</option>
                <option value="keepRunning">{tr("白名单（保持运行）", "Whitelist (keep running)")}</option>
              </select>
              <Toggle
                on={rule.enabled}
                label={rule.enabled ? tr("已启用", "Enabled") : tr("已停用", "Disabled")}
                onChange={() => onChange(withRuleChanged(rules, rule.id, { enabled: !rule.enabled }))}
              />
              <IconButton label={tr("删除规则", "Delete rule")} onClick={() => onChange(rules.filter((r) => r.id !== rule.id))}>
                <Trash2 size={15} />
              </IconButton>
            </li>
          ))}
        </ul>
      )}
      <div className="app-rule-add">
        <input
          className="select"
          placeholder={tr("程序名，例如 game.exe", "Program name, e.g. game.exe")}
          aria-label={tr("程序名，例如 game.exe", "Program name, e.g. game.exe")}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") addDraft();
          }}
        />
        <button type="button" className="btn primary" disabled={!normalizeProcessName(draft) || full} onClick={addDraft}>
          <Plus size={14} aria-hidden="true" />
          {tr("添加", "Add")}
        </button>
        <button type="button" className="btn" disabled={loading} onClick={() => void loadRunning()}>
          <RefreshCw size={14} aria-hidden="true" />
          {running === null ? tr("从正在运行的程序中选", "Pick a running program") : tr("刷新列表", "Refresh list")}
        </button>
      </div>
      {running !== null ? (
        running.length === 0 ? (
          <p className="muted">
            {tr("没有找到带窗口的程序。先打开要加规则的程序，再点刷新。", "No windowed programs found. Open the program first, then refresh.")}
          </p>
        ) : (
          <div className="app-rule-chips">
            {running.map((app, i) => {
              const name = programFileName(app.exe);
              const added = hasRuleFor(rules, name);
              return (
                <button
                  key={`${app.exe}-${i}`}
                  type="button"
                  className="chip"
                  title={app.title}
                  disabled={added}
                  onClick={() => add(name)}
                >
                  {name}
                  {added ? tr("（已添加）", " (added)") : ""}
                </button>
              );
            })}
          </div>
        )
      ) : null}
      <p className="muted settings-note">
        {tr(
          "新规则默认“在前台使用时暂停壁纸”，可在上面改。规则大约 1 秒内生效，程序关闭后壁纸自动恢复。",
          "New rules default to “pause while in front”; change it above. Rules apply within about a second and undo themselves when the program closes.",
        )}
      </p>
    </section>
  );
}
