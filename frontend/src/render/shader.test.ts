import { describe, expect, it } from "vitest";
import { FRAGMENT_HEADER, SHADER_PRESETS, customFragment, parseHexColor, presetFragmentSource, presetName } from "./shader";

describe("parseHexColor", () => {
  const FALLBACK = [0.22, 0.74, 0.97];
  it.each([
    ["#38bdf8", [0x38 / 255, 0xbd / 255, 0xf8 / 255]],
    ["38BDF8", [0x38 / 255, 0xbd / 255, 0xf8 / 255]],
    ["# ffffff ", [1, 1, 1]],
    ["#000000", [0, 0, 0]],
    [null, [0x38 / 255, 0xbd / 255, 0xf8 / 255]],
    ["", [0x38 / 255, 0xbd / 255, 0xf8 / 255]],
    ["#fff", FALLBACK],
    ["#1234567", FALLBACK],
    ["#g00000", FALLBACK],
    ["#00zz00", FALLBACK],
    // a pair is read from its leading digit on
    ["#4g0000", [4 / 255, 0, 0]],
  ])("%j", (text, rgb) => {
    const got = parseHexColor(text);
    expect(got).toHaveLength(3);
    got.forEach((v, i) => expect(v).toBeCloseTo(rgb[i], 6));
  });
});

describe("preset selection", () => {
  it("knows the eight presets and reads every other name as aurora", () => {
    expect(SHADER_PRESETS).toEqual(["aurora", "clouds", "rainwindow", "nebula", "ocean", "cybergrid", "silk", "spectrum"]);
    for (const name of ["custom", "", undefined, null, "Ocean", "toString", "__proto__"]) expect(presetName(name)).toBe("aurora");
    expect(presetName("silk")).toBe("silk");
  });

  it("gives every preset its own body after the shared header", () => {
    const sources = SHADER_PRESETS.map((p) => presetFragmentSource(p));
    expect(new Set(sources).size).toBe(8);
    for (const source of sources) {
      expect(source.startsWith(`${FRAGMENT_HEADER}\n`)).toBe(true);
      expect(source.startsWith("#version 300 es\n")).toBe(true);
      expect(source).toMatch(/void main\(\)/);
      expect(source).toMatch(/finalizeFrame\(/);
    }
    expect(presetFragmentSource("custom")).toBe(presetFragmentSource("aurora"));
    // only the stage preset reads the spectrum bands
    expect(SHADER_PRESETS.filter((p) => presetFragmentSource(p).replace(FRAGMENT_HEADER, "").includes("u_spectrum"))).toEqual([
      "spectrum",
    ]);
  });

  it("takes custom code only when it holds more than white space, untrimmed", () => {
    expect(customFragment({ customGlsl: " \n\t " })).toBeNull();
    expect(customFragment({ customGlsl: null })).toBeNull();
    expect(customFragment(null)).toBeNull();
    expect(customFragment({ customGlsl: "\n#version 300 es\n" })).toBe("\n#version 300 es\n");
  });
});
