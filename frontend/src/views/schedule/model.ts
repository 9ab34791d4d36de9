// The schedule view's decisions that need no component: ids, default names,
// the quick templates, the day editor's start state and every change of the
// rules, solar slots and playlists as a new configuration.
import { CITY_PRESETS, WEEKDAYS } from "../../locale";
import type {
  Config,
  Playlist,
  RuleTrigger,
  ScheduleConfig,
  ScheduleRule,
  SchedulePreviewDay,
  WallpaperItem,
} from "../../model/types";
import type { DayEditScope } from "../../model/schedule";

export const DEFAULT_WALLPAPER = "builtin-aurora";
export const NO_TITLE = "未选择壁纸";

/** "{prefix}-{ms}-{up to four base-36 characters}". */
export function makeLocalId(prefix: string, now: number = Date.now(), random: number = Math.random()): string {
  return `${prefix}-${now}-${random.toString(36).slice(2, 6)}`;
}

export const weekdayShort = (weekday: number) => WEEKDAYS[weekday - 1]?.short ?? String(weekday);

type DayOfMonth = Pick<SchedulePreviewDay, "month" | "day" | "weekday">;

export function defaultDayRuleName(day: DayOfMonth, scope: DayEditScope): string {
  if (scope === "exactDate") return `${day.month}月${day.day}日专属壁纸`;
  if (scope === "annualDate") return `每年${day.month}月${day.day}日纪念`;
  return `星期${weekdayShort(day.weekday)}专属壁纸`;
}

export function defaultWallpaperId(config: Config): string {
  return config.wallpapers[0]?.id ?? DEFAULT_WALLPAPER;
}

export function wallpaperTitle(config: Config, id: string | null | undefined): string {
  return config.wallpapers.find((w) => w.id === id)?.title ?? NO_TITLE;
}

/** The picker's filter: the trimmed, lower-cased text inside "title tags codec". */
export function matchesSearch(item: WallpaperItem, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return `${item.title} ${(item.tags ?? []).join(" ")} ${item.codec ?? ""}`.toLowerCase().includes(needle);
}

// ---------------------------------------------------------------------------
// Quick templates

export type TemplateColour = "rose" | "sky" | "emerald" | "amber" | "violet";
export type TemplateIcon = "Cake" | "CalendarDays" | "Coffee" | "Briefcase" | "Clock" | "Calendar";

export interface QuickTemplate {
  key: string;
  icon: TemplateIcon;
  colour: TemplateColour;
  title: string;
  description: string;
  ruleName: string;
  trigger: (today: Date) => RuleTrigger;
  window?: [string, string];
}

const annualToday = (d: Date): RuleTrigger => ({ triggerType: "annualDate", month: d.getMonth() + 1, day: d.getDate() });
const exactToday = (d: Date): RuleTrigger => ({
  triggerType: "exactDate",
  year: d.getFullYear(),
  month: d.getMonth() + 1,
  day: d.getDate(),
});
const weekdays = (days: number[]) => (): RuleTrigger => ({ triggerType: "weekdays", days });

/** Card texts with a string-table key are passed in, the others are fixed. */
export function quickTemplates(t: {
  tplBirthday: string;
  tplBirthdayDesc: string;
  tplWeekday: string;
  tplWeekdayDesc: string;
  tplTimeRange: string;
  tplTimeRangeDesc: string;
  tplExactDate: string;
  tplExactDateDesc: string;
}): QuickTemplate[] {
  return [
    { key: "birthday", icon: "Cake", colour: "rose", title: t.tplBirthday, description: t.tplBirthdayDesc, ruleName: "我的生日", trigger: annualToday },
    { key: "weekday", icon: "CalendarDays", colour: "sky", title: t.tplWeekday, description: t.tplWeekdayDesc, ruleName: "星期四专属壁纸", trigger: weekdays([4]) },
    { key: "weekend", icon: "Coffee", colour: "emerald", title: "周末放松模式", description: "周六、周日全天切换轻松氛围壁纸", ruleName: "周末放松模式", trigger: weekdays([6, 7]) },
    { key: "workday", icon: "Briefcase", colour: "sky", title: "工作日专注", description: "周一至周五 09:00–18:00 保持高效桌面", ruleName: "工作日专注模式", trigger: weekdays([1, 2, 3, 4, 5]), window: ["09:00", "18:00"] },
    { key: "timeRange", icon: "Clock", colour: "amber", title: t.tplTimeRange, description: t.tplTimeRangeDesc, ruleName: "夜间护眼壁纸", trigger: weekdays([1, 2, 3, 4, 5, 6, 7]), window: ["20:00", "07:00"] },
    { key: "exactDate", icon: "Calendar", colour: "violet", title: t.tplExactDate, description: t.tplExactDateDesc, ruleName: "特别纪念日", trigger: exactToday },
  ];
}

export function ruleFromTemplate(template: QuickTemplate, config: Config, today: Date, id: string): ScheduleRule {
  return {
    id,
    name: template.ruleName,
    enabled: true,
    trigger: template.trigger(today),
    allDay: !template.window,
    startHhmm: template.window?.[0] ?? "00:00",
    endHhmm: template.window?.[1] ?? "23:59",
    wallpaperId: defaultWallpaperId(config),
    monitorId: "*",
  };
}

// ---------------------------------------------------------------------------
// Day editor

export interface DayEditorState {
  day: SchedulePreviewDay;
  index: number;
  matched: ScheduleRule | null;
  multiDay: boolean;
  scope: DayEditScope;
  editTarget: "singleDay" | "wholeRule";
  name: string;
  nameTyped: boolean;
  wallpaperId: string;
  allDay: boolean;
  startHhmm: string;
  endHhmm: string;
  monitorId: string;
}

export function openDayEditor(config: Config, day: SchedulePreviewDay, index: number): DayEditorState {
  const matched = (day.matchedRuleId && config.schedule.rules.find((r) => r.id === day.matchedRuleId)) || null;
  const kind = matched?.trigger.triggerType;
  const scope: DayEditScope = kind === "exactDate" ? "exactDate" : kind === "annualDate" ? "annualDate" : "weekday";
  const multiDay = matched?.trigger.triggerType === "weekdays" && matched.trigger.days.length > 1;
  const ownName = matched !== null && !multiDay;
  return {
    day,
    index,
    matched,
    multiDay,
    scope,
    editTarget: "singleDay",
    name: ownName ? matched!.name : defaultDayRuleName(day, scope),
    nameTyped: ownName,
    wallpaperId: matched?.wallpaperId ?? day.wallpaperId ?? defaultWallpaperId(config),
    allDay: matched?.allDay ?? true,
    startHhmm: matched?.startHhmm ?? "00:00",
    endHhmm: matched?.endHhmm ?? "23:59",
    monitorId: matched?.monitorId ?? "*",
  };
}

export function withEditTarget(s: DayEditorState, target: DayEditorState["editTarget"]): DayEditorState {
  if (target === "wholeRule" && s.matched) return { ...s, editTarget: target, name: s.matched.name, nameTyped: true };
  return { ...s, editTarget: target, name: defaultDayRuleName(s.day, s.scope), nameTyped: false };
}

export function withScope(s: DayEditorState, scope: DayEditScope): DayEditorState {
  return { ...s, scope, name: s.nameTyped ? s.name : defaultDayRuleName(s.day, scope) };
}

/** The unsaved rule the full editor opens on from a day without a matched rule. */
export function ruleFromDayEditor(s: DayEditorState, id: string): ScheduleRule {
  const { day } = s;
  const trigger: RuleTrigger =
    s.scope === "exactDate"
      ? { triggerType: "exactDate", year: day.year, month: day.month, day: day.day }
      : s.scope === "annualDate"
        ? { triggerType: "annualDate", month: day.month, day: day.day }
        : { triggerType: "weekdays", days: [day.weekday] };
  return {
    id,
    name: s.name.trim() || defaultDayRuleName(day, s.scope),
    enabled: true,
    trigger,
    allDay: s.allDay,
    startHhmm: s.startHhmm,
    endHhmm: s.endHhmm,
    wallpaperId: s.wallpaperId,
    monitorId: s.monitorId,
  };
}

// ---------------------------------------------------------------------------
// Rule editor

export type TriggerKind = RuleTrigger["triggerType"];

export function freshTrigger(kind: TriggerKind, today: Date): RuleTrigger {
  switch (kind) {
    case "annualDate":
      return annualToday(today);
    case "exactDate":
      return exactToday(today);
    case "monthlyDay":
      return { triggerType: "monthlyDay", day: today.getDate() };
    default:
      return { triggerType: "weekdays", days: [4] };
  }
}

/** Adds a day (kept ascending) or removes it; the last day stays. */
export function toggleWeekday(trigger: RuleTrigger, day: number): RuleTrigger {
  if (trigger.triggerType !== "weekdays") return trigger;
  const has = trigger.days.includes(day);
  if (has && trigger.days.length === 1) return trigger;
  const days = has ? trigger.days.filter((d) => d !== day) : [...trigger.days, day].sort((a, b) => a - b);
  return { triggerType: "weekdays", days };
}

const two = (n: number) => String(n).padStart(2, "0");

export function exactDateText(t: Extract<RuleTrigger, { triggerType: "exactDate" }>): string {
  return `${t.year}-${two(t.month)}-${two(t.day)}`;
}

/** A date field's value, taken only when all three numbers are non-zero. */
export function parseExactDate(text: string): RuleTrigger | null {
  const [year, month, day] = text.split("-").map(Number);
  if (!year || !month || !day) return null;
  return { triggerType: "exactDate", year, month, day };
}

export function triggerEquals(a: RuleTrigger, b: RuleTrigger): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// ---------------------------------------------------------------------------
// Configuration changes

function withSchedule(config: Config, change: Partial<ScheduleConfig>): Config {
  return { ...config, schedule: { ...config.schedule, ...change } };
}

/** Replaces the rule of the same id in place, else puts it first; rules turn on. */
export function withRuleSaved(config: Config, rule: ScheduleRule, fallbackName: string): { config: Config; name: string } {
  const name = rule.name.trim() || fallbackName;
  const saved = { ...rule, name };
  const rules = config.schedule.rules;
  const next = rules.some((r) => r.id === rule.id)
    ? rules.map((r) => (r.id === rule.id ? saved : r))
    : [saved, ...rules];
  return { config: withSchedule(config, { rules: next, rulesEnabled: true }), name };
}

export function withRuleMoved(config: Config, index: number, delta: number): Config {
  const rules = [...config.schedule.rules];
  const to = index + delta;
  if (index < 0 || index >= rules.length || to < 0 || to >= rules.length) return config;
  [rules[index], rules[to]] = [rules[to], rules[index]];
  return withSchedule(config, { rules });
}

export function withRuleToggled(config: Config, id: string): Config {
  return withSchedule(config, {
    rules: config.schedule.rules.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r)),
  });
}

export function withRuleRemoved(config: Config, id: string): Config {
  return withSchedule(config, { rules: config.schedule.rules.filter((r) => r.id !== id) });
}

export function withScheduleFlag(
  config: Config,
  key: "rulesEnabled" | "playlistEnabled" | "rotateOnStartup" | "rotateOnUnlock",
): Config {
  return withSchedule(config, { [key]: !config.schedule[key] });
}

export function withSolarEnabled(config: Config): Config {
  return withSchedule(config, { solar: { ...config.schedule.solar, enabled: !config.schedule.solar.enabled } });
}

export function withCity(config: Config, name: string): Config {
  const city = CITY_PRESETS.find((c) => c.name === name);
  if (!city) return config;
  const solar = { ...config.schedule.solar, city: city.name, latitude: city.latitude, longitude: city.longitude };
  return withSchedule(config, { solar });
}

export type SolarSlotKey = "dawnWallpaperId" | "dayWallpaperId" | "duskWallpaperId" | "nightWallpaperId";

/** An empty id removes the slot's field. */
export function withSolarSlot(config: Config, key: SolarSlotKey, id: string): Config {
  const solar = { ...config.schedule.solar };
  if (id) solar[key] = id;
  else delete solar[key];
  return withSchedule(config, { solar });
}

export function withPlaylistCreated(config: Config, typed: string, id: string): { config: Config; name: string } {
  const name = typed.trim() || `我的轮播 ${config.playlists.length + 1}`;
  const playlist: Playlist = {
    id,
    name,
    wallpaperIds: config.wallpapers.slice(0, 4).map((w) => w.id),
    intervalSecs: 900,
    shuffle: false,
  };
  const next = { ...config, playlists: [...config.playlists, playlist] };
  return { config: config.schedule.activePlaylistId ? next : withSchedule(next, { activePlaylistId: id }), name };
}

/** Removing the active playlist activates the first remaining one, or none. */
export function withPlaylistRemoved(config: Config, id: string): Config {
  const playlists = config.playlists.filter((p) => p.id !== id);
  const next = { ...config, playlists };
  if (config.schedule.activePlaylistId !== id) return next;
  return withSchedule(next, { activePlaylistId: playlists[0]?.id ?? null });
}

export function withPlaylistChanged(config: Config, id: string, change: Partial<Playlist>): Config {
  return { ...config, playlists: config.playlists.map((p) => (p.id === id ? { ...p, ...change } : p)) };
}

/** Adds the item at the end or takes it out. */
export function withPlaylistItemToggled(config: Config, id: string, wallpaperId: string): Config {
  const playlist = config.playlists.find((p) => p.id === id);
  if (!playlist) return config;
  const ids = playlist.wallpaperIds.includes(wallpaperId)
    ? playlist.wallpaperIds.filter((w) => w !== wallpaperId)
    : [...playlist.wallpaperIds, wallpaperId];
  return withPlaylistChanged(config, id, { wallpaperIds: ids });
}

export function withActivePlaylist(config: Config, id: string): Config {
  return withSchedule(config, { activePlaylistId: id });
}
