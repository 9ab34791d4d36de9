import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Config, ScheduleRule } from "../../model/types";
import { testConfig, testItem } from "../../testing/mainWindow";
import { SILENT } from "../main/flows";
import { countdownPill, dateText, initialBackgroundId, progressPercent } from "./focus";
import { FocusView } from "./FocusView";

vi.mock("../../render/WallpaperStage", () => ({
  WallpaperStage: (p: { item: { id: string } }) => <div data-testid="stage" data-item={p.item.id} />,
}));

const STATS = { cpuPercent: 0, memPercent: 0 };
const tickSeconds = (n: number) => act(() => vi.advanceTimersByTimeAsync(n * 1000));

function rule(name: string, trigger: ScheduleRule["trigger"], enabled = true): ScheduleRule {
  return { id: name, name, enabled, trigger, allDay: true, startHhmm: "00:00", endHhmm: "23:59", wallpaperId: "a", monitorId: "*" };
}

describe("focus rules", () => {
  it("takes its background from the first assignment, else the first item, else the aurora", () => {
    const items = [testItem("a"), testItem("b")];
    expect(initialBackgroundId(testConfig(items, { assignments: [{ monitorId: "*", wallpaperId: "b", fit: "cover" }] }))).toBe("b");
    expect(initialBackgroundId(testConfig(items))).toBe("a");
    expect(initialBackgroundId(testConfig([]))).toBe("builtin-aurora");
  });

  it("writes the date with the weekday after two blanks", () => {
    expect(dateText(new Date(2027, 2, 1))).toBe("2027年3月1日  星期一");
  });

  it.each([
    [25, 1500, 0],
    [25, 750, 50],
    [25, 0, 100],
    [0, 0, 0],
  ])("progress of %i minutes with %i s left is %i %%", (length, remaining, pct) => {
    expect(progressPercent(length, remaining)).toBe(pct);
  });

  const now = new Date(2026, 2, 1, 9, 0);
  it.each([
    ["an enabled annual rule", [rule("生日", { triggerType: "annualDate", month: 3, day: 8 })], "距离 生日 还有 7 天"],
    ["the first dated rule in list order", [
      rule("周四", { triggerType: "weekdays", days: [4] }),
      rule("考试", { triggerType: "exactDate", year: 2026, month: 3, day: 2 }),
      rule("生日", { triggerType: "annualDate", month: 3, day: 8 }),
    ], "距离 考试 还有 1 天"],
    ["a disabled one is skipped", [rule("生日", { triggerType: "annualDate", month: 3, day: 8 }, false)], null],
    ["no dated rule", [rule("周四", { triggerType: "weekdays", days: [4] })], null],
  ])("countdown pill: %s", (_, rules, text) => {
    const c = testConfig([]);
    const config: Config = { ...c, schedule: { ...c.schedule, rules } };
    expect(countdownPill(config, now)).toBe(text);
  });
});

describe("focus view", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function mount(config = testConfig([testItem("a", { title: "甲" }), testItem("b", { title: "乙" })])) {
    const onToast = vi.fn();
    render(<FocusView config={config} spectrum={SILENT} sysStats={STATS} onToast={onToast} />);
    return onToast;
  }
  const remaining = () => screen.getByRole("timer").textContent;

  it("counts down from 25:00 and chimes with the toast at the end; start again restarts", async () => {
    const onToast = mount();
    expect(remaining()).toBe("25:00");
    fireEvent.click(screen.getByRole("button", { name: /开始专注/ }));
    await tickSeconds(1);
    expect(remaining()).toBe("24:59");
    await tickSeconds(1499);
    expect(remaining()).toBe("00:00");
    expect(onToast).toHaveBeenCalledTimes(1);
    expect(onToast).toHaveBeenCalledWith("专注时间到！休息一下眼睛吧");
    expect(screen.getByRole("button", { name: /开始专注/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /开始专注/ }));
    expect(remaining()).toBe("25:00");
    await tickSeconds(3);
    expect(remaining()).toBe("24:57");
    expect(onToast).toHaveBeenCalledTimes(1);
  });

  it("a length chip stops the timer: the break while running shows 05:00", async () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: /开始专注/ }));
    await tickSeconds(10);
    fireEvent.click(screen.getByRole("button", { name: "5 分钟小憩" }));
    expect(remaining()).toBe("05:00");
    await tickSeconds(5);
    expect(remaining()).toBe("05:00");
    expect(screen.getByRole("button", { name: "5 分钟小憩" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("covers the window when the browser refuses full screen, and a second press returns", async () => {
    HTMLElement.prototype.requestFullscreen = vi.fn(() => Promise.reject(new Error("refused")));
    mount();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /全屏沉浸屏保/ }));
    });
    expect(document.querySelector(".focus-stage")!.classList.contains("is-fullscreen")).toBe(true);
    expect(screen.getByRole("button", { name: /退出屏保/ })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(document.querySelector(".focus-hud")!.classList.contains("hidden")).toBe(true);
    fireEvent.pointerMove(document.querySelector(".focus-stage")!);
    expect(document.querySelector(".focus-hud")!.classList.contains("visible")).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /退出屏保/ }));
    });
    expect(document.querySelector(".focus-stage")!.classList.contains("is-fullscreen")).toBe(false);
  });

  it("changes its background with the select", () => {
    mount();
    expect(screen.getByTestId("stage").dataset.item).toBe("a");
    fireEvent.change(screen.getByRole("combobox", { name: "背景" }), { target: { value: "b" } });
    expect(screen.getByTestId("stage").dataset.item).toBe("b");
    expect(screen.getByRole("option", { name: "背景：乙" })).toBeTruthy();
  });
});
