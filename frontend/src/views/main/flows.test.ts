import { describe, expect, it } from "vitest";
import { defaultConfig } from "../../model/config";
import type { Config, LayoutMode, WallpaperItem } from "../../model/types";
import { fill, pauseDurationLabel, pickSelectedMonitor, resumePillText, toSpectrumRecord, withWallpaperApplied } from "./flows";

describe("pause-for labels", () => {
  it.each([
    [15, "15 分钟", "15 min"],
    [30, "30 分钟", "30 min"],
    [60, "1 小时", "1 hour"],
    [120, "2 小时", "2 hours"],
  ])("%i minutes", (minutes, zh, en) => {
    expect(pauseDurationLabel(minutes, "zh")).toBe(zh);
    expect(pauseDurationLabel(minutes, "en")).toBe(en);
  });
});

describe("resume pill", () => {
  const now = new Date(2026, 11, 20, 23, 50);
  const at = (h: number, m: number, dayOffset = 0) => new Date(2026, 11, 20 + dayOffset, h, m).getTime();
  it.each([
    ["later today", at(23, 55), "将于 23:55 自动恢复", "Resumes at 23:55"],
    ["just after midnight", at(0, 10, 1), "将于明天 00:10 自动恢复", "Resumes tomorrow at 00:10"],
    ["already over", at(23, 40), "", ""],
    ["exactly now", now.getTime(), "", ""],
  ])("%s", (_, until, zh, en) => {
    expect(resumePillText(until, now, "zh")).toBe(zh);
    expect(resumePillText(until, now, "en")).toBe(en);
  });
});

describe("apply to a monitor", () => {
  const item = { id: "new", title: "New" } as WallpaperItem;
  function config(layout: LayoutMode, assignments: Config["assignments"]): Config {
    const c = defaultConfig();
    return { ...c, layout, assignments, wallpapers: [...c.wallpapers, { ...c.wallpapers[0], id: "new", lastUsedAt: null }] };
  }
  const A = (monitorId: string, wallpaperId: string, fit: "cover" | "contain" = "cover") => ({ monitorId, wallpaperId, fit });

  it.each([
    ["clone replaces all with one for every monitor", "clone", [A("M1", "x", "contain"), A("M2", "y")], "M2", [A("*", "new", "contain")]],
    ["span does the same", "span", [A("*", "x")], "M1", [A("*", "new")]],
    ["per monitor to every monitor", "perMonitor", [A("M1", "x"), A("M2", "y")], "*", [A("*", "new")]],
    ["per monitor, known monitor keeps its fit", "perMonitor", [A("M1", "x"), A("M2", "y", "contain")], "M2", [A("M1", "x"), A("M2", "new", "contain")]],
    ["per monitor, only the monitor's first entry", "perMonitor", [A("M2", "x"), A("M2", "y")], "M2", [A("M2", "new"), A("M2", "y")]],
    ["per monitor, new monitor takes the first fit", "perMonitor", [A("M1", "x", "contain")], "M3", [A("M1", "x", "contain"), A("M3", "new", "contain")]],
    ["no assignments: fit cover", "perMonitor", [], "M1", [A("M1", "new")]],
  ] as const)("%s", (_, layout, before, monitorId, after) => {
    const next = withWallpaperApplied(config(layout, [...before]), item, monitorId, "2026-12-20T10:00:00.000Z");
    expect(next.assignments).toEqual(after);
    expect(next.wallpapers.find((w) => w.id === "new")?.lastUsedAt).toBe("2026-12-20T10:00:00.000Z");
  });
});

describe("small helpers", () => {
  it("keeps a selected monitor, else picks the primary, else the first", () => {
    const m = (id: string, primary = false) => ({ id, primary }) as never;
    expect(pickSelectedMonitor("B", [m("A", true)])).toBe("B");
    expect(pickSelectedMonitor("", [m("A"), m("B", true)])).toBe("B");
    expect(pickSelectedMonitor("", [m("A"), m("B")])).toBe("A");
    expect(pickSelectedMonitor("", [])).toBe("");
  });

  it("fills placeholders by name and empties missing ones", () => {
    expect(fill("{n} of {size}{x}", { n: 3, size: "1 KB" })).toBe("3 of 1 KB");
  });

  it("decides a spectrum reply's activity from its flag, else from its levels", () => {
    const silent = { bands: new Array(16).fill(0), bass: 0, mid: 0, treble: 0, peak: 0 };
    expect(toSpectrumRecord(silent).active).toBe(false);
    expect(toSpectrumRecord({ ...silent, bands: [0, 0.2] }).active).toBe(true);
    expect(toSpectrumRecord({ ...silent, bass: 0.5, active: false }).active).toBe(false);
    expect(toSpectrumRecord(null).bands).toHaveLength(16);
  });
});
