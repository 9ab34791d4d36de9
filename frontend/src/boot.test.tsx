import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MONITOR, rootView } from "./boot";
import { defaultConfig } from "./config";
import { ErrorBoundary } from "./ErrorBoundary";
import { ScreensaverView } from "./ScreensaverView";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./testing/fakeBridge";
import { WALLPAPER_STATE_EVENT, WallpaperSurfaceView } from "./WallpaperSurfaceView";
import type { WallpaperSurface } from "./types";

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

describe("page modes", () => {
  it.each([
    ["", "App"],
    ["?mode=screensaver", "ScreensaverView"],
    ["?mode=wallpaper&monitor=DISPLAY-3", "WallpaperSurfaceView"],
    ["?mode=other", "App"],
  ])("%j renders %s", (search, name) => {
    expect((rootView(search).type as { name: string }).name).toBe(name);
  });

  it("shows DISPLAY-1 when the wallpaper page names no monitor", () => {
    expect(rootView("?mode=wallpaper").props.monitorId).toBe(DEFAULT_MONITOR);
    expect(rootView("?mode=wallpaper&monitor=").props.monitorId).toBe("DISPLAY-1");
    expect(rootView("?mode=wallpaper&monitor=HDMI-2").props.monitorId).toBe("HDMI-2");
  });
});

describe("ErrorBoundary", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [new Error("坏掉的视图"), "坏掉的视图"],
    [new Error(""), "界面渲染出现未预期异常"],
    ["not an error", "界面渲染出现未预期异常"],
  ])("turns %j into the recovery panel", (thrown, message) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    // React reports the render error to the window as well; keep the output clean.
    const swallow = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener("error", swallow);
    function Broken(): never {
      throw thrown;
    }
    try {
      render(
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>,
      );
    } finally {
      window.removeEventListener("error", swallow);
    }
    const panel = screen.getByRole("alert");
    expect(panel.textContent).toContain("Korvendal 界面遇到意外异常");
    expect(panel.querySelector("pre")?.textContent).toBe(message);
    expect(screen.getByRole("button", { name: "重新加载界面" })).toBeTruthy();
    expect(log.mock.calls.some((c) => c[0] === "[Korvendal ErrorBoundary]")).toBe(true);
  });
});

describe("ScreensaverView", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });

  it("shows the first assignment's wallpaper, else the first item, else only the clock", async () => {
    const config = defaultConfig();
    config.assignments = [{ monitorId: "*", wallpaperId: "builtin-ocean", fit: "cover" }];
    bridge.replies.get_config = config;
    const first = render(<ScreensaverView />);
    await flush();
    expect(first.container.querySelector("[data-wallpaper-id]")?.getAttribute("data-wallpaper-id")).toBe("builtin-ocean");
    first.unmount();

    config.assignments = [{ monitorId: "*", wallpaperId: "gone", fit: "cover" }];
    const second = render(<ScreensaverView />);
    await flush();
    expect(second.container.querySelector("[data-wallpaper-id]")?.getAttribute("data-wallpaper-id")).toBe("builtin-aurora");
    second.unmount();

    bridge.errors.get_config = "连接后台引擎超时";
    const third = render(<ScreensaverView />);
    await flush();
    expect(third.container.querySelector("[data-wallpaper-id]")).toBeNull();
    expect(third.container.textContent).toContain("Korvendal 屏保");
  });

  it("shows the 24-hour time and the date", async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 7, 3, 0));
    bridge.replies.get_config = defaultConfig();
    const { container } = render(<ScreensaverView />);
    expect(container.textContent).toContain("07:03");
    expect(container.textContent).toContain("2026年1月5日 · Korvendal 屏保");
    act(() => {
      vi.advanceTimersByTime(60_000);
    });
    expect(container.textContent).toContain("07:04");
  });

  it("ignores input in the first 600 ms and pointer jitter of up to 14 pixels", () => {
    render(<ScreensaverView />);
    act(() => vi.advanceTimersByTime(500));
    fireEvent.keyDown(window, { key: "a" });
    fireEvent.mouseDown(window);
    expect(bridge.closed).toBe(0);
    act(() => vi.advanceTimersByTime(200));
    fireEvent.mouseMove(window, { clientX: 100, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 110, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 100, clientY: 114 });
    expect(bridge.closed).toBe(0);
    fireEvent.mouseMove(window, { clientX: 115, clientY: 100 });
    expect(bridge.closed).toBe(1);
  });

  it("closes on a key press after the grace period", () => {
    render(<ScreensaverView />);
    act(() => vi.advanceTimersByTime(700));
    fireEvent.keyDown(window, { key: "a" });
    expect(bridge.closed).toBe(1);
  });
});

describe("WallpaperSurfaceView", () => {
  let bridge: FakeBridge;
  const surface = (monitorId: string, title: string): WallpaperSurface => ({
    monitorId,
    item: { ...defaultConfig().wallpapers[9], title }, // builtin-minimal-stats
    fit: "cover",
    layout: "clone",
    paused: false,
    fpsCap: 60,
    muted: true,
    volume: 0.5,
    mouseParallax: true,
    audioReactive: true,
  });

  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(removeFakeBridge);

  it("asks for its monitor, takes only its own new states and stops listening when gone", async () => {
    bridge.replies.get_wallpaper_surface = null;
    const view = render(<WallpaperSurfaceView monitorId="DISPLAY-2" />);
    await flush();
    expect(bridge.calls[0]).toEqual({ command: "get_wallpaper_surface", args: { monitorId: "DISPLAY-2" } });
    expect(view.container.querySelector(".kr-wallpaper-blank")).not.toBeNull();

    act(() => bridge.emit(WALLPAPER_STATE_EVENT, surface("DISPLAY-9", "other")));
    expect(view.container.querySelector(".kr-wallpaper-blank")).not.toBeNull();
    act(() => bridge.emit(WALLPAPER_STATE_EVENT, surface("DISPLAY-2", "mine")));
    expect(view.container.querySelector("[data-wallpaper-id]")).not.toBeNull();
    act(() => bridge.emit(WALLPAPER_STATE_EVENT, null));
    expect(view.container.querySelector("[data-wallpaper-id]")).not.toBeNull();

    view.unmount();
    expect(() => bridge.emit(WALLPAPER_STATE_EVENT, surface("DISPLAY-2", "late"))).not.toThrow();
  });

  it("polls system load while the scene shows it", async () => {
    vi.useFakeTimers();
    try {
      bridge.replies.get_wallpaper_surface = surface("DISPLAY-1", "stats");
      bridge.replies.system_stats = { cpuPercent: 10, memPercent: 20 };
      render(<WallpaperSurfaceView monitorId="DISPLAY-1" />);
      await flush();
      const polls = () => bridge.calls.filter((c) => c.command === "system_stats").length;
      expect(polls()).toBeGreaterThanOrEqual(1);
      const before = polls();
      await act(async () => {
        vi.advanceTimersByTime(4000);
      });
      expect(polls()).toBe(before + 2);
      expect(bridge.calls.some((c) => c.command === "media_now_playing")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
