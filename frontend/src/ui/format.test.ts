import { describe, expect, it } from "vitest";
import { builtinWallpapers } from "../model/config";
import {
  DEFAULT_GRADIENT,
  exceedsQhd,
  fallbackGradient,
  formatBytes,
  formatDuration,
  formatMinuteOfDay,
  hexToRgba,
  isLightColor,
  joinFolderPath,
  resolutionLabel,
} from "./format";

describe("display formatting", () => {
  it.each([
    [7680, 4320, "8K"],
    [4400, 4320, "8K"],
    [7679, 4319, "5K+"],
    [3841, 1600, "5K+"],
    [3840, 2161, "5K+"],
    [3840, 2160, "4K"],
    [2160, 3840, "4K"],
    [3840, 1600, "4K"],
    [2560, 1440, "2K"],
    [1500, 1440, "2K"],
    [1920, 1080, "1080P"],
    [1366, 768, "1366×768"],
    [768, 1366, "768×1366"],
    [0, 0, "HD"],
  ])("resolutionLabel(%i, %i) = %s", (w, h, label) => {
    expect(resolutionLabel(w, h)).toBe(label);
  });

  it.each([
    [2560, 1440, false],
    [1440, 2560, false],
    [2561, 1440, true],
    [1440, 2561, true],
    [2560, 1441, true],
  ])("exceedsQhd(%i, %i) = %s", (w, h, expected) => {
    expect(exceedsQhd(w, h)).toBe(expected);
  });

  it.each([
    [999, "0:01"],
    [3_700_000, "61:40"],
    [59_499, "0:59"],
    [59_500, "1:00"],
    [0, ""],
    [-5, ""],
    [null, ""],
    [undefined, ""],
  ])("formatDuration(%j) = %j", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [-30, "23:30"],
    [1500, "01:00"],
    [0, "00:00"],
    [1439, "23:59"],
    [1440, "00:00"],
    [-1440 * 2 - 1, "23:59"],
    [90.6, "01:31"],
  ])("formatMinuteOfDay(%d) = %s", (m, text) => {
    expect(formatMinuteOfDay(m)).toBe(text);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
    [2 * 1024 ** 3, "2.00 GB"],
  ])("formatBytes(%d) = %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    ["C:\\Wallpapers\\", "a.krp", "C:\\Wallpapers\\a.krp"],
    ["C:\\Wallpapers\\\\/", "a.krp", "C:\\Wallpapers\\a.krp"],
    ["/home/u/wall/", "a.krp", "/home/u/wall/a.krp"],
    ["/home/u/wall", "a.krp", "/home/u/wall/a.krp"],
    ["", "a.krp", "a.krp"],
    [null, "a.krp", "a.krp"],
  ])("joinFolderPath(%j, %j) = %j", (folder, file, path) => {
    expect(joinFolderPath(folder, file)).toBe(path);
  });

  it.each([
    ["#000000", 2, "rgba(0, 0, 0, 1.000)"],
    ["zzz", 0.5, "rgba(30, 41, 59, 0.500)"],
    ["#fff", -1, "rgba(255, 255, 255, 0.000)"],
    ["1e293b", 0.65, "rgba(30, 41, 59, 0.650)"],
    ["#0f1g00", 0.123456, "rgba(15, 41, 0, 0.123)"],
    ["#12", 1, "rgba(18, 41, 59, 1.000)"],
  ])("hexToRgba(%j, %d) = %s", (hex, opacity, text) => {
    expect(hexToRgba(hex, opacity)).toBe(text);
  });

  it.each([
    ["#f1f5f9", true],
    ["#ffffff", true],
    ["#9c9c9c", true],
    ["#9b9b9b", false],
    ["#1e293b", false],
    ["not a colour", false],
  ])("isLightColor(%j) = %s", (hex, light) => {
    expect(isLightColor(hex)).toBe(light);
  });

  it("builds the fall-back gradients from the item's own colours", () => {
    const byId = Object.fromEntries(builtinWallpapers().map((w) => [w.id, w]));
    expect(fallbackGradient(byId["builtin-aurora"])).toBe(
      "linear-gradient(135deg, #070e1d 0%, #34d399 55%, #38bdf8 100%)",
    );
    expect(fallbackGradient(byId["builtin-firefly-clock"])).toBe("linear-gradient(135deg, #081226 0%, #172d4f 100%)");
    expect(fallbackGradient({ kind: "video" })).toBe(DEFAULT_GRADIENT);
    expect(fallbackGradient({ kind: "shader", shader: null })).toBe("linear-gradient(135deg, #0d131f 0%, #172235 100%)");
  });
});
