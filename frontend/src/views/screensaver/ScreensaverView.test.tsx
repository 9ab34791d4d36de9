import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultConfig } from "../../model/config";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { ScreensaverView } from "./ScreensaverView";

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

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
