import { describe, expect, it } from "vitest";
import { defaultLiveFrame } from "./live";
import { mulberry32 } from "./random";
import { coverPlacement, formatClockText, formatDateLine, infoLine, seedParticles, widgetsVisible } from "./scene";
import { sceneModeFor } from "./sceneBackground";

describe("clock and date", () => {
  it.each([
    [new Date(2026, 0, 1, 0, 5, 9), false, "12:05:09"],
    [new Date(2026, 0, 1, 13, 0, 0), false, "01:00:00"],
    [new Date(2026, 0, 1, 12, 30, 0), undefined, "12:30:00"],
    [new Date(2026, 0, 1, 0, 5, 9), true, "00:05:09"],
    [new Date(2026, 0, 1, 23, 59, 59), true, "23:59:59"],
  ])("%s in %s mode", (time, h24, text) => expect(formatClockText(time, h24)).toBe(text));

  it("names the date in Chinese, Sunday first", () => {
    expect(formatDateLine(new Date(2026, 11, 27))).toBe("2026年12月27日  星期日");
    expect(formatDateLine(new Date(2027, 0, 4))).toBe("2027年1月4日  星期一");
  });
});

describe("particles", () => {
  it.each([
    [undefined, 0],
    [0, 0],
    [1000, 400],
    [-5, 0],
    [37, 37],
  ])("count %s seeds %i", (count, n) => expect(seedParticles({ count }, 640, 360)).toHaveLength(n));

  it("seeds depth, size and motion within their ranges", () => {
    const list = seedParticles({ count: 400, size: 0.1 }, 640, 360, mulberry32(5));
    for (const p of list) {
      expect(p.depth).toBeGreaterThanOrEqual(0.4);
      expect(p.depth).toBeLessThanOrEqual(1.65);
      expect(p.x).toBeLessThan(640);
      expect(p.y).toBeLessThan(360);
      // a configured size below 0.3 counts as 0.3
      expect(p.size).toBeGreaterThanOrEqual(0.6 * p.depth * 0.3 - 1e-9);
      expect(p.alpha).toBeGreaterThanOrEqual(0.32);
      expect(p.phase).toBeLessThan(2 * Math.PI);
    }
  });
});

describe("widgets", () => {
  const live = { ...defaultLiveFrame(640, 360), sysStats: { cpuPercent: 12.6, memPercent: 41.2 } };
  const now = new Date(2026, 11, 20, 9);

  it("joins the countdown, system load and media card", () => {
    const playing = { ...live, mediaInfo: { title: " 海 ", artist: " 歌手 ", album: "", playing: true, sourceApp: "" } };
    expect(infoLine({ showCountdown: true, countdownTitle: "新年", countdownDate: "01-01", showSystemStats: true, showMediaCard: true }, playing, now)).toBe(
      "距离 新年 还有 12 天   |   CPU 13% · 内存 41%   |   ♪ 海 — 歌手",
    );
    const paused = { ...live, mediaInfo: { ...playing.mediaInfo, playing: false, artist: " " } };
    expect(infoLine({ showMediaCard: true }, paused, now)).toBe("❚❚ 海");
    expect(infoLine({ showMediaCard: true }, live, now)).toBe("♪ 等待系统音乐播放");
    expect(infoLine({ showCountdown: true, countdownTitle: "", countdownDate: "01-01" }, live, now)).toBe("");
  });

  it("shows the block when any widget is on or the greeting holds text", () => {
    expect(widgetsVisible({ greeting: "  " })).toBe(false);
    expect(widgetsVisible({ greeting: "嗨" })).toBe(true);
    expect(widgetsVisible({ showMediaCard: true })).toBe(true);
    expect(widgetsVisible(null)).toBe(false);
  });
});

describe("background", () => {
  it("covers the canvas with 8 % overscan and moves against the parallax", () => {
    expect(coverPlacement(4000, 1000, 1000, 500, 0, 0)).toEqual({ width: 2160, height: 540, x: -580, y: -20 });
    expect(coverPlacement(1000, 1000, 1000, 500, 10, -5)).toEqual({ width: 1080, height: 1080, x: -48, y: -286 });
  });

  it.each([
    ["sakura", 1],
    ["stars", 2],
    ["fireflies", 0],
    ["none", 0],
    ["embers", 0],
    [undefined, 0],
  ])("particle kind %s selects landscape mode %i", (kind, mode) => expect(sceneModeFor(kind)).toBe(mode));
});
