import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { builtinWallpapers } from "../model/config";
import type { WallpaperItem } from "../model/types";
import { liveSpectrum } from "./live";
import {
  cssFilter,
  cssTransform,
  effectiveAdjustments,
  frameIntervalMs,
  objectFitFor,
  playbackRateOf,
  spanPlacement,
  transitionOf,
  vignetteBackground,
} from "./stageStyle";
import { WallpaperStage } from "./WallpaperStage";

const adj = (a: Record<string, unknown>) => effectiveAdjustments(a);

describe("adjustments to CSS", () => {
  it.each([
    [4, 2],
    [0.1, 0.25],
    [0, 1],
    [undefined, 1],
    [1.5, 1.5],
  ])("playback rate %s plays at %s", (playbackRate, rate) => expect(playbackRateOf(adj({ playbackRate }))).toBe(rate));

  it("leaves neutral adjustments without filter, transform or overlay", () => {
    const neutral = effectiveAdjustments(undefined);
    expect([cssFilter(neutral), cssTransform(neutral), vignetteBackground(neutral)]).toEqual([undefined, undefined, undefined]);
    expect(cssFilter(adj({ hueShift: 0.4, brightness: 1.004 }))).toBeUndefined();
    expect(vignetteBackground(adj({ vignette: 0.005 }))).toBeUndefined();
  });

  it("builds the filter in its order with three and one decimals", () => {
    expect(cssFilter(adj({ brightness: 1.2345, contrast: 0.9, saturation: 1.5, hueShift: -45.24 }))).toBe(
      "brightness(1.234) contrast(0.900) saturate(1.500) hue-rotate(-45.2deg)",
    );
  });

  it.each([
    [{ zoom: 0.5 }, undefined],
    [{ zoom: 3 }, "translate(0.00%, 0.00%) scale(2.500, 2.500)"],
    [{ offsetX: 0.8, offsetY: -0.25 }, "translate(50.00%, -25.00%) scale(1.000, 1.000)"],
    [{ offsetX: 0.001 }, undefined],
    [{ flipH: true, zoom: 1.25 }, "translate(0.00%, 0.00%) scale(-1.250, 1.250)"],
    [{ flipV: true }, "translate(0.00%, 0.00%) scale(1.000, -1.000)"],
  ])("transform of %j", (a, transform) => expect(cssTransform(adj(a))).toBe(transform));

  it("darkens the rim by the vignette, at most to 0.92", () => {
    expect(vignetteBackground(adj({ vignette: 0.5 }))).toBe("radial-gradient(circle, transparent 38%, rgba(0, 0, 0, 0.525) 100%)");
    expect(vignetteBackground(adj({ vignette: 1 }))).toContain("rgba(0, 0, 0, 0.920)");
  });

  it.each([
    ["fade", 550, { className: "kr-trans-fade", animationDuration: "550ms" }],
    ["slide", 5000, { className: "kr-trans-slide", animationDuration: "2000ms" }],
    ["zoom", 20, { className: "kr-trans-zoom", animationDuration: "100ms" }],
    ["none", 550, {}],
    ["fade", 0, {}],
  ])("transition %s over %i ms", (style, ms, expected) => expect(transitionOf(style, ms)).toEqual(expected));

  it.each([
    [5, 100],
    [240, 1000 / 120],
    [0, 1000 / 60],
    [30, 1000 / 30],
  ])("fpsCap %i waits %f ms between frames", (cap, ms) => expect(frameIntervalMs(cap)).toBeCloseTo(ms, 6));

  it("maps fits and places the spanned desktop", () => {
    expect(["cover", "contain", "stretch", "center", "tile"].map(objectFitFor)).toEqual(["cover", "contain", "fill", "none", "cover"]);
    const span = { x: -1920, y: 0, w: 3840, h: 1080 };
    const monitor = { x: 0, y: 0, w: 1920, h: 1080 };
    expect(spanPlacement("span", span, monitor)).toMatchObject({ width: "200%", height: "100%", left: "-100%", top: "0%" });
    expect(spanPlacement("clone", span, monitor)).toBeUndefined();
    expect(spanPlacement("span", span, { ...monitor, w: 0 })).toBeUndefined();
  });
});

describe("liveSpectrum", () => {
  it("reads a record without a flag as active while it carries sound", () => {
    expect(liveSpectrum(null).active).toBe(false);
    expect(liveSpectrum({ bands: new Array(16).fill(0), bass: 0, mid: 0, treble: 0, peak: 0 }).active).toBe(false);
    const loud = liveSpectrum({ bands: [0.5, null], bass: 0.2, mid: 0, treble: 0, peak: 0 });
    expect([loud.active, loud.bands.length, loud.bands[1]]).toEqual([true, 16, 0]);
    expect(liveSpectrum({ bands: [0.5], bass: 0.2, mid: 0, treble: 0, peak: 0, active: false }).active).toBe(false);
  });
});

describe("WallpaperStage", () => {
  const base = builtinWallpapers()[0];
  const item = (change: Partial<WallpaperItem>): WallpaperItem => ({ ...base, ...change });

  it.each([
    ["video", "视频文件不可用"],
    ["web", "网页文件不可用"],
    ["image", "图片文件不可用"],
  ] as const)("shows a placeholder for a %s without a file", (kind, text) => {
    const { container } = render(<WallpaperStage item={item({ kind, path: "" })} />);
    expect(container.querySelector(".kr-stage-empty")?.textContent).toBe(text);
  });

  it("sandboxes a web page and never span-places it, but keeps its filter", () => {
    const web = item({ kind: "web", path: "http://127.0.0.1/page.html", adjustments: { ...base.adjustments!, brightness: 1.5 } });
    const rect = { x: 0, y: 0, w: 100, h: 100 };
    const { container } = render(<WallpaperStage item={web} layout="span" spanBounds={{ ...rect, w: 200 }} monitorRect={rect} />);
    const frame = container.querySelector("iframe")!;
    expect([frame.getAttribute("sandbox"), frame.getAttribute("referrerpolicy"), frame.title]).toEqual([
      "allow-scripts allow-forms",
      "no-referrer",
      web.title,
    ]);
    expect([frame.style.filter, frame.style.position, frame.style.objectFit]).toEqual(["brightness(1.500)", "", ""]);
  });

  it("plays a video muted by default unless the item overrides it, re-created for a new id", () => {
    const clip = item({ id: "v1", kind: "video", path: "http://127.0.0.1/a.mp4" });
    const { container, rerender } = render(<WallpaperStage item={clip} fit="contain" className="extra" />);
    const video = container.querySelector("video")!;
    expect([video.muted, video.loop, video.className, video.style.objectFit]).toEqual([true, true, "kr-stage-media kr-trans-fade", "contain"]);
    expect(container.firstElementChild!.className).toBe("kr-stage extra");
    const loud = { ...clip, adjustments: { ...base.adjustments!, muteOverride: false, volumeOverride: 3 } };
    rerender(<WallpaperStage item={loud} muted />);
    expect([container.querySelector("video")!.muted, container.querySelector("video")!.volume]).toEqual([false, 1]);
    expect(container.querySelector("video")).toBe(video);
    rerender(<WallpaperStage item={{ ...loud, id: "v2" }} muted />);
    expect(container.querySelector("video")).not.toBe(video);
  });

  it("draws shader and scene items on a canvas", () => {
    for (const w of builtinWallpapers().filter((x) => x.kind === "shader" || x.kind === "scene").slice(0, 2)) {
      const { container, unmount } = render(<WallpaperStage item={w} />);
      expect(container.querySelector("canvas.kr-stage-canvas")).not.toBeNull();
      unmount();
    }
  });
});
