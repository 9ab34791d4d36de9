import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultConfig } from "../../model/config";
import type { WallpaperSurface } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { WALLPAPER_STATE_EVENT, WallpaperSurfaceView } from "./WallpaperSurfaceView";

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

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
