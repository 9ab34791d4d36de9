/// <reference types="node" />
// The page's schedule resolver, checked against the native one through a
// table the native program computes in this run, and on its own rules.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { defaultConfig } from "./config";
import {
  applyDayEdit,
  describeRule,
  estimateSolarTimes,
  forecastDays,
  formatCountdownText,
  inRuleWindow,
  parseHhmm,
  resolveAssignments,
  restoreDayDefault,
  triggerMatchesDate,
  type DayEdit,
} from "./schedule";
import type { Config, Playlist, RuleTrigger, ScheduleRule, SchedulePreviewDay, WallpaperItem } from "./types";

// Calendar fields are local time: pin a zone for this file (the native
// program gets the same one).
const savedZone = process.env.TZ;
process.env.TZ = "Asia/Shanghai";
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ;
  else process.env.TZ = savedZone;
});

const BEIJING = { latitude: 39.9042, longitude: 116.4074 };

function item(id: string): WallpaperItem {
  return {
    id,
    title: id,
    path: `/media/${id}.png`,
    kind: "image",
    width: 1920,
    height: 1080,
    addedAt: "2026-01-01T00:00:00Z",
    tags: [],
    favorite: false,
    builtin: false,
    variants: [],
  };
}

let ruleCount = 0;
function rule(trigger: RuleTrigger, wallpaperId: string, more: Partial<ScheduleRule> = {}): ScheduleRule {
  ruleCount += 1;
  return {
    id: `r${ruleCount}`,
    name: `规则${ruleCount}`,
    enabled: true,
    trigger,
    allDay: true,
    startHhmm: "00:00",
    endHhmm: "23:59",
    wallpaperId,
    monitorId: "*",
    ...more,
  };
}
const weekdays = (...days: number[]): RuleTrigger => ({ triggerType: "weekdays", days });
const exact = (year: number, month: number, day: number): RuleTrigger => ({ triggerType: "exactDate", year, month, day });
const annual = (month: number, day: number): RuleTrigger => ({ triggerType: "annualDate", month, day });
const monthly = (day: number): RuleTrigger => ({ triggerType: "monthlyDay", day });
const windowed = (startHhmm: string, endHhmm: string) => ({ allDay: false, startHhmm, endHhmm });

interface Setup {
  rules?: ScheduleRule[];
  rulesEnabled?: boolean;
  playlist?: Partial<Playlist>;
  solar?: boolean;
  layout?: Config["layout"];
  assignments?: Config["assignments"];
}

function config(setup: Setup = {}): Config {
  const base = defaultConfig();
  const playlists: Playlist[] = setup.playlist
    ? [{ id: "pl", name: "通勤", wallpaperIds: ["a", "b", "c", "d", "e"], intervalSecs: 900, shuffle: false, ...setup.playlist }]
    : [];
  return {
    ...base,
    wallpapers: ["a", "b", "c", "d", "e", "n"].map(item),
    layout: setup.layout ?? "clone",
    assignments: setup.assignments ?? [{ monitorId: "*", wallpaperId: "a", fit: "contain" }],
    playlists,
    schedule: {
      ...base.schedule,
      rulesEnabled: setup.rulesEnabled ?? true,
      rules: setup.rules ?? [],
      playlistEnabled: Boolean(setup.playlist),
      activePlaylistId: setup.playlist ? "pl" : null,
      solar: {
        ...base.schedule.solar,
        ...BEIJING,
        enabled: Boolean(setup.solar),
        dayWallpaperId: "d",
        nightWallpaperId: "n",
        dawnWallpaperId: "b",
        duskWallpaperId: "c",
      },
    },
  };
}

// 2026-12-16 is a Wednesday.
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi);
const WED = (h = 12, mi = 0) => at(2026, 12, 16, h, mi);
const SAT = (h = 12, mi = 0) => at(2026, 12, 19, h, mi);
const PLAYLIST_MOMENT = new Date(1_800_001_800 * 1000); // slot 2 000 002 at 900 s

const june = at(2026, 6, 21);
const sun = estimateSolarTimes(BEIJING.latitude, BEIJING.longitude, june);
const juneAt = (mins: number) => at(2026, 6, 21, Math.floor(mins / 60), mins % 60);

interface Case {
  name: string;
  setup: Setup;
  moment: Date;
  rotation?: number;
}

const sharedCases: Case[] = [
  { name: "nothing scheduled keeps the assignments", setup: {}, moment: WED() },
  { name: "a weekday rule inside its window", setup: { rules: [rule(weekdays(1, 2, 3, 4, 5), "b", windowed("09:00", "18:00"))] }, moment: WED(10) },
  { name: "a weekday rule after its window", setup: { rules: [rule(weekdays(1, 2, 3, 4, 5), "b", windowed("09:00", "18:00"))] }, moment: WED(18, 1) },
  { name: "a weekday rule on its last minute", setup: { rules: [rule(weekdays(3), "b", windowed("09:00", "18:00"))] }, moment: WED(18, 0) },
  { name: "a weekday rule on another day", setup: { rules: [rule(weekdays(1, 2, 3, 4, 5), "b")] }, moment: SAT() },
  { name: "a window over midnight, late", setup: { rules: [rule(weekdays(3), "b", windowed("22:00", "06:00"))] }, moment: WED(23, 30) },
  { name: "a window over midnight, early", setup: { rules: [rule(weekdays(3), "b", windowed("22:00", "06:00"))] }, moment: WED(5, 59) },
  { name: "a window over midnight, at noon", setup: { rules: [rule(weekdays(3), "b", windowed("22:00", "06:00"))] }, moment: WED() },
  { name: "an unreadable start time starts at midnight", setup: { rules: [rule(weekdays(3), "b", windowed("x", "08:00"))] }, moment: WED(7) },
  {
    name: "an exact date beats weekday rules wherever it stands",
    setup: { rules: [rule(weekdays(3), "b"), rule(weekdays(3), "c"), rule(exact(2026, 12, 16), "d")] },
    moment: WED(),
  },
  { name: "the earlier of two weekday rules wins", setup: { rules: [rule(weekdays(3), "c"), rule(weekdays(1, 3), "b")] }, moment: WED() },
  { name: "an annual date beats a monthly day", setup: { rules: [rule(monthly(16), "b"), rule(annual(12, 16), "c")] }, moment: WED() },
  {
    name: "a rule whose wallpaper is gone lets the next one win",
    setup: { rules: [rule(exact(2026, 12, 16), "gone"), rule(weekdays(3), "c")] },
    moment: WED(),
  },
  { name: "a disabled rule never wins", setup: { rules: [rule(weekdays(3), "b", { enabled: false }), rule(weekdays(3), "c")] }, moment: WED() },
  { name: "rules switched off", setup: { rules: [rule(weekdays(3), "b")], rulesEnabled: false }, moment: WED() },
  { name: "29 February yearly, on 28 February of a common year", setup: { rules: [rule(annual(2, 29), "b")] }, moment: at(2027, 2, 28) },
  { name: "29 February yearly, on 29 February", setup: { rules: [rule(annual(2, 29), "b")] }, moment: at(2028, 2, 29) },
  { name: "29 February yearly, on 28 February of a leap year", setup: { rules: [rule(annual(2, 29), "b")] }, moment: at(2028, 2, 28) },
  { name: "the 31st monthly, in April", setup: { rules: [rule(monthly(31), "b")] }, moment: at(2026, 4, 30) },
  { name: "the 31st monthly, in May", setup: { rules: [rule(monthly(31), "b")] }, moment: at(2026, 5, 31) },
  { name: "a rule's own fit", setup: { rules: [rule(weekdays(3), "b", { fit: "stretch" })] }, moment: WED() },
  {
    name: "a rule for a monitor without an entry appends one",
    setup: { layout: "perMonitor", rules: [rule(weekdays(3), "b", { monitorId: "DISPLAY-2", fit: "center" })] },
    moment: WED(),
  },
  {
    name: "a rule for a monitor with an entry replaces it",
    setup: {
      layout: "perMonitor",
      assignments: [
        { monitorId: "DISPLAY-1", wallpaperId: "a", fit: "cover" },
        { monitorId: "DISPLAY-2", wallpaperId: "c", fit: "contain" },
      ],
      rules: [rule(weekdays(3), "b", { monitorId: "DISPLAY-2", fit: "stretch" })],
    },
    moment: WED(),
  },
  { name: "a playlist in order", setup: { playlist: {} }, moment: PLAYLIST_MOMENT },
  { name: "a playlist turned on by the rotation offset", setup: { playlist: {} }, moment: PLAYLIST_MOMENT, rotation: 3 },
  { name: "a playlist interval below 10 s", setup: { playlist: { intervalSecs: 5 } }, moment: PLAYLIST_MOMENT },
  { name: "a playlist skips missing wallpapers", setup: { playlist: { wallpaperIds: ["gone", "c", "x", "e"] } }, moment: PLAYLIST_MOMENT },
  { name: "a playlist of missing wallpapers changes nothing", setup: { playlist: { wallpaperIds: ["gone"] } }, moment: PLAYLIST_MOMENT },
  { name: "the day slot at noon", setup: { solar: true }, moment: juneAt(720) },
  { name: "the night slot after midnight", setup: { solar: true }, moment: juneAt(90) },
  { name: "the dawn slot just after sunrise", setup: { solar: true }, moment: juneAt(sun.sunriseMins + 12) },
  { name: "the dusk slot just before sunset", setup: { solar: true }, moment: juneAt(sun.sunsetMins - 12) },
  { name: "the sun's slot beats the playlist", setup: { solar: true, playlist: {} }, moment: juneAt(720) },
  { name: "a rule beats the sun and the playlist", setup: { solar: true, playlist: {}, rules: [rule(weekdays(7), "e")] }, moment: juneAt(720) },
];

// Where the page's rules knowingly differ from the engine's: each row states
// both sides, so a change on either one shows here.
const knownDifferences: (Case & { page: string[]; native: string[] })[] = [
  { name: "an empty weekday list", setup: { rules: [rule(weekdays(), "b")] }, moment: WED(), page: ["a"], native: ["b"] },
  {
    name: "a window that starts and ends at the same minute",
    setup: { rules: [rule(weekdays(3), "b", windowed("08:00", "08:00"))] },
    moment: WED(),
    page: ["a"],
    native: ["b"],
  },
  { name: "a playlist interval of 0", setup: { playlist: { intervalSecs: 0 } }, moment: PLAYLIST_MOMENT, page: ["c"], native: ["a"] },
  { name: "a shuffled playlist", setup: { playlist: { shuffle: true } }, moment: PLAYLIST_MOMENT, page: ["d"], native: ["a"] },
  {
    name: "a monitor rule under a shared layout",
    setup: { rules: [rule(weekdays(3), "b", { monitorId: "DISPLAY-2" })] },
    moment: WED(),
    page: ["a", "b"],
    native: ["b"],
  },
];

const TOOL = resolve(process.env.KR_BUILD_DIR ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../build"), "bin/kr_schedule_table");
const toolBuilt = existsSync(TOOL);
if (!toolBuilt) console.warn(`schedule table: ${TOOL} is not built (make build); the native comparison is skipped`);

interface NativeRow {
  assignments: Config["assignments"];
  label: string | null;
}

function native(cases: Case[]): NativeRow[] {
  const input = cases.map((c) => ({
    config: config(c.setup),
    unixSecs: Math.floor(c.moment.getTime() / 1000),
    rotation: c.rotation ?? 0,
  }));
  const out = execFileSync(TOOL, [], { input: JSON.stringify(input), encoding: "utf8", env: { ...process.env } });
  return JSON.parse(out) as NativeRow[];
}

// The engine words its labels differently; the meaning is the same.
const PHASES: Record<string, string> = { 晨曦: "黎明", 白昼: "白天", 黄昏: "黄昏", 夜晚: "夜晚" };
function pageLabel(label: string | null): string | null {
  if (label === null) return null;
  if (label.startsWith("播放列表 · ")) return `播放列表：${label.slice("播放列表 · ".length)}`;
  if (label.startsWith("昼夜节律 · ")) return `日出日落：${PHASES[label.slice("昼夜节律 · ".length)] ?? "?"}`;
  return label;
}

describe.skipIf(!toolBuilt)("against the native resolution", () => {
  it("agrees on what every monitor shows and what decided it", () => {
    const rows = native(sharedCases);
    const page = sharedCases.map((c) => resolveAssignments(config(c.setup), c.moment, c.rotation ?? 0));
    const table = sharedCases.map((c, i) => ({
      case: c.name,
      native: { assignments: rows[i].assignments, label: pageLabel(rows[i].label) },
      page: { assignments: page[i].assignments, label: page[i].activeRuleLabel },
    }));
    for (const row of table) expect(row.page, row.case).toEqual(row.native);
    // the table really covers every source
    expect(new Set(page.map((r) => r.matchedRuleSource))).toEqual(new Set(["default", "rule", "playlist", "solar"]));
  });

  it("differs only where the page's rules say so", () => {
    const rows = native(knownDifferences);
    knownDifferences.forEach((c, i) => {
      const page = resolveAssignments(config(c.setup), c.moment, 0);
      expect(page.assignments.map((a) => a.wallpaperId), c.name).toEqual(c.page);
      expect(rows[i].assignments.map((a) => a.wallpaperId), c.name).toEqual(c.native);
    });
  });
});

describe("times and triggers", () => {
  it.each([
    ["07:05", 425],
    [" 7:05 ", 425],
    ["24:00", 1380],
    ["23:75", 1439],
    ["07:5", 0],
    ["7:05:00", 0],
    ["", 0],
    ["ab:cd", 0],
  ])("parseHhmm(%j) = %i", (text, minute) => expect(parseHhmm(text)).toBe(minute));

  it.each([
    ["22:00", "06:00", [1410, 360], [720, 361]],
    ["08:00", "08:00", [480], [479, 481, 720]],
    ["09:00", "18:00", [540, 1080], [539, 1081]],
  ])("a window from %s to %s", (startHhmm, endHhmm, inside, outside) => {
    const r = { allDay: false, startHhmm, endHhmm };
    for (const m of inside) expect(inRuleWindow(r, m), `${m}`).toBe(true);
    for (const m of outside) expect(inRuleWindow(r, m), `${m}`).toBe(false);
    expect(inRuleWindow({ ...r, allDay: true }, outside[0])).toBe(true);
  });

  it("reads 29 February yearly as 28 February in common years only", () => {
    expect(triggerMatchesDate(annual(2, 29), 2027, 2, 28, 7)).toBe(true);
    expect(triggerMatchesDate(annual(2, 29), 2028, 2, 29, 2)).toBe(true);
    expect(triggerMatchesDate(annual(2, 29), 2028, 2, 28, 1)).toBe(false);
    expect(triggerMatchesDate(annual(2, 29), 2100, 2, 28, 7)).toBe(true); // 2100 is no leap year
  });

  it.each([
    [exact(2026, 3, 5), true, "2026年3月5日"],
    [annual(12, 25), true, "每年 12月25日"],
    [monthly(1), true, "每月 1 日"],
    [weekdays(7, 6), true, "每周六、周日"],
    [weekdays(1, 2, 3, 4, 5, 6, 7), true, "每天"],
    [weekdays(9, 1), true, "每周一、周9"],
    [weekdays(5, 4, 3, 2, 1), false, "每周一、周二、周三、周四、周五 09:00-18:00"],
  ])("describeRule(%j)", (trigger, allDay, text) => {
    expect(describeRule({ trigger, allDay, startHhmm: "09:00", endHhmm: "18:00" })).toBe(text);
  });
});

describe("estimateSolarTimes", () => {
  it("gives Beijing's summer sun and the phase of the moment", () => {
    const t = estimateSolarTimes(BEIJING.latitude, BEIJING.longitude, at(2026, 6, 21, 12));
    // about 04:46 and 19:46 local time in late June
    expect(t.sunriseMins).toBeGreaterThan(280);
    expect(t.sunriseMins).toBeLessThan(295);
    expect(t.sunsetMins).toBeGreaterThan(1178);
    expect(t.sunsetMins).toBeLessThan(1193);
    expect(t.dawnMins).toBe(t.sunriseMins - 45);
    expect(t.duskMins).toBe(t.sunsetMins + 45);
    expect(t.currentPhase).toBe("白天");
    const phaseAt = (mins: number) => estimateSolarTimes(BEIJING.latitude, BEIJING.longitude, juneAt(mins)).currentPhase;
    expect(phaseAt(t.sunriseMins + 44)).toBe("黎明");
    expect(phaseAt(t.sunriseMins + 45)).toBe("白天");
    expect(phaseAt(t.sunsetMins - 30)).toBe("黄昏");
    expect(phaseAt(t.duskMins)).toBe("夜晚");
    expect(phaseAt(t.dawnMins - 1)).toBe("夜晚");
  });

  it("falls back on 06:00 and 18:00 where the sun does not set", () => {
    const t = estimateSolarTimes(80, 10, at(2026, 6, 21, 17, 40));
    expect(t).toEqual({ dawnMins: 315, sunriseMins: 360, sunsetMins: 1080, duskMins: 1125, currentPhase: "黄昏" });
  });
});

describe("resolveAssignments", () => {
  it("picks playlist entries by slot, shuffled by the multiplicative hash", () => {
    const pick = (playlist: Partial<Playlist>, offset = 0) =>
      resolveAssignments(config({ playlist }), PLAYLIST_MOMENT, offset).assignments[0].wallpaperId;
    expect(pick({})).toBe("c"); // index 2
    expect(pick({ shuffle: true })).toBe("d"); // 900 272 098 mod 5 = 3
    expect(pick({ intervalSecs: 0 })).toBe("c");
    expect(pick({}, 1)).toBe("d");
    const r = resolveAssignments(config({ playlist: {} }), PLAYLIST_MOMENT);
    expect(r).toEqual({
      assignments: [{ monitorId: "*", wallpaperId: "c", fit: "contain" }],
      activeRuleLabel: "播放列表：通勤",
      matchedRuleId: null,
      matchedRuleSource: "playlist",
    });
  });

  it("labels a nameless rule by its description and leaves the input alone", () => {
    const c = config({ rules: [rule(weekdays(3), "b", { name: "", monitorId: "DISPLAY-2" })] });
    const before = JSON.stringify(c);
    const r = resolveAssignments(c, WED());
    expect(r.activeRuleLabel).toBe("每周三");
    expect(r.matchedRuleId).toBe(c.schedule.rules[0].id);
    expect(r.assignments).toEqual([
      { monitorId: "*", wallpaperId: "a", fit: "contain" },
      { monitorId: "DISPLAY-2", wallpaperId: "b", fit: "contain" },
    ]);
    expect(JSON.stringify(c)).toBe(before);
  });
});

describe("forecastDays", () => {
  it("uses the current time today and noon on later days", () => {
    const evening = rule(weekdays(1, 2, 3, 4, 5, 6, 7), "b", windowed("18:00", "20:00"));
    const days = forecastDays(config({ rules: [evening] }), 3, WED(19, 15));
    expect(days.map((d) => [d.month, d.day, d.weekday, d.wallpaperId, d.matchedRuleSource])).toEqual([
      [12, 16, 3, "b", "rule"],
      [12, 17, 4, "a", "default"],
      [12, 18, 5, "a", "default"],
    ]);
    expect(forecastDays(config({ rules: [evening] }), 1, WED(21))[0].matchedRuleId).toBeNull();
    expect(forecastDays(config(), 7, at(2026, 12, 30)).map((d) => d.day)).toEqual([30, 31, 1, 2, 3, 4, 5]);
    expect(forecastDays({ ...config(), assignments: [] }, 1, WED())[0].wallpaperId).toBeNull();
  });
});

describe("day edits", () => {
  const workdays = rule(weekdays(1, 2, 3, 4, 5), "b", { id: "work", name: "工作日" });
  const weekly = rule(weekdays(3), "c", { id: "wed", name: "周三" });
  const monthlyRule = rule(monthly(16), "c", { id: "mon" });
  const dayOf = (c: Config, moment = WED()): SchedulePreviewDay => forecastDays(c, 1, moment)[0];
  const edit = (day: SchedulePreviewDay, more: Partial<DayEdit> = {}): DayEdit => ({
    day,
    scope: "weekday",
    editTarget: "singleDay",
    wallpaperId: "e",
    allDay: true,
    startHhmm: "00:00",
    endHhmm: "23:59",
    monitorId: "*",
    name: "",
    ...more,
  });
  const shape = (c: Config) => c.schedule.rules.map((r) => [r.id, r.trigger, r.wallpaperId]);

  it("splits one day off a weekly rule and puts the new rule first", () => {
    const c = config({ rules: [workdays], rulesEnabled: false });
    const { ruleName, nextConfig } = applyDayEdit(c, edit(dayOf(config({ rules: [workdays] })), { newRuleId: "new" }));
    expect(ruleName).toBe("每周三");
    expect(shape(nextConfig)).toEqual([
      ["new", weekdays(3), "e"],
      ["work", weekdays(1, 2, 4, 5), "b"],
    ]);
    expect(nextConfig.schedule.rules[0].name).toBe("每周三");
    expect(nextConfig.schedule.rulesEnabled).toBe(true);
    expect(c.schedule.rules).toEqual([workdays]);
    expect(resolveAssignments(nextConfig, WED()).assignments[0].wallpaperId).toBe("e");
  });

  it.each([
    ["the whole weekly rule keeps its days", [workdays], { editTarget: "wholeRule" as const }, [["work", weekdays(1, 2, 3, 4, 5), "e"]]],
    ["the whole rule by date takes the date", [workdays], { editTarget: "wholeRule" as const, scope: "exactDate" as const }, [["work", exact(2026, 12, 16), "e"]]],
    ["a single-day rule is updated in place", [weekly], {}, [["wed", weekdays(3), "e"]]],
    [
      "a monthly rule stays and a new dated rule goes first",
      [monthlyRule],
      { scope: "exactDate" as const },
      [["rule-day-20261216", exact(2026, 12, 16), "e"], ["mon", monthly(16), "c"]],
    ],
    [
      "a same-day rule elsewhere is reused",
      [monthlyRule, rule(annual(12, 16), "b", { id: "ann", enabled: true })],
      { scope: "annualDate" as const },
      [["mon", monthly(16), "c"], ["ann", annual(12, 16), "e"]],
    ],
  ])("%s", (_name, rules, more, expected) => {
    const c = config({ rules: rules as ScheduleRule[] });
    expect(shape(applyDayEdit(c, edit(dayOf(c), more)).nextConfig)).toEqual(expected);
  });

  it("keeps a rule's id, fit and the trimmed edit name", () => {
    const c = config({ rules: [{ ...weekly, fit: "center" }] });
    const { ruleName, nextConfig } = applyDayEdit(c, edit(dayOf(c), { name: "  假日  ", allDay: false, startHhmm: "08:00" }));
    expect(ruleName).toBe("假日");
    expect(nextConfig.schedule.rules[0]).toMatchObject({ id: "wed", fit: "center", name: "假日", allDay: false, startHhmm: "08:00" });
  });

  it("restores a day: a weekday leaves a weekly rule, a single-day rule goes", () => {
    const c = config({ rules: [workdays], rulesEnabled: true });
    const restored = restoreDayDefault(c, dayOf(c));
    expect(restored.changed).toBe(true);
    expect(restored.affectedRuleName).toBe("工作日");
    expect(shape(restored.nextConfig)).toEqual([["work", weekdays(1, 2, 4, 5), "b"]]);

    const single = config({ rules: [weekly, rule(monthly(1), "c", { id: "first" })] });
    expect(shape(restoreDayDefault(single, dayOf(single)).nextConfig)).toEqual([["first", monthly(1), "c"]]);
    const nothing = restoreDayDefault(config(), dayOf(config()));
    expect(nothing.changed).toBe(false);
    expect(nothing.affectedRuleName).toBeUndefined();
  });
});

describe("formatCountdownText", () => {
  it.each([
    ["12-25", at(2026, 12, 26, 9), "距离 圣诞 还有 364 天"],
    ["12-25", at(2026, 12, 25, 23), "今天是 · 圣诞"],
    ["2026-12-01", at(2026, 12, 26), "圣诞 · 已 25 天"],
    ["2026-13-01", at(2026, 12, 26), "距离 圣诞 还有 6 天"],
    [" 2027-01-01 ", at(2026, 12, 31, 23, 59), "距离 圣诞 还有 1 天"],
    ["99-1-1", at(2026, 12, 26), "圣诞 · 已 10221 天"],
    ["1-2-3-4", at(2026, 12, 26), null],
    ["2026", at(2026, 12, 26), null],
    ["12-x", at(2026, 12, 26), null],
    ["", at(2026, 12, 26), null],
  ])("%j on %s", (date, moment, text) => expect(formatCountdownText("圣诞", date, moment)).toBe(text));

  it("gives nothing without a title", () => {
    expect(formatCountdownText("  ", "12-25", at(2026, 1, 1))).toBeNull();
  });
});
