// The page's own schedule resolver: the forecast, the live banner when the
// engine names no rule, and edits made on a forecast day. Pure functions over
// the configuration and the local clock; what the desktop shows is still the
// engine's decision, and the two may disagree at the edges.
import type {
  Assignment,
  Config,
  RuleTrigger,
  ScheduleRule,
  SchedulePreviewDay,
  SolarTimes,
} from "./types";

export type RuleSource = "default" | "playlist" | "solar" | "rule";

export interface ScheduleResolution {
  assignments: Assignment[];
  activeRuleLabel: string | null;
  matchedRuleId: string | null;
  matchedRuleSource: RuleSource;
}

export type DayEditScope = "weekday" | "exactDate" | "annualDate";

export interface DayEdit {
  day: SchedulePreviewDay;
  scope: DayEditScope;
  editTarget: "singleDay" | "wholeRule";
  wallpaperId: string;
  allDay: boolean;
  startHhmm: string;
  endHhmm: string;
  monitorId: string;
  name: string;
  newRuleId?: string | null;
}

const MINUTES_PER_DAY = 1440;
const MS_PER_DAY = 86_400_000;
const WEEKDAY_NAMES = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"];

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** "H:MM" or "HH:MM" as a minute of the day, each part clamped; 0 for anything else. */
export function parseHhmm(text: string | null | undefined): number {
  const m = /^(\d{1,2}):(\d{2})$/.exec((text ?? "").trim());
  if (!m) return 0;
  const hours = Math.min(23, Number(m[1]));
  const minutes = Math.min(59, Number(m[2]));
  return hours * 60 + minutes;
}

/** Both ends included; a start after the end wraps past midnight. */
export function inRuleWindow(rule: Pick<ScheduleRule, "allDay" | "startHhmm" | "endHhmm">, minute: number): boolean {
  if (rule.allDay) return true;
  const start = parseHhmm(rule.startHhmm);
  const end = parseHhmm(rule.endHhmm);
  if (start <= end) return start <= minute && minute <= end;
  return minute >= start || minute <= end;
}

export function triggerMatchesDate(
  trigger: RuleTrigger,
  year: number,
  month: number,
  day: number,
  weekday: number,
): boolean {
  switch (trigger.triggerType) {
    case "exactDate":
      return trigger.year === year && trigger.month === month && trigger.day === day;
    case "annualDate":
      if (trigger.month === 2 && trigger.day === 29 && !isLeapYear(year)) return month === 2 && day === 28;
      return trigger.month === month && trigger.day === day;
    case "monthlyDay":
      return trigger.day === day;
    case "weekdays":
      return (trigger.days ?? []).includes(weekday);
    default:
      return false;
  }
}

export function triggerPriority(trigger: RuleTrigger): number {
  switch (trigger.triggerType) {
    case "exactDate":
      return 100;
    case "annualDate":
      return 80;
    case "monthlyDay":
      return 60;
    default:
      return 40;
  }
}

function weekdayName(day: number): string {
  return day >= 1 && day <= 7 ? WEEKDAY_NAMES[day - 1] : `周${day}`;
}

export function describeRule(rule: Pick<ScheduleRule, "trigger" | "allDay" | "startHhmm" | "endHhmm">): string {
  const t = rule.trigger;
  let text: string;
  switch (t.triggerType) {
    case "exactDate":
      text = `${t.year}年${t.month}月${t.day}日`;
      break;
    case "annualDate":
      text = `每年 ${t.month}月${t.day}日`;
      break;
    case "monthlyDay":
      text = `每月 ${t.day} 日`;
      break;
    default: {
      const days = [...(t.days ?? [])].sort((a, b) => a - b);
      text = days.length === 7 ? "每天" : `每${days.map(weekdayName).join("、")}`;
    }
  }
  return rule.allDay ? text : `${text} ${rule.startHhmm}-${rule.endHhmm}`;
}

function dayOfYear(moment: Date): number {
  const midnight = new Date(moment.getFullYear(), moment.getMonth(), moment.getDate());
  const first = new Date(moment.getFullYear(), 0, 1);
  return Math.round((midnight.getTime() - first.getTime()) / MS_PER_DAY) + 1;
}

const clampMinute = (m: number) => Math.min(MINUTES_PER_DAY - 1, Math.max(0, m));

/** Sunrise and sunset by the general solar position approximation (zenith 90.833°). */
export function estimateSolarTimes(latitude: number, longitude: number, moment: Date = new Date()): SolarTimes {
  const n = dayOfYear(moment);
  const offset = -moment.getTimezoneOffset();
  const g = ((2 * Math.PI) / 365) * (n - 1);
  const eqTime =
    229.18 *
    (0.000075 + 0.001868 * Math.cos(g) - 0.032077 * Math.sin(g) - 0.014615 * Math.cos(2 * g) - 0.040849 * Math.sin(2 * g));
  const decl =
    0.006918 -
    0.399912 * Math.cos(g) +
    0.070257 * Math.sin(g) -
    0.006758 * Math.cos(2 * g) +
    0.000907 * Math.sin(2 * g) -
    0.002697 * Math.cos(3 * g) +
    0.00148 * Math.sin(3 * g);
  const phi = (latitude * Math.PI) / 180;
  const c = Math.cos((90.833 * Math.PI) / 180) / (Math.cos(phi) * Math.cos(decl)) - Math.tan(phi) * Math.tan(decl);
  let sunrise = 360;
  let sunset = 1080;
  if (c >= -1 && c <= 1) {
    const h = (Math.acos(c) * 180) / Math.PI;
    const noon = 720 - 4 * longitude - eqTime + offset;
    sunrise = clampMinute(Math.round(noon - 4 * h));
    sunset = clampMinute(Math.round(noon + 4 * h));
  }
  const dawnMins = Math.max(0, sunrise - 45);
  const duskMins = Math.min(MINUTES_PER_DAY - 1, sunset + 45);
  const now = moment.getHours() * 60 + moment.getMinutes();
  let currentPhase: string;
  if (dawnMins <= now && now < sunrise + 45) currentPhase = "黎明";
  else if (sunrise + 45 <= now && now < sunset - 30) currentPhase = "白天";
  else if (sunset - 30 <= now && now < duskMins) currentPhase = "黄昏";
  else currentPhase = "夜晚";
  return { dawnMins, sunriseMins: sunrise, sunsetMins: sunset, duskMins, currentPhase };
}

const isoWeekday = (d: Date) => d.getDay() || 7;

export function resolveAssignments(config: Config, moment: Date = new Date(), rotationOffset = 0): ScheduleResolution {
  let assignments: Assignment[] = (config.assignments ?? []).map((a) => ({ ...a }));
  let activeRuleLabel: string | null = null;
  let matchedRuleId: string | null = null;
  let matchedRuleSource: RuleSource = "default";
  const ids = new Set((config.wallpapers ?? []).map((w) => w.id));
  const currentFit = () => assignments[0]?.fit ?? "cover";
  const schedule = config.schedule;

  if (schedule?.playlistEnabled && schedule.activePlaylistId) {
    const playlist = (config.playlists ?? []).find((p) => p.id === schedule.activePlaylistId);
    const list = playlist ? (playlist.wallpaperIds ?? []).filter((id) => ids.has(id)) : [];
    if (playlist && list.length > 0) {
      const interval = Math.max(10, playlist.intervalSecs || 900);
      const slot = Math.floor(moment.getTime() / 1000 / interval) + rotationOffset;
      // ToUint32 of the double product, as the page's arithmetic forms it
      const index = playlist.shuffle ? ((slot * 2654435761) >>> 0) % list.length : slot % list.length;
      assignments = [{ monitorId: "*", wallpaperId: list[index], fit: currentFit() }];
      activeRuleLabel = `播放列表：${playlist.name}`;
      matchedRuleSource = "playlist";
    }
  }

  const solar = schedule?.solar;
  if (solar?.enabled) {
    const phase = estimateSolarTimes(solar.latitude, solar.longitude, moment).currentPhase;
    const id =
      phase === "黎明"
        ? solar.dawnWallpaperId
        : phase === "白天"
          ? solar.dayWallpaperId
          : phase === "黄昏"
            ? solar.duskWallpaperId
            : solar.nightWallpaperId;
    if (id && ids.has(id)) {
      assignments = [{ monitorId: "*", wallpaperId: id, fit: currentFit() }];
      activeRuleLabel = `日出日落：${phase}`;
      matchedRuleSource = "solar";
    }
  }

  const rules = schedule?.rules ?? [];
  if (schedule?.rulesEnabled && rules.length > 0) {
    const year = moment.getFullYear();
    const month = moment.getMonth() + 1;
    const day = moment.getDate();
    const weekday = isoWeekday(moment);
    const minute = moment.getHours() * 60 + moment.getMinutes();
    let best: ScheduleRule | undefined;
    for (const rule of rules) {
      if (!rule.enabled || !ids.has(rule.wallpaperId)) continue;
      if (!triggerMatchesDate(rule.trigger, year, month, day, weekday) || !inRuleWindow(rule, minute)) continue;
      // earlier in the list wins a tie
      if (!best || triggerPriority(rule.trigger) > triggerPriority(best.trigger)) best = rule;
    }
    if (best) {
      const entry: Assignment = { monitorId: best.monitorId, wallpaperId: best.wallpaperId, fit: best.fit ?? currentFit() };
      if (best.monitorId === "*") assignments = [entry];
      else {
        const at = assignments.findIndex((a) => a.monitorId === best!.monitorId);
        if (at >= 0) assignments[at] = entry;
        else assignments.push(entry);
      }
      activeRuleLabel = best.name ? best.name : describeRule(best);
      matchedRuleId = best.id;
      matchedRuleSource = "rule";
    }
  }
  return { assignments, activeRuleLabel, matchedRuleId, matchedRuleSource };
}

/** Today at the start's own time, every later day at noon. */
export function forecastDays(config: Config, days = 7, start: Date = new Date()): SchedulePreviewDay[] {
  const out: SchedulePreviewDay[] = [];
  for (let i = 0; i < days; i++) {
    const moment =
      i === 0
        ? new Date(start.getFullYear(), start.getMonth(), start.getDate(), start.getHours(), start.getMinutes())
        : new Date(start.getFullYear(), start.getMonth(), start.getDate() + i, 12, 0);
    const r = resolveAssignments(config, moment, 0);
    out.push({
      year: moment.getFullYear(),
      month: moment.getMonth() + 1,
      day: moment.getDate(),
      weekday: isoWeekday(moment),
      activeRuleLabel: r.activeRuleLabel,
      wallpaperId: r.assignments[0]?.wallpaperId ?? null,
      matchedRuleId: r.matchedRuleId,
      matchedRuleSource: r.matchedRuleSource,
    });
  }
  return out;
}

export function triggerForDay(day: SchedulePreviewDay, scope: string): RuleTrigger {
  if (scope === "exactDate") return { triggerType: "exactDate", year: day.year, month: day.month, day: day.day };
  if (scope === "annualDate") return { triggerType: "annualDate", month: day.month, day: day.day };
  return { triggerType: "weekdays", days: [day.weekday] };
}

export function ruleCoversOnlyDay(rule: ScheduleRule, day: SchedulePreviewDay): boolean {
  const t = rule.trigger;
  switch (t.triggerType) {
    case "weekdays":
      return t.days.length === 1 && t.days[0] === day.weekday;
    case "exactDate":
      return t.year === day.year && t.month === day.month && t.day === day.day;
    case "annualDate":
      return t.month === day.month && t.day === day.day;
    default:
      return false;
  }
}

export function sameDayTrigger(a: RuleTrigger, b: RuleTrigger): boolean {
  if (a.triggerType === "exactDate" && b.triggerType === "exactDate")
    return a.year === b.year && a.month === b.month && a.day === b.day;
  if (a.triggerType === "annualDate" && b.triggerType === "annualDate") return a.month === b.month && a.day === b.day;
  if (a.triggerType === "weekdays" && b.triggerType === "weekdays")
    return a.days.length === 1 && b.days.length === 1 && a.days[0] === b.days[0];
  return false;
}

const isMultiWeekday = (rule: ScheduleRule | undefined) =>
  rule?.trigger.triggerType === "weekdays" && rule.trigger.days.length > 1;

function withRules(config: Config, rules: ScheduleRule[], enable: boolean): Config {
  return { ...config, schedule: { ...config.schedule, rules, ...(enable ? { rulesEnabled: true } : {}) } };
}

function withoutWeekday(rule: ScheduleRule, weekday: number): ScheduleRule {
  const t = rule.trigger as Extract<RuleTrigger, { triggerType: "weekdays" }>;
  return { ...rule, trigger: { triggerType: "weekdays", days: t.days.filter((d) => d !== weekday) } };
}

const emptyWeekdays = (rule: ScheduleRule) => rule.trigger.triggerType === "weekdays" && rule.trigger.days.length === 0;

export function applyDayEdit(config: Config, edit: DayEdit): { ruleName: string; nextConfig: Config } {
  const rules = config.schedule?.rules ?? [];
  const { day } = edit;
  const matched = day.matchedRuleId ? rules.find((r) => r.id === day.matchedRuleId) : undefined;
  const dayTrigger = triggerForDay(day, edit.scope);
  const fresh: ScheduleRule = {
    id: edit.newRuleId || `rule-day-${day.year}${day.month}${day.day}`,
    name: edit.name.trim(),
    enabled: true,
    trigger: dayTrigger,
    allDay: edit.allDay,
    startHhmm: edit.startHhmm,
    endHhmm: edit.endHhmm,
    wallpaperId: edit.wallpaperId,
    monitorId: edit.monitorId,
  };
  const ruleName = fresh.name || describeRule(fresh);
  const update = (rule: ScheduleRule, trigger: RuleTrigger): ScheduleRule => ({
    ...rule,
    name: ruleName,
    enabled: true,
    trigger,
    allDay: edit.allDay,
    startHhmm: edit.startHhmm,
    endHhmm: edit.endHhmm,
    wallpaperId: edit.wallpaperId,
    monitorId: edit.monitorId,
  });
  const replace = (target: ScheduleRule, next: ScheduleRule) => rules.map((r) => (r === target ? next : r));
  const named = { ...fresh, name: ruleName };

  let next: ScheduleRule[];
  if (matched && edit.editTarget === "wholeRule") {
    const keepOwn = isMultiWeekday(matched) && edit.scope === "weekday";
    next = replace(matched, update(matched, keepOwn ? matched.trigger : dayTrigger));
  } else if (matched && ruleCoversOnlyDay(matched, day)) {
    next = replace(matched, update(matched, dayTrigger));
  } else if (matched && isMultiWeekday(matched) && edit.scope === "weekday") {
    // split the day off the weekly rule
    const split = replace(matched, withoutWeekday(matched, day.weekday)).filter((r) => !emptyWeekdays(r));
    next = [named, ...split];
  } else {
    const same = rules.find((r) => r.enabled && sameDayTrigger(r.trigger, dayTrigger));
    next = same ? replace(same, update(same, dayTrigger)) : [named, ...rules];
  }
  return { ruleName, nextConfig: withRules(config, next, true) };
}

export function restoreDayDefault(
  config: Config,
  day: SchedulePreviewDay,
): { nextConfig: Config; changed: boolean; affectedRuleName?: string } {
  const rules = config.schedule?.rules ?? [];
  const matched = day.matchedRuleId ? rules.find((r) => r.id === day.matchedRuleId) : undefined;
  if (!matched) return { nextConfig: config, changed: false };
  let next: ScheduleRule[];
  if (isMultiWeekday(matched)) {
    const rest = withoutWeekday(matched, day.weekday);
    next = emptyWeekdays(rest) ? rules.filter((r) => r !== matched) : rules.map((r) => (r === matched ? rest : r));
  } else {
    next = rules.filter((r) => r !== matched);
  }
  return { nextConfig: withRules(config, next, false), changed: true, affectedRuleName: matched.name };
}

/** Days to (or since) a date: "YYYY-MM-DD", or "MM-DD" for the next such day. */
export function formatCountdownText(
  title: string | null | undefined,
  dateText: string | null | undefined,
  moment: Date = new Date(),
): string | null {
  const name = (title ?? "").trim();
  const date = (dateText ?? "").trim();
  if (!name || !date) return null;
  const parts = date.split("-").map((p) => (p === "" ? 0 : Number(p)));
  if (parts.some((p) => Number.isNaN(p))) return null;
  const today = new Date(moment.getFullYear(), moment.getMonth(), moment.getDate());
  let target: Date;
  if (parts.length === 3) target = new Date(parts[0], parts[1] - 1, parts[2]);
  else if (parts.length === 2) {
    target = new Date(today.getFullYear(), parts[0] - 1, parts[1]);
    if (target.getTime() < today.getTime()) target = new Date(today.getFullYear() + 1, parts[0] - 1, parts[1]);
  } else return null;
  if (Number.isNaN(target.getTime())) return null;
  const d = Math.round((target.getTime() - today.getTime()) / MS_PER_DAY);
  if (d > 0) return `距离 ${name} 还有 ${d} 天`;
  if (d === 0) return `今天是 · ${name}`;
  return `${name} · 已 ${-d} 天`;
}
