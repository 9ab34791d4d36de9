import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LOCAL_CONFIG_KEY,
  builtinWallpapers,
  defaultConfig,
  isAdjusted,
  loadLocalConfig,
  mediaUrl,
  mergeConfig,
  saveLocalConfig,
} from "./config";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

const BUILTIN_IDS = [
  "builtin-aurora",
  "builtin-clouds",
  "builtin-rainwindow",
  "builtin-nebula",
  "builtin-ocean",
  "builtin-cybergrid",
  "builtin-spectrum",
  "builtin-firefly-clock",
  "builtin-sakura-countdown",
  "builtin-minimal-stats",
];

describe("defaults", () => {
  it("holds the ten built-ins in order and the documented defaults", () => {
    const c = defaultConfig();
    expect(c.wallpapers.map((w) => w.id)).toEqual(BUILTIN_IDS);
    expect(c).toMatchObject({ version: 2, layout: "clone", playlists: [], profiles: [], folders: [] });
    expect(c.assignments).toEqual([{ monitorId: "*", wallpaperId: "builtin-aurora", fit: "cover" }]);
    expect("activeProfileId" in c).toBe(false);
    expect(c.schedule).toEqual({
      rulesEnabled: true,
      rules: [],
      solar: { enabled: false, latitude: 39.9042, longitude: 116.4074, city: "北京" },
      playlistEnabled: false,
      rotateOnStartup: false,
      rotateOnUnlock: false,
    });
    expect(Object.keys(c.settings)).toEqual([
      "fpsLimit", "audio", "volume", "pauseOnFullscreen", "pauseOnMaximized", "battery", "pauseOnBatterySaver",
      "autostart", "hdr", "mouseParallax", "audioReactive", "vramBudgetMb", "hideDesktopIcons", "autoHideIconsSecs",
      "taskbarStyle", "taskbarColor", "taskbarOpacity", "hotkeysEnabled", "copyOnImport", "uiTheme", "appRules",
      "muteWhenOtherAudio", "pauseOnRemoteSession", "pausePerMonitor", "transitionStyle", "transitionDurationMs",
      "autoAccentColor", "syncWindowsAccent", "ledSync", "lowBatteryPausePercent", "pauseOnHighCpu", "highCpuThreshold",
    ]);
    expect(c.settings).toMatchObject({
      fpsLimit: 60, volume: 0.5, battery: "reduce30", vramBudgetMb: 512, taskbarColor: "#1e293b",
      taskbarOpacity: 0.65, uiTheme: "dark", transitionDurationMs: 600, lowBatteryPausePercent: 20, highCpuThreshold: 85,
    });
    expect(c.settings.ledSync).toEqual({
      enabled: false, provider: "openRgb", host: "127.0.0.1", port: 6742, webhookUrl: "", brightness: 0.85, smoothing: 0.45,
    });
  });

  it("returns fresh objects on every call", () => {
    const a = defaultConfig();
    a.settings.ledSync.port = 1;
    a.wallpapers[0].tags.push("x");
    const b = defaultConfig();
    expect(b.settings.ledSync.port).toBe(6742);
    expect(b.wallpapers[0].tags).not.toContain("x");
  });

  it("describes the built-ins as shaders and scenes", () => {
    const byId = Object.fromEntries(builtinWallpapers().map((w) => [w.id, w]));
    expect(byId["builtin-spectrum"]).toMatchObject({
      kind: "shader", codec: "音频响应", favorite: false, width: 3840, height: 2160, fps: 60, builtin: true,
      addedAt: "2026-12-13T00:00:00Z", path: "",
      shader: { preset: "spectrum", speed: 1, intensity: 1.2, audioReactive: true, mouseParallax: true,
        colorA: "#38bdf8", colorB: "#c084fc", colorC: "#070b14" },
    });
    expect(byId["builtin-sakura-countdown"].scene).toMatchObject({
      backgroundColorA: "#140c1c", backgroundColorB: "#2a173b", parallaxStrength: 0.04, layers: [],
      particles: { kind: "sakura", count: 95, speed: 0.8, size: 1.1, wind: 0.25, color: "#fbcfe8", audioPulse: true },
      widgets: { showClock: true, clock24h: true, showDate: true, showCountdown: true, countdownTitle: "新年",
        countdownDate: "2027-01-01", greeting: "愿岁岁常欢愉，万事皆胜意", position: "center", opacity: 0.95 },
    });
    expect(byId["builtin-minimal-stats"].scene?.widgets).toMatchObject({ showSystemStats: true, greeting: "", opacity: 0.92 });
  });
});

describe("mergeConfig", () => {
  it("keeps a user's built-in in place and appends the other nine", () => {
    const mine = { ...builtinWallpapers()[4], title: "我的海洋" };
    const user = { ...mine, id: "u1", builtin: false };
    const merged = mergeConfig({ wallpapers: [user, mine] });
    expect(merged.wallpapers.map((w) => w.id)).toEqual(["u1", "builtin-ocean", ...BUILTIN_IDS.filter((i) => i !== "builtin-ocean")]);
    expect(merged.wallpapers[1].title).toBe("我的海洋");
  });

  it("fills settings, schedule and solar key by key and keeps unknown keys", () => {
    const merged = mergeConfig({
      settings: { fpsLimit: 30, futureSetting: 1, ledSync: { enabled: true } },
      schedule: { solar: { enabled: true }, extra: "x" },
      unknownTop: { a: 1 },
    });
    expect(merged.settings.fpsLimit).toBe(30);
    expect(merged.settings.volume).toBe(0.5);
    expect(merged.settings.futureSetting).toBe(1);
    expect(merged.settings.ledSync).toEqual({ enabled: true }); // replaced as a whole
    expect(merged.schedule.solar).toEqual({ enabled: true, latitude: 39.9042, longitude: 116.4074, city: "北京" });
    expect(merged.schedule.rulesEnabled).toBe(true);
    expect(merged.schedule.extra).toBe("x");
    expect(merged.unknownTop).toEqual({ a: 1 });
  });

  it("reads null lists as missing rather than wiping the defaults", () => {
    const merged = mergeConfig({ playlists: null, folders: null, profiles: null, assignments: null, settings: { ledSync: null } });
    expect(merged.playlists).toEqual([]);
    expect(merged.folders).toEqual([]);
    expect(merged.profiles).toEqual([]);
    expect(merged.assignments).toEqual([{ monitorId: "*", wallpaperId: "builtin-aurora", fit: "cover" }]);
    expect(merged.settings.ledSync.port).toBe(6742);
  });

  it("keeps explicit lists, an empty assignment list included", () => {
    const merged = mergeConfig({ assignments: [], layout: "span", activeProfileId: "prof-1" });
    expect(merged.assignments).toEqual([]);
    expect(merged.layout).toBe("span");
    expect(merged.activeProfileId).toBe("prof-1");
  });

  it.each([[null], [42], ["text"], [[1, 2]]])("completes %j to the defaults", (doc) => {
    expect(mergeConfig(doc)).toEqual(defaultConfig());
  });
});

describe("local configuration", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it("falls back to the defaults for empty, broken or unreadable storage", () => {
    expect(loadLocalConfig()).toEqual(defaultConfig());
    localStorage.setItem(LOCAL_CONFIG_KEY, "{not json");
    expect(loadLocalConfig()).toEqual(defaultConfig());
    expect(localStorage.getItem(LOCAL_CONFIG_KEY)).toBe("{not json"); // not rewritten until the next save
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadLocalConfig()).toEqual(defaultConfig());
  });

  it("stores the completed document and reads it back", () => {
    const saved = saveLocalConfig({ layout: "perMonitor" });
    expect(saved.wallpapers).toHaveLength(10);
    expect(loadLocalConfig()).toEqual(saved);
  });

  it("lets a failing write reach the caller", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => saveLocalConfig(defaultConfig())).toThrow("quota");
  });
});

describe("isAdjusted", () => {
  it.each([
    [undefined, false],
    [{}, false],
    [{ brightness: 1.005 }, false],
    [{ brightness: 1.02 }, true],
    [{ hueShift: 0.5 }, false],
    [{ hueShift: 1 }, true],
    [{ vignette: 0.01 }, false],
    [{ vignette: 0.02 }, true],
    [{ zoom: 0.98 }, true],
    [{ offsetY: -0.02 }, true],
    [{ playbackRate: 1.5 }, true],
    [{ flipV: true }, true],
    [{ muteOverride: false }, true],
    [{ volumeOverride: 0.4 }, true],
    [{ volumeOverride: null }, false],
  ])("%j -> %s", (a, expected) => {
    expect(isAdjusted(a as never)).toBe(expected);
  });
});

describe("mediaUrl", () => {
  afterEach(removeFakeBridge);

  it("passes remote and inline addresses through and maps nothing to null", () => {
    for (const p of ["https://x/y.mp4", "http://x", "data:image/png;base64,AA", "blob:abc"]) expect(mediaUrl(p)).toBe(p);
    expect(mediaUrl("")).toBeNull();
    expect(mediaUrl(null)).toBeNull();
    expect(mediaUrl("C:\\videos\\a.mp4")).toBe("C:\\videos\\a.mp4");
  });

  it("turns local paths into asset addresses on the desktop", () => {
    installFakeBridge();
    expect(mediaUrl("C:\\videos\\a b.mp4")).toBe("asset://localhost/C%3A%5Cvideos%5Ca%20b.mp4");
    expect(mediaUrl("https://x")).toBe("https://x");
  });
});
