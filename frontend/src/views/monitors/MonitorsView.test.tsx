import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../locale";
import type { Config, MonitorInfo } from "../../model/types";
import { removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { RUNNING, callsOf, installMainBridge, testConfig, testItem } from "../../testing/mainWindow";
import { App } from "../main/App";
import { monitorMap, profileId, withLayout } from "./model";

vi.mock("../../render/WallpaperStage", () => ({ WallpaperStage: () => <div data-testid="stage" /> }));

const screenAt = (id: string, x: number, y: number, w = 1920, h = 1080, primary = false): MonitorInfo => ({
  id,
  name: id,
  x,
  y,
  w,
  h,
  refreshHz: 60,
  primary,
  hdrSupported: false,
});

describe("monitorMap", () => {
  it.each([
    ["two side by side", [screenAt("A", 0, 0), screenAt("B", 1920, 0)], 640, 180, [[0, 0, 320, 180], [320, 0, 320, 180]]],
    [
      "a 4K screen above the primary one",
      [screenAt("P", 0, 0, 1920, 1080, true), screenAt("U", 0, -2160, 3840, 2160)],
      249,
      210,
      [[0, 140, 124, 70], [0, 0, 249, 140]],
    ],
    ["none", [], 520, 180, []],
  ])("%s", (_, monitors, width, height, boxes) => {
    const map = monitorMap(monitors as MonitorInfo[]);
    expect([map.width, map.height]).toEqual([width, height]);
    expect(map.boxes.map((b) => [b.left, b.top, b.width, b.height])).toEqual(boxes);
  });

  it("keeps the id form of a profile", () => {
    expect(profileId(1700000000000, 0.5)).toBe("prof-1700000000000-i000");
  });
});

describe("withLayout", () => {
  const monitors = [screenAt("M1", 0, 0), screenAt("M2", 1920, 0), screenAt("M3", 3840, 0)];
  const items = [testItem("v1"), testItem("v2")];
  it.each([
    [
      "per monitor → clone keeps the first as every monitor's",
      testConfig(items, {
        layout: "perMonitor",
        assignments: [
          { monitorId: "M1", wallpaperId: "v2", fit: "contain" },
          { monitorId: "M2", wallpaperId: "v1", fit: "cover" },
          { monitorId: "M3", wallpaperId: "v1", fit: "cover" },
        ],
      }),
      "clone",
      [{ monitorId: "*", wallpaperId: "v2", fit: "contain" }],
    ],
    [
      "one '*' → per monitor gives each monitor that wallpaper, fit cover",
      testConfig(items, { assignments: [{ monitorId: "*", wallpaperId: "v2", fit: "stretch" }] }),
      "perMonitor",
      ["M1", "M2", "M3"].map((monitorId) => ({ monitorId, wallpaperId: "v2", fit: "cover" })),
    ],
    [
      "per monitor keeps own assignments and drops others",
      testConfig(items, {
        assignments: [
          { monitorId: "gone", wallpaperId: "v2", fit: "cover" },
          { monitorId: "M2", wallpaperId: "v1", fit: "center" },
        ],
      }),
      "perMonitor",
      [
        { monitorId: "M1", wallpaperId: "v2", fit: "cover" },
        { monitorId: "M2", wallpaperId: "v1", fit: "center" },
        { monitorId: "M3", wallpaperId: "v2", fit: "cover" },
      ],
    ],
    ["per monitor without a base leaves nothing to spread", testConfig([]), "perMonitor", []],
  ])("%s", (_, config, mode, assignments) => {
    const next = withLayout(config as Config, mode as Config["layout"], monitors);
    expect(next.layout).toBe(mode);
    expect(next.assignments).toEqual(assignments);
  });
});

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const toastText = () => document.querySelector(".toast")?.textContent ?? null;
let bridge: FakeBridge;

async function openDisplays(config: Config, replies: Record<string, unknown> = {}, errors: Record<string, string> = {}) {
  bridge = installMainBridge(config, replies, errors);
  render(<App />);
  await flush();
  fireEvent.click(screen.getByRole("button", { name: /^(显示器|Displays)$/ }));
  await flush();
}
const lastSaved = (): Config => callsOf(bridge, "save_config").at(-1)!.args.config as Config;

describe("displays view", { timeout: 30000 }, () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setLocale("zh");
    localStorage.clear();
    localStorage.setItem("korvendal.privacy_ack.v2", "1");
  });
  afterEach(() => {
    removeFakeBridge();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const two = [screenAt("M1", 0, 0, 1920, 1080, true), { ...screenAt("M2", 1920, 0, 2560, 1440), hdrSupported: true }];
  const library = (over: Partial<Config> = {}) =>
    testConfig([testItem("v1", { title: "海边" }), testItem("v2", { title: "雪山", width: 3840, height: 2160 })], {
      assignments: [{ monitorId: "*", wallpaperId: "v1", fit: "cover" }],
      ...over,
    });

  it("draws each monitor with its badges, state and what the engine says it shows", async () => {
    const status = {
      ...RUNNING,
      monitors: [{ ...two[1], wallpaperId: "v2", state: "播放中", hdrActive: true }],
    };
    await openDisplays(library(), { list_monitors: two, engine_status: status });
    const boxes = [...document.querySelectorAll<HTMLElement>(".monitor-box")];
    expect(boxes.map((b) => b.textContent)).toEqual([
      "M1主屏1920×1080 · 60Hz · 就绪",
      "M2HDR 已开启2560×1440 · 60Hz · 播放中",
    ]);
    expect(boxes[0].classList.contains("selected")).toBe(true);
    fireEvent.click(boxes[1]);
    expect(boxes[1].classList.contains("selected")).toBe(true);
    expect(document.querySelector(".monitor-map")!.getAttribute("style")).toContain("width: 640px");
  });

  it("changes the layout and the fit of every assignment or the selected monitor's only", async () => {
    await openDisplays(library(), { list_monitors: two });
    fireEvent.click(screen.getByRole("button", { name: /每屏独立/ }));
    await flush();
    expect(toastText()).toBe("已更新多屏显示模式");
    expect(lastSaved().assignments.map((a) => a.monitorId)).toEqual(["M1", "M2"]);
    expect(screen.getByRole("heading", { name: "当前选中屏幕：M1" })).toBeTruthy();

    fireEvent.click(document.querySelectorAll(".monitor-box")[1]);
    fireEvent.change(screen.getByRole("combobox", { name: "画面填充方式" }), { target: { value: "contain" } });
    await flush();
    expect(lastSaved().assignments.map((a) => a.fit)).toEqual(["cover", "contain"]);

    fireEvent.change(screen.getByRole("combobox", { name: "当前壁纸" }), { target: { value: "v2" } });
    await flush();
    expect(toastText()).toBe("已应用「雪山」");
    expect(lastSaved().assignments).toEqual([
      { monitorId: "M1", wallpaperId: "v1", fit: "cover" },
      { monitorId: "M2", wallpaperId: "v2", fit: "contain" },
    ]);

    fireEvent.click(screen.getByRole("button", { name: /镜像同屏/ }));
    await flush();
    fireEvent.change(screen.getByRole("combobox", { name: "画面填充方式" }), { target: { value: "stretch" } });
    await flush();
    expect(lastSaved()).toMatchObject({ layout: "clone", assignments: [{ monitorId: "*", wallpaperId: "v1", fit: "stretch" }] });
    expect(screen.getByRole("heading", { name: "当前壁纸与缩放设置" })).toBeTruthy();
  });

  it("applies to every monitor directly in the per-monitor layout with one monitor", async () => {
    await openDisplays(library({ layout: "perMonitor", assignments: [{ monitorId: "M1", wallpaperId: "v1", fit: "center" }] }));
    fireEvent.click(screen.getByRole("button", { name: /^(壁纸库|Library)$/ }));
    await flush();
    const card = screen.getAllByRole("article").find((a) => a.textContent?.includes("雪山"))!;
    fireEvent.click(within(card).getByRole("button", { name: "设为桌面壁纸" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(lastSaved().assignments).toEqual([{ monitorId: "*", wallpaperId: "v2", fit: "center" }]);
  });

  it("saves, applies and deletes profiles", async () => {
    const applied = (args: { profileId: string }) => ({
      ...library({ profiles: [] }),
      activeProfileId: args.profileId,
      profiles: [{ ...lastSaved().profiles[0] }],
    });
    const existing = ["p1", "p2"].map((id) => ({
      id,
      name: id,
      layout: "clone" as const,
      assignments: [],
      audio: true,
      volume: 1,
      hideDesktopIcons: false,
      taskbarStyle: "system" as const,
      taskbarColor: "#1e293b",
      taskbarOpacity: 0.65,
      createdAt: "2026-01-01T00:00:00Z",
    }));
    await openDisplays(library({ profiles: existing }), { apply_wallpaper_profile: applied });
    fireEvent.keyDown(screen.getByPlaceholderText("输入方案名称（如：办公护眼、游戏沉浸、投屏纯净）"), { key: "Enter" });
    await flush();
    expect(toastText()).toBe("已保存桌面方案「桌面方案 3」（同步至托盘右键快捷切换）");
    const saved = lastSaved();
    const made = saved.profiles[2];
    expect(saved.activeProfileId).toBe(made.id);
    expect(made).toMatchObject({
      name: "桌面方案 3",
      layout: "clone",
      assignments: [{ monitorId: "*", wallpaperId: "v1", fit: "cover" }],
      taskbarColor: saved.settings.taskbarColor || "#1e293b",
    });
    expect(made.id).toMatch(/^prof-\d+-[0-9a-z]{4}$/);
    const cards = () => [...document.querySelectorAll<HTMLElement>(".profile-card")];
    expect(cards()[2].classList.contains("active")).toBe(true);
    expect(cards()[2].textContent).toMatch(/桌面方案 3当前1 屏 · (有声|静音) · (隐藏图标|显示图标)/);

    fireEvent.click(within(cards()[0]).getByRole("button", { name: /p1/ }));
    await flush();
    expect(callsOf(bridge, "apply_wallpaper_profile")[0].args).toEqual({ profileId: "p1" });
    expect(toastText()).toBe("已一键切换桌面方案「p1」");

    bridge.errors.apply_wallpaper_profile = "找不到指定的桌面方案预设";
    fireEvent.click(within(cards()[0]).getByRole("button", { name: /p1/ }));
    await flush();
    expect(document.querySelector(".toast.error")?.textContent).toBe("找不到指定的桌面方案预设");

    fireEvent.click(within(cards()[0]).getByRole("button", { name: "删除方案" }));
    await flush();
    expect(toastText()).toBe("已删除桌面方案预设");
    expect(lastSaved().profiles.map((p) => p.id)).not.toContain("p1");
  });

  it("leaves no active profile when the active one is deleted, in English texts too", async () => {
    setLocale("en");
    const profile = {
      id: "prof-1",
      name: "Work",
      layout: "clone" as const,
      assignments: [{ monitorId: "*", wallpaperId: "v1", fit: "cover" as const }],
      audio: false,
      volume: 1,
      hideDesktopIcons: true,
      taskbarStyle: "system" as const,
      taskbarColor: "#1e293b",
      taskbarOpacity: 0.65,
      createdAt: "2026-01-01T00:00:00Z",
    };
    await openDisplays(library({ profiles: [profile], activeProfileId: "prof-1" }));
    expect(document.querySelector(".profile-card")!.textContent).toBe("WorkActive1 screen(s) · Muted · Icons Hidden");
    fireEvent.click(screen.getByRole("button", { name: "Delete profile" }));
    await flush();
    expect(toastText()).toBe("Profile deleted");
    expect("activeProfileId" in lastSaved()).toBe(false);
    fireEvent.change(screen.getByPlaceholderText("Preset name (e.g. Work Focus, Gaming)"), { target: { value: " Game " } });
    fireEvent.click(screen.getByRole("button", { name: "Save Current Setup" }));
    await flush();
    expect(toastText()).toBe('Saved desktop profile "Game"');
  });
});
