import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtinWallpapers } from "../model/config";
import type { WallpaperItem } from "../model/types";

type Thumbnails = typeof import("./thumbnails");
let t: Thumbnails;
let drawn: string[];

const builtin = builtinWallpapers();
const shaderItem = builtin.find((w) => w.kind === "shader")!;
const sceneItem = builtin.find((w) => w.kind === "scene")!;

function shader(change: Partial<NonNullable<WallpaperItem["shader"]>>): WallpaperItem {
  return { ...shaderItem, shader: { ...shaderItem.shader!, ...change } };
}

beforeEach(async () => {
  // the cache and queue are page-wide: every test starts from a fresh page
  vi.resetModules();
  vi.useFakeTimers();
  t = await import("./thumbnails");
  drawn = [];
  t.setPreviewRenderer((item) => {
    const sig = t.thumbnailSignature(item)!;
    drawn.push(sig);
    return `data:image/jpeg,${encodeURIComponent(sig)}`;
  });
});
afterEach(() => vi.useRealTimers());

describe("thumbnailSignature", () => {
  it("keys shaders and scenes by what their picture shows", () => {
    const s = shaderItem.shader!;
    expect(t.thumbnailSignature(shader({ customGlsl: "void main(){}" }))).toBe(
      `sh:${s.preset}:${s.colorA}:${s.colorB}:${s.colorC}:${s.intensity}:13`,
    );
    expect(t.thumbnailSignature(shader({ customGlsl: null }))).toMatch(/:0$/);
    const scene = { ...sceneItem, scene: { ...sceneItem.scene!, widgets: { ...sceneItem.scene!.widgets, greeting: undefined as never } } };
    const w = scene.scene.widgets;
    const p = scene.scene.particles;
    expect(t.thumbnailSignature(scene)).toBe(
      `sc:${scene.scene.backgroundColorA}:${scene.scene.backgroundColorB}:${p.kind}:${p.color}:${w.showClock}::${w.showSystemStats}`,
    );
    expect(t.thumbnailSignature({ ...shaderItem, kind: "video" })).toBeUndefined();
    expect(t.thumbnailSignature({ ...shaderItem, shader: null })).toBeUndefined();
  });

  it.each([
    ["speed", { speed: 3 }, true],
    ["custom code of equal length", { customGlsl: "bbbb" }, true],
    ["intensity", { intensity: 0.1 }, false],
    ["a colour", { colorA: "#010203" }, false],
    ["custom code of another length", { customGlsl: "aaaaa" }, false],
  ])("two shaders differing in %s share a preview: %s", (_what, change, shared) => {
    const base = shader({ customGlsl: "aaaa" });
    const other = shader({ customGlsl: "aaaa", ...change });
    expect(t.thumbnailSignature(base) === t.thumbnailSignature(other)).toBe(shared);
  });
});

describe("preview cache", () => {
  it("draws once per signature and lets the 66th preview evict the first, read or not", () => {
    const items = Array.from({ length: 66 }, (_, i) => shader({ intensity: i / 100 }));
    expect(t.generateThumbnail(items[0])).toBe(t.generateThumbnail(items[0]));
    expect(drawn).toHaveLength(1);
    for (const item of items.slice(1, 65)) t.generateThumbnail(item);
    expect(t.cachedThumbnail(items[0])).toBeDefined(); // a read does not refresh it
    t.generateThumbnail(items[65]);
    expect(t.cachedThumbnail(items[0])).toBeUndefined();
    expect(t.cachedThumbnail(items[1])).toBeDefined();
    expect(t.cachedThumbnail(items[65])).toBeDefined();
  });

  it("keeps nothing for a preview that cannot be drawn, and tries again later", () => {
    t.setPreviewRenderer(() => undefined);
    expect(t.generateThumbnail(shaderItem)).toBeUndefined();
    expect(t.cachedThumbnail(shaderItem)).toBeUndefined();
    t.setPreviewRenderer(() => "data:image/jpeg;base64,AA");
    expect(t.generateThumbnail(shaderItem)).toBe("data:image/jpeg;base64,AA");
  });
});

describe("requestThumbnail", () => {
  it("answers a cached preview at once and a new one from the queue, drawing each signature once", () => {
    const first = vi.fn();
    const second = vi.fn();
    t.requestThumbnail(shaderItem, first);
    t.requestThumbnail(shader({ speed: 9 }), second); // same signature: joins the pending job
    expect(first).not.toHaveBeenCalled();
    vi.advanceTimersByTime(16);
    expect(drawn).toHaveLength(1);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledWith(first.mock.calls[0][0]);

    const third = vi.fn();
    t.requestThumbnail(shaderItem, third);
    expect(third).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(100);
    expect(first).toHaveBeenCalledTimes(1);
  });

  it("still draws and caches a job whose listeners all withdrew", () => {
    const listener = vi.fn();
    t.requestThumbnail(sceneItem, listener)();
    vi.advanceTimersByTime(16);
    expect(listener).not.toHaveBeenCalled();
    expect(t.cachedThumbnail(sceneItem)).toBeDefined();
  });

  it("never calls back for other kinds or for a failed drawing", () => {
    const listener = vi.fn();
    t.requestThumbnail({ ...shaderItem, kind: "image" }, listener);
    t.setPreviewRenderer(() => undefined);
    t.requestThumbnail(sceneItem, listener);
    vi.advanceTimersByTime(100);
    expect(listener).not.toHaveBeenCalled();
  });

  it("spreads a long queue over several runs of about 10 ms", () => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    t.setPreviewRenderer(() => {
      now += 4;
      return "data:image/jpeg;base64,AA";
    });
    const listener = vi.fn();
    for (let i = 0; i < 9; i++) t.requestThumbnail(shader({ intensity: i }), listener);
    vi.advanceTimersByTime(16);
    expect(listener).toHaveBeenCalledTimes(3); // 4, 8, 12 ms: the third crosses the budget
    vi.advanceTimersByTime(16);
    expect(listener).toHaveBeenCalledTimes(6);
    vi.advanceTimersByTime(16);
    expect(listener).toHaveBeenCalledTimes(9);
  });

  it("asks for idle time with a 120 ms time-out where the page has it", () => {
    const idle = vi.fn();
    vi.stubGlobal("requestIdleCallback", idle);
    try {
      t.requestThumbnail(shaderItem, () => {});
      t.requestThumbnail(sceneItem, () => {});
      expect(idle).toHaveBeenCalledTimes(1);
      expect(idle.mock.calls[0][1]).toEqual({ timeout: 120 });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
