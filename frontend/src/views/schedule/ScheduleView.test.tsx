import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Config, MonitorInfo, ScheduleRule } from "../../model/types";
import { removeFakeBridge, installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { testConfig, testItem } from "../../testing/mainWindow";
import { ScheduleView } from "./ScheduleView";
import { makeLocalId, withPlaylistCreated } from "./model";

// Whole views render per test: generous limits for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

const ONE: MonitorInfo[] = [
  { id: "M1", name: "左屏", x: 0, y: 0, w: 1920, h: 1080, refreshHz: 60, primary: true, hdrSupported: false },
];
const TWO: MonitorInfo[] = [...ONE, { ...ONE[0], id: "M2", name: "右屏", x: 1920, primary: false }];

const items = () => [testItem("a", { title: "海边" }), testItem("b", { title: "雪山" }), testItem("c", { title: "森林" })];

function rule(id: string, over: Partial<ScheduleRule> = {}): ScheduleRule {
  return {
    id,
    name: id,
    enabled: true,
    trigger: { triggerType: "weekdays", days: [1, 2, 3, 4, 5] },
    allDay: true,
    startHhmm: "00:00",
    endHhmm: "23:59",
    wallpaperId: "b",
    monitorId: "*",
    ...over,
  };
}

function withRules(rules: ScheduleRule[], over: Partial<Config> = {}): Config {
  const c = testConfig(items(), { assignments: [{ monitorId: "*", wallpaperId: "a", fit: "cover" }], ...over });
  return { ...c, schedule: { ...c.schedule, rulesEnabled: true, rules } };
}

let bridge: FakeBridge;
let saves: Array<{ config: Config; message?: string }>;
const last = () => saves[saves.length - 1];

/** The view inside a window stand-in that stores every saved configuration. */
function mount(start: Config, { monitors = ONE, engineLabel = null as string | null, next = vi.fn() } = {}) {
  saves = [];
  function Host() {
    const [config, setConfig] = useState(start);
    return (
      <ScheduleView
        config={config}
        monitors={monitors}
        activeRuleFromEngine={engineLabel}
        onSaveConfig={(c, message) => {
          saves.push({ config: c, message });
          setConfig(c);
        }}
        onNextWallpaper={next}
      />
    );
  }
  return render(<Host />);
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const dialog = () => within(screen.getByRole("dialog"));
const button = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const inDialog = (name: string | RegExp) => fireEvent.click(dialog().getByRole("button", { name }));
const choose = (label: string, value: string) =>
  fireEvent.change(dialog().getByRole("combobox", { name: label }), { target: { value } });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  // Monday 14 December 2026, 23:30 local time
  vi.setSystemTime(new Date(2026, 11, 14, 23, 30));
  bridge = installFakeBridge();
  bridge.replies.solar_times_today = { dawnMins: 400, sunriseMins: 430, sunsetMins: 1010, duskMins: 1040, currentPhase: "夜晚" };
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe("live banner", () => {
  it("shows the engine's label with the wallpaper the page's own resolution picks", () => {
    mount(withRules([rule("周内", { name: "工作日" })]), { engineLabel: "引擎规则" });
    const banner = document.querySelector(".schedule-live-banner")!;
    expect(banner.classList.contains("matched")).toBe(true);
    expect(banner.textContent).toContain("当前命中规则：引擎规则（当前壁纸：雪山）");
  });

  it("reads the everyday line when nothing decides", () => {
    mount(withRules([]));
    expect(document.querySelector(".schedule-live-desc")!.textContent).toBe("当前正在使用日常手动壁纸，无自动规则生效。");
  });
});

describe("rule editor", () => {
  it("saves a window across midnight that holds at 23:30 and not at noon", async () => {
    mount(withRules([rule("old", { trigger: { triggerType: "exactDate", year: 2030, month: 1, day: 1 } })]));
    button(/按每日时段切换/);
    expect(dialog().getByRole("combobox", { name: "开始时间 时" })).toHaveProperty("value", "20");
    choose("开始时间 时", "22");
    choose("结束时间 分", "30");
    inDialog("保存规则");
    await flush();
    const saved = last().config.schedule;
    expect(last().message).toBe("已保存自动切换规则「夜间护眼壁纸」");
    expect(saved.rules.map((r) => r.id)[1]).toBe("old");
    expect(saved.rules[0]).toMatchObject({ allDay: false, startHhmm: "22:00", endHhmm: "07:30", wallpaperId: "a" });
    expect(document.querySelector(".schedule-live-desc")!.textContent).toContain("夜间护眼壁纸");
    // the forecast's later days are resolved at noon, outside the window
    const cards = [...document.querySelectorAll(".forecast-card")];
    expect(cards[0].classList.contains("matched")).toBe(true);
    expect(cards[1].classList.contains("matched")).toBe(false);
  });

  it("keeps 29 February as an annual date, seen on 28 February in a common year", async () => {
    vi.setSystemTime(new Date(2027, 1, 26, 9, 0));
    mount(withRules([]));
    button(/生日 \/ 纪念日/);
    choose("月份", "2");
    choose("日期", "29");
    fireEvent.change(dialog().getByPlaceholderText("例如：我的生日、星期四专属壁纸"), { target: { value: "  " } });
    inDialog("保存规则");
    await flush();
    expect(last().config.schedule.rules[0].trigger).toEqual({ triggerType: "annualDate", month: 2, day: 29 });
    // an empty name becomes the rule's description
    expect(last().message).toBe("已保存自动切换规则「每年 2月29日」");
    const labels = [...document.querySelectorAll(".forecast-card")].map((c) => c.querySelector(".forecast-rule")!.textContent);
    expect(labels.slice(0, 4)).toEqual(["日常壁纸", "日常壁纸", "每年 2月29日", "日常壁纸"]);
  });

  it("fills a holiday, refuses to drop the last weekday and ignores a half-typed date", () => {
    mount(withRules([]));
    button(/按星期切换/);
    const pill = (name: string) => dialog().getByRole("button", { name });
    fireEvent.click(pill("周四"));
    expect(pill("周四").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(pill("周一"));
    fireEvent.click(pill("周四"));
    expect(pill("周一").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(pill("周一"));
    expect(pill("周一").getAttribute("aria-pressed")).toBe("true");

    inDialog("每年纪念日/生日");
    inDialog("平安夜（12/24）");
    expect(dialog().getByPlaceholderText("例如：我的生日、星期四专属壁纸")).toHaveProperty("value", "平安夜");
    expect(dialog().getByRole("button", { name: "平安夜（12/24）" }).getAttribute("aria-pressed")).toBe("true");

    inDialog("指定某天");
    const date = dialog().getByLabelText("选择日期");
    expect(date).toHaveProperty("value", "2026-12-14");
    fireEvent.change(date, { target: { value: "2027-03-05" } });
    expect(date).toHaveProperty("value", "2027-03-05");
    fireEvent.change(date, { target: { value: "" } });
    expect(date).toHaveProperty("value", "2027-03-05");
    inDialog("取消");
    expect(saves).toHaveLength(0);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers the target display only with more than one monitor", () => {
    const { unmount } = mount(withRules([]));
    button(/工作日专注/);
    expect(dialog().queryByRole("combobox", { name: "适用屏幕" })).toBeNull();
    unmount();
    mount(withRules([]), { monitors: TWO });
    button(/工作日专注/);
    choose("适用屏幕", "M2");
    inDialog("保存规则");
    expect(last().config.schedule.rules[0]).toMatchObject({ monitorId: "M2", startHhmm: "09:00", endHhmm: "18:00" });
  });
});

describe("rule list", () => {
  it("moves, switches and deletes rules, saving each change", () => {
    mount(withRules([rule("r1"), rule("r2"), rule("r3")]));
    const row = (i: number) => within(document.querySelectorAll<HTMLElement>(".rule-row")[i]);
    expect(row(0).getByRole("button", { name: "上移优先级" })).toHaveProperty("disabled", true);
    expect(row(2).getByRole("button", { name: "下移优先级" })).toHaveProperty("disabled", true);
    fireEvent.click(row(0).getByRole("button", { name: "下移优先级" }));
    expect(last().config.schedule.rules.map((r) => r.id)).toEqual(["r2", "r1", "r3"]);
    expect(last().message).toBeUndefined();
    fireEvent.click(row(2).getByRole("switch", { name: "启用规则" }));
    expect(last().config.schedule.rules[2].enabled).toBe(false);
    expect(document.querySelectorAll(".rule-row")[2].classList.contains("disabled")).toBe(true);
    fireEvent.click(row(1).getByRole("button", { name: "删除规则" }));
    expect(last()).toMatchObject({ message: "已删除自动切换规则" });
    expect(last().config.schedule.rules.map((r) => r.id)).toEqual(["r2", "r3"]);
    fireEvent.click(screen.getByRole("switch", { name: "启用自动切换规则" }));
    expect(last().config.schedule.rulesEnabled).toBe(false);
  });
});

describe("day editor", () => {
  const card = (i: number) => fireEvent.click(document.querySelectorAll(".forecast-card")[i]);

  it("names each forecast card by its day, with the day's rule and wallpaper in its tooltip", () => {
    mount(withRules([rule("workdays", { name: "工作日" })]));
    const cards = [...document.querySelectorAll(".forecast-card")];
    expect(cards.map((c) => c.querySelector(".forecast-day-label")!.textContent)).toEqual([
      "今天", "明天", "周三", "周四", "周五", "周六", "周日",
    ]);
    expect(cards[1].getAttribute("aria-label")).toBe("编辑 明天 12/15 自动切换壁纸");
    expect(cards[1].getAttribute("title")).toBe("点击修改 12月15日（周二）自动切换壁纸 · 当前：雪山");
    expect(cards[5].querySelector(".forecast-rule")!.textContent).toBe("日常壁纸");
    expect(cards[5].getAttribute("title")).toBe("点击修改 12月19日（周六）自动切换壁纸 · 当前：海边");
  });

  it("splits one day off a Monday-to-Friday rule into a new rule at the top", () => {
    mount(withRules([rule("workdays", { name: "工作日" })]));
    card(1); // Tuesday
    expect(dialog().getByText("该日属于多天循环规则，选择修改范围")).toBeTruthy();
    expect(dialog().getByRole("button", { name: "仅修改周二（自动拆分）" }).getAttribute("aria-pressed")).toBe("true");
    expect(dialog().getByRole("button", { name: "每周二循环" }).getAttribute("aria-pressed")).toBe("true");
    expect(dialog().getByLabelText("规则名称")).toHaveProperty("value", "星期二专属壁纸");
    inDialog(/森林/);
    inDialog("保存并生效");
    expect(last().message).toBe("已更新 12/15 排期「星期二专属壁纸」");
    const rules = last().config.schedule.rules;
    expect(rules.map((r) => r.trigger)).toEqual([
      { triggerType: "weekdays", days: [2] },
      { triggerType: "weekdays", days: [1, 3, 4, 5] },
    ]);
    expect(rules[0].wallpaperId).toBe("c");
  });

  it("edits the whole weekly rule when asked, keeping its days", () => {
    mount(withRules([rule("workdays", { name: "工作日" })]));
    card(1);
    inDialog("修改整条规则「工作日」");
    expect(dialog().queryByText("生效方式")).toBeNull();
    expect(dialog().getByLabelText("规则名称")).toHaveProperty("value", "工作日");
    inDialog(/森林/);
    inDialog("保存并生效");
    expect(last().config.schedule.rules).toHaveLength(1);
    expect(last().config.schedule.rules[0]).toMatchObject({ id: "workdays", wallpaperId: "c", trigger: { days: [1, 2, 3, 4, 5] } });
  });

  it("updates an exact-date rule in place and restores the day by deleting it", () => {
    const exact = rule("x", { name: "考试日", trigger: { triggerType: "exactDate", year: 2026, month: 12, day: 16 } });
    mount(withRules([rule("other", { trigger: { triggerType: "monthlyDay", day: 1 } }), exact]));
    card(2);
    expect(dialog().getByText("当前命中规则：考试日（2026年12月16日）")).toBeTruthy();
    expect(dialog().queryByText("该日属于多天循环规则，选择修改范围")).toBeNull();
    expect(dialog().getByRole("button", { name: "仅 12/16 当天" }).getAttribute("aria-pressed")).toBe("true");
    inDialog("保存并生效");
    expect(last().config.schedule.rules.map((r) => r.id)).toEqual(["other", "x"]);
    card(2);
    inDialog("恢复日常壁纸");
    expect(last().message).toBe("已将 12/16 恢复为日常壁纸");
    expect(last().config.schedule.rules.map((r) => r.id)).toEqual(["other"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("names a playlist day in its status, renames by scope until typed, and opens the full editor unsaved", () => {
    const base = withRules([]);
    const { config } = withPlaylistCreated(base, "夜色", "pl-1");
    mount({ ...config, schedule: { ...config.schedule, playlistEnabled: true } });
    card(3);
    expect(dialog().getByText("当前受「播放列表：夜色」控制，保存后将按更高优先级覆盖该日壁纸")).toBeTruthy();
    expect(dialog().queryByRole("button", { name: "恢复日常壁纸" })).toBeNull();
    inDialog("每年 12/17");
    expect(dialog().getByLabelText("规则名称")).toHaveProperty("value", "每年12月17日纪念");
    fireEvent.change(dialog().getByLabelText("规则名称"), { target: { value: "纪念" } });
    inDialog("仅 12/17 当天");
    expect(dialog().getByLabelText("规则名称")).toHaveProperty("value", "纪念");
    inDialog("完整规则编辑");
    expect(dialog().getByRole("heading").textContent).toBe("编辑自动切换规则");
    expect(dialog().getByRole("button", { name: "指定某天" }).getAttribute("aria-pressed")).toBe("true");
    expect(saves).toHaveLength(0);
  });

  it("filters the picker of a large library by title, tags and codec", () => {
    const many = Array.from({ length: 8 }, (_, i) => testItem(`w${i}`, { title: `壁纸${i}`, tags: i === 3 ? ["Ocean"] : [], codec: i === 5 ? "HEVC" : null }));
    mount(testConfig(many));
    card(0);
    const search = dialog().getByPlaceholderText("搜索壁纸名称或标签...");
    const options = () => [...document.querySelectorAll(".forecast-wp-option-title")].map((e) => e.textContent);
    fireEvent.change(search, { target: { value: "  ocean " } });
    expect(options()).toEqual(["壁纸3"]);
    fireEvent.change(search, { target: { value: "hevc" } });
    expect(options()).toEqual(["壁纸5"]);
    fireEvent.change(search, { target: { value: "无此项" } });
    expect(dialog().getByText("没有匹配的壁纸")).toBeTruthy();
  });
});

describe("solar section", () => {
  it("asks for today's times, falls back on the estimate, and saves city and slots", async () => {
    mount(withRules([]));
    await flush();
    expect(bridge.calls.find((c) => c.command === "solar_times_today")?.args).toEqual({ latitude: 39.9042, longitude: 116.4074 });
    expect(document.querySelector(".solar-summary-bar")!.textContent).toBe("当前时段：夜晚黎明 06:40日出 07:10日落 16:50入夜 17:20");

    bridge.errors.solar_times_today = "无法计算";
    fireEvent.change(screen.getByRole("combobox", { name: "所在城市" }), { target: { value: "东京" } });
    expect(last().config.schedule.solar).toMatchObject({ city: "东京", latitude: 35.6762, longitude: 139.6503 });
    await flush();
    expect(bridge.calls.filter((c) => c.command === "solar_times_today")).toHaveLength(2);
    expect(document.querySelector(".solar-summary-bar")!.textContent).not.toContain("16:50");

    fireEvent.change(screen.getByRole("combobox", { name: "黄昏" }), { target: { value: "b" } });
    expect(last().config.schedule.solar.duskWallpaperId).toBe("b");
    fireEvent.change(screen.getByRole("combobox", { name: "黄昏" }), { target: { value: "" } });
    expect("duskWallpaperId" in last().config.schedule.solar).toBe(false);
    fireEvent.click(screen.getByRole("switch", { name: "启用日出日落切换" }));
    expect(last().config.schedule.solar.enabled).toBe(true);
  });

  it("keeps a city outside the presets until one is picked", () => {
    const c = withRules([]);
    mount({ ...c, schedule: { ...c.schedule, solar: { ...c.schedule.solar, city: "拉萨", latitude: 29.65, longitude: 91.1 } } });
    expect(screen.getByRole("combobox", { name: "所在城市" })).toHaveProperty("value", "拉萨");
    expect(bridge.calls[0].args).toEqual({ latitude: 29.65, longitude: 91.1 });
  });
});

describe("playlists", () => {
  it("names unnamed playlists by number and activates only the first", () => {
    mount(testConfig([...items(), testItem("d"), testItem("e")]));
    button("新建播放列表");
    fireEvent.keyDown(screen.getByPlaceholderText("例如：专注工作集、夜色风景"), { key: "Enter" });
    expect(saves.map((s) => s.message)).toEqual(["已创建播放列表「我的轮播 1」", "已创建播放列表「我的轮播 2」"]);
    const { playlists, schedule } = last().config;
    expect(playlists.map((p) => [p.name, p.wallpaperIds.length, p.intervalSecs, p.shuffle])).toEqual([
      ["我的轮播 1", 4, 900, false],
      ["我的轮播 2", 4, 900, false],
    ]);
    expect(schedule.activePlaylistId).toBe(playlists[0].id);
    expect(playlists[0].id).toMatch(/^pl-\d+-[0-9a-z]{1,4}$/);
  });

  it("edits items, interval and shuffle, and hands the active mark on when deleting", () => {
    mount(testConfig(items()));
    fireEvent.change(screen.getByPlaceholderText("例如：专注工作集、夜色风景"), { target: { value: " 白天 " } });
    button("新建播放列表");
    button("新建播放列表");
    const first = () => within(document.querySelectorAll<HTMLElement>(".playlist-card")[0]);
    expect(first().getByText("白天")).toBeTruthy();
    fireEvent.click(first().getByRole("button", { name: "雪山" }));
    expect(last().config.playlists[0].wallpaperIds).toEqual(["a", "c"]);
    fireEvent.click(first().getByRole("button", { name: "雪山" }));
    expect(last().config.playlists[0].wallpaperIds).toEqual(["a", "c", "b"]);
    fireEvent.change(first().getByRole("combobox"), { target: { value: "3600" } });
    fireEvent.click(first().getByRole("checkbox", { name: "随机顺序" }));
    expect(last().config.playlists[0]).toMatchObject({ intervalSecs: 3600, shuffle: true });

    fireEvent.click(first().getByRole("button", { name: "删除播放列表 白天" }));
    expect(last().config.schedule.activePlaylistId).toBe(last().config.playlists[0].id);
    fireEvent.click(first().getByRole("button", { name: /删除播放列表/ }));
    expect(last().config.playlists).toEqual([]);
    expect(last().config.schedule.activePlaylistId).toBeNull();
  });

  it("flips the rotation switches and asks for the next wallpaper", () => {
    const next = vi.fn();
    mount(testConfig(items()), { next });
    fireEvent.click(screen.getByRole("switch", { name: "每次锁屏解锁 / 唤醒屏幕后自动换一张" }));
    expect(last().config.schedule.rotateOnUnlock).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "启用播放列表轮播" }));
    expect(last().config.schedule.playlistEnabled).toBe(!testConfig([]).schedule.playlistEnabled);
    button("立即切换下一张");
    expect(next).toHaveBeenCalledOnce();
  });
});

describe("makeLocalId", () => {
  it("joins the prefix, the time and four base-36 characters of the fraction", () => {
    expect(makeLocalId("rule", 1700000000000, 0.5)).toBe("rule-1700000000000-i");
    expect(makeLocalId("pl", 5, 0.123456)).toMatch(/^pl-5-[0-9a-z]{4}$/);
  });
});
