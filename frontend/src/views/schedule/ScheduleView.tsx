// The schedule view: the live banner, the 7-day forecast with its day editor,
// the rules with their templates and full editor, the solar slots and the
// playlists. It holds no configuration of its own: every change is a new
// configuration handed to the window's save routine.
import {
  ArrowDown,
  ArrowUp,
  Briefcase,
  Cake,
  Calendar,
  CalendarDays,
  Clock,
  Coffee,
  ListMusic,
  Pencil,
  Plus,
  SkipForward,
  Sparkles,
  Sun,
  Trash2,
} from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { CommandClient } from "../../bridge/commands";
import { CITY_PRESETS, stringsFor } from "../../locale";
import { describeRule, estimateSolarTimes, forecastDays, resolveAssignments } from "../../model/schedule";
import type { Config, MonitorInfo, ScheduleRule, SchedulePreviewDay, SolarTimes } from "../../model/types";
import { formatMinuteOfDay } from "../../ui/format";
import { IconButton } from "../../ui/IconButton";
import { Toggle } from "../../ui/Toggle";
import { DayEditor } from "./DayEditor";
import { SwitchRow, WallpaperOptions } from "./fields";
import {
  makeLocalId,
  openDayEditor,
  quickTemplates,
  ruleFromTemplate,
  wallpaperTitle,
  weekdayShort,
  withActivePlaylist,
  withCity,
  withPlaylistChanged,
  withPlaylistCreated,
  withPlaylistItemToggled,
  withPlaylistRemoved,
  withRuleMoved,
  withRuleRemoved,
  withRuleToggled,
  withScheduleFlag,
  withSolarEnabled,
  withSolarSlot,
  type DayEditorState,
  type SolarSlotKey,
  type TemplateIcon,
} from "./model";
import { RuleEditor } from "./RuleEditor";
import "./schedule.css";

const t = stringsFor("zh").schedule;

const TEMPLATE_ICONS: Record<TemplateIcon, typeof Cake> = { Cake, CalendarDays, Coffee, Briefcase, Clock, Calendar };

export const PLAYLIST_INTERVALS: ReadonlyArray<[number, string]> = [
  [60, "每 1 分钟"],
  [300, "每 5 分钟"],
  [900, "每 15 分钟"],
  [1800, "每 30 分钟"],
  [3600, "每 1 小时"],
  [14400, "每 4 小时"],
];

const ROTATION_ROWS: ReadonlyArray<["rotateOnStartup" | "rotateOnUnlock", string, string]> = [
  ["rotateOnStartup", "开机 / 启动软件时自动换一张壁纸", "每次登录系统或启动 Korvendal 时自动前进至下一张壁纸。"],
  ["rotateOnUnlock", "每次锁屏解锁 / 唤醒屏幕后自动换一张", "离开电脑锁屏或息屏回来，自动呈现一张全新的动态壁纸（Windows）。"],
];

const SOLAR_SLOTS: ReadonlyArray<[SolarSlotKey, string]> = [
  ["dawnWallpaperId", t.dawnSlot],
  ["dayWallpaperId", t.daySlot],
  ["duskWallpaperId", t.duskSlot],
  ["nightWallpaperId", t.nightSlot],
];

export interface ScheduleViewProps {
  config: Config;
  monitors: MonitorInfo[];
  activeRuleFromEngine: string | null;
  onSaveConfig: (config: Config, message?: string) => Promise<void> | void;
  onNextWallpaper: () => Promise<void> | void;
}

/** A panel of the view: its title, a line under it and the controls beside them. */
function Section(props: { id: string; icon?: ReactNode; title: string; desc: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel-block" aria-labelledby={props.id}>
      <div className="panel-head-row">
        <div>
          <h2 className="panel-title" id={props.id}>
            {props.icon}
            {props.title}
          </h2>
          <p className="setting-desc">{props.desc}</p>
        </div>
        {props.actions}
      </div>
      {props.children}
    </section>
  );
}

export function dayLabel(day: SchedulePreviewDay, index: number): string {
  if (index === 0) return "今天";
  if (index === 1) return "明天";
  return `周${weekdayShort(day.weekday)}`;
}

export function ScheduleView({ config, monitors, activeRuleFromEngine, onSaveConfig, onNextWallpaper }: ScheduleViewProps) {
  const { schedule } = config;
  const { latitude, longitude } = schedule.solar;
  const [solar, setSolar] = useState<SolarTimes>(() => estimateSolarTimes(latitude, longitude));
  const [dayEditor, setDayEditor] = useState<DayEditorState | null>(null);
  const [ruleEditor, setRuleEditor] = useState<ScheduleRule | null>(null);
  const [playlistName, setPlaylistName] = useState("");

  useEffect(() => {
    let live = true;
    setSolar(estimateSolarTimes(latitude, longitude));
    CommandClient.solarTimesToday(latitude, longitude).then(
      (reply) => {
        if (live && reply && typeof reply === "object") setSolar(reply);
      },
      () => {
        if (live) setSolar(estimateSolarTimes(latitude, longitude));
      },
    );
    return () => {
      live = false;
    };
  }, [latitude, longitude]);

  const forecast = useMemo(() => forecastDays(config, 7), [config]);
  const templates = useMemo(() => quickTemplates(t), []);
  const now = resolveAssignments(config);
  const label = activeRuleFromEngine ?? now.activeRuleLabel;
  const nowWallpaper = now.assignments[0]?.wallpaperId;
  const title = (id: string | null | undefined) => wallpaperTitle(config, id);
  const save = (next: Config, message?: string) => void onSaveConfig(next, message);

  const createPlaylist = () => {
    const { config: next, name } = withPlaylistCreated(config, playlistName, makeLocalId("pl"));
    setPlaylistName("");
    save(next, `已创建播放列表「${name}」`);
  };

  return (
    <div className="settings-stack schedule-view">
      <section className={`schedule-live-banner${label ? " matched" : ""}`} aria-live="polite">
        <span className="schedule-live-icon" aria-hidden="true">
          <Sparkles size={18} />
        </span>
        <div className="schedule-live-body">
          <div className="schedule-live-title">{t.bannerTitle}</div>
          <div className="schedule-live-desc">
            {label ? (
              <>
                {t.bannerActiveRule}
                <strong>{label}</strong>
                {nowWallpaper ? `（当前壁纸：${title(nowWallpaper)}）` : null}
              </>
            ) : (
              t.bannerDefault
            )}
          </div>
        </div>
      </section>

      <Section
        id="forecast-title"
        title="未来 7 天自动切换预告"
        desc="点击任意一天卡片即可直接修改该日壁纸、按周循环或指定日期规则"
      >
        <div className="forecast-strip">
          {forecast.map((day, i) => {
            const name = dayLabel(day, i);
            const wpTitle = title(day.wallpaperId);
            const cls = ["forecast-card", "forecast-card-editable", i === 0 ? "today" : "", day.activeRuleLabel ? "matched" : ""];
            return (
              <button
                key={`${day.year}-${day.month}-${day.day}`}
                type="button"
                className={cls.filter(Boolean).join(" ")}
                title={`点击修改 ${day.month}月${day.day}日（周${weekdayShort(day.weekday)}）自动切换壁纸 · 当前：${wpTitle}`}
                aria-label={`编辑 ${name} ${day.month}/${day.day} 自动切换壁纸`}
                onClick={() => setDayEditor(openDayEditor(config, day, i))}
              >
                <span className="forecast-date-row">
                  <span className="forecast-day-label">{name}</span>
                  <span className="forecast-date-right">
                    <span className="forecast-md">{`${day.month}/${day.day}`}</span>
                    <Pencil className="forecast-edit-icon" size={12} aria-hidden="true" />
                  </span>
                </span>
                <span className="forecast-rule">{day.activeRuleLabel ?? "日常壁纸"}</span>
                <span className="forecast-wp">{wpTitle}</span>
              </button>
            );
          })}
        </div>
      </Section>

      <Section
        id="rules-title"
        title={t.rulesSectionTitle}
        desc={t.rulesSectionDesc}
        actions={
          <Toggle on={schedule.rulesEnabled} label={t.enableRules} onChange={() => save(withScheduleFlag(config, "rulesEnabled"))} />
        }
      >
        <div className="quick-template-grid">
          {templates.map((tpl) => {
            const Icon = TEMPLATE_ICONS[tpl.icon];
            return (
              <button
                key={tpl.key}
                type="button"
                className="template-card"
                onClick={() => setRuleEditor(ruleFromTemplate(tpl, config, new Date(), makeLocalId("rule")))}
              >
                <span className={`tpl-icon ${tpl.colour}`} aria-hidden="true">
                  <Icon size={16} />
                </span>
                <span className="tpl-title">{tpl.title}</span>
                <span className="tpl-desc">{tpl.description}</span>
              </button>
            );
          })}
        </div>
        <p className="setting-desc">{t.priorityTip}</p>
        {schedule.rules.length === 0 ? (
          <p className="empty-inline">{t.noRules}</p>
        ) : (
          <ul className="rule-list">
            {schedule.rules.map((rule, i) => (
              <li key={rule.id} className={`rule-row${rule.enabled ? "" : " disabled"}`}>
                <Toggle on={rule.enabled} label="启用规则" onChange={() => save(withRuleToggled(config, rule.id))} />
                <button type="button" className="rule-info" onClick={() => setRuleEditor(rule)}>
                  <span className="rule-name">{rule.name}</span>
                  <span className="rule-meta">
                    <span className="rule-chip">{describeRule(rule)}</span>
                    <span>{`→ ${title(rule.wallpaperId)}`}</span>
                  </span>
                </button>
                <span className="rule-actions">
                  <IconButton label="上移优先级" disabled={i === 0} onClick={() => save(withRuleMoved(config, i, -1))}>
                    <ArrowUp size={14} />
                  </IconButton>
                  <IconButton
                    label="下移优先级"
                    disabled={i === schedule.rules.length - 1}
                    onClick={() => save(withRuleMoved(config, i, 1))}
                  >
                    <ArrowDown size={14} />
                  </IconButton>
                  <button type="button" className="btn btn-secondary" onClick={() => setRuleEditor(rule)}>
                    编辑
                  </button>
                  <IconButton
                    label="删除规则"
                    className="danger"
                    onClick={() => save(withRuleRemoved(config, rule.id), "已删除自动切换规则")}
                  >
                    <Trash2 size={14} />
                  </IconButton>
                </span>
              </li>
            ))}
          </ul>
        )}
      </Section>

      <Section
        id="solar-title"
        icon={<Sun size={16} aria-hidden="true" />}
        title={t.solarTitle}
        desc={t.solarDesc}
        actions={
          <Toggle on={schedule.solar.enabled} label={t.enableSolar} onChange={() => save(withSolarEnabled(config))} />
        }
      >
        <div className="solar-summary-bar">
          <span>
            当前时段：<strong>{solar.currentPhase}</strong>
          </span>
          <span>{`黎明 ${formatMinuteOfDay(solar.dawnMins)}`}</span>
          <span>{`日出 ${formatMinuteOfDay(solar.sunriseMins)}`}</span>
          <span>{`日落 ${formatMinuteOfDay(solar.sunsetMins)}`}</span>
          <span>{`入夜 ${formatMinuteOfDay(solar.duskMins)}`}</span>
        </div>
        <div className="form-grid">
          <label className="field">
            <span className="field-label">{t.cityLabel}</span>
            <select
              className="select-input select"
              value={schedule.solar.city}
              onChange={(e) => save(withCity(config, e.target.value))}
            >
              {CITY_PRESETS.some((c) => c.name === schedule.solar.city) ? null : (
                <option value={schedule.solar.city}>{schedule.solar.city}</option>
              )}
              {CITY_PRESETS.map((c) => (
                <option key={c.name} value={c.name}>
                  {c.name}
                </option>
              ))}
            </select>
          </label>
          {SOLAR_SLOTS.map(([key, slotLabel]) => (
            <label key={key} className="field">
              <span className="field-label">{slotLabel}</span>
              <select
                className="select-input select"
                value={schedule.solar[key] ?? ""}
                onChange={(e) => save(withSolarSlot(config, key, e.target.value))}
              >
                <option value="">{t.unassigned}</option>
                <WallpaperOptions items={config.wallpapers} />
              </select>
            </label>
          ))}
        </div>
      </Section>

      <Section
        id="playlist-title"
        icon={<ListMusic size={16} aria-hidden="true" />}
        title={t.playlistTitle}
        desc={t.playlistDesc}
        actions={
          <span className="panel-head-actions">
            <button type="button" className="btn btn-secondary" onClick={() => void onNextWallpaper()}>
              <SkipForward size={14} aria-hidden="true" />
              {t.nextNow}
            </button>
            <Toggle on={schedule.playlistEnabled} label={t.enablePlaylist} onChange={() => save(withScheduleFlag(config, "playlistEnabled"))} />
          </span>
        }
      >
        {ROTATION_ROWS.map(([key, label, desc]) => (
          <SwitchRow key={key} label={label} desc={desc} on={schedule[key]} onChange={() => save(withScheduleFlag(config, key))} />
        ))}
        <div className="playlist-create-row">
          <input
            className="text-input input"
            placeholder={t.playlistNamePlaceholder}
            aria-label={t.playlistNamePlaceholder}
            value={playlistName}
            onChange={(e) => setPlaylistName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") createPlaylist();
            }}
          />
          <button type="button" className="btn btn-primary" onClick={createPlaylist}>
            <Plus size={14} aria-hidden="true" />
            {t.createPlaylist}
          </button>
        </div>
        {config.playlists.map((playlist) => {
          const active = schedule.activePlaylistId === playlist.id;
          return (
            <div key={playlist.id} className={`playlist-card${active ? " active" : ""}`}>
              <div className="playlist-card-head">
                <label className="playlist-radio">
                  <input
                    type="radio"
                    name="active-playlist"
                    checked={active}
                    onChange={() => save(withActivePlaylist(config, playlist.id))}
                  />
                  <span className="playlist-name">{playlist.name}</span>
                  <span className="muted">{`（${playlist.wallpaperIds.length} 张壁纸）`}</span>
                </label>
                <select
                  className="select-input select"
                  aria-label={`${t.intervalLabel} ${playlist.name}`}
                  value={playlist.intervalSecs}
                  onChange={(e) => save(withPlaylistChanged(config, playlist.id, { intervalSecs: Number(e.target.value) }))}
                >
                  {PLAYLIST_INTERVALS.map(([secs, text]) => (
                    <option key={secs} value={secs}>
                      {text}
                    </option>
                  ))}
                </select>
                <label className="inline-check">
                  <input
                    type="checkbox"
                    checked={playlist.shuffle}
                    onChange={() => save(withPlaylistChanged(config, playlist.id, { shuffle: !playlist.shuffle }))}
                  />
                  {t.shuffleLabel}
                </label>
                <IconButton
                  label={`删除播放列表 ${playlist.name}`}
                  className="danger"
                  onClick={() => save(withPlaylistRemoved(config, playlist.id))}
                >
                  <Trash2 size={14} />
                </IconButton>
              </div>
              <div className="playlist-wp-chips">
                {config.wallpapers.map((w) => {
                  const on = playlist.wallpaperIds.includes(w.id);
                  return (
                    <button
                      key={w.id}
                      type="button"
                      className={`chip chip-toggle${on ? " on" : ""}`}
                      aria-pressed={on}
                      title={w.title}
                      onClick={() => save(withPlaylistItemToggled(config, playlist.id, w.id))}
                    >
                      {w.title}
                    </button>
                  );
                })}
              </div>
            </div>
          );
        })}
      </Section>

      {dayEditor ? (
        <DayEditor
          config={config}
          monitors={monitors}
          state={dayEditor}
          onChange={setDayEditor}
          onClose={() => setDayEditor(null)}
          onSave={save}
          onOpenRuleEditor={(rule) => {
            setDayEditor(null);
            setRuleEditor(rule);
          }}
        />
      ) : null}
      {ruleEditor ? (
        <RuleEditor
          config={config}
          monitors={monitors}
          rule={ruleEditor}
          onChange={setRuleEditor}
          onClose={() => setRuleEditor(null)}
          onSave={save}
        />
      ) : null}
    </div>
  );
}
