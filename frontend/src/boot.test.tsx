import { describe, expect, it } from "vitest";
import { DEFAULT_MONITOR, rootView } from "./boot";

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
