import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtinWallpapers } from "../model/config";
import type { WallpaperItem } from "../model/types";
import { setPreviewRenderer } from "../render/thumbnails";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { DEFAULT_GRADIENT, fallbackGradient } from "./format";
import { WallpaperThumb } from "./WallpaperThumb";

const builtin = builtinWallpapers();
const base = builtin[0];
const item = (change: Partial<WallpaperItem>): WallpaperItem => ({ ...base, thumbnail: null, ...change });
const scene = builtin.find((w) => w.kind === "scene")!;

describe("WallpaperThumb", () => {
  let renders: number;
  beforeEach(() => {
    vi.useFakeTimers();
    renders = 0;
    setPreviewRenderer((i) => {
      renders += 1;
      return `data:image/jpeg;base64,${btoa(i.scene?.backgroundColorA ?? "x")}`;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });

  it("shows a stored thumbnail through the asset protocol, lazily, titled unless the fall-back is hidden", () => {
    installFakeBridge();
    const stored = item({ title: "海边", thumbnail: "C:\\thumbs\\a b.png" });
    const { container, rerender } = render(<WallpaperThumb item={stored} />);
    const img = container.querySelector("img")!;
    expect([img.getAttribute("src"), img.className, img.getAttribute("loading"), img.getAttribute("decoding"), img.alt]).toEqual([
      "asset://localhost/C%3A%5Cthumbs%5Ca%20b.png", "wp-thumb", "lazy", "async", "海边",
    ]);
    rerender(<WallpaperThumb item={stored} imageClass="monitor-box-bg" hideFallback />);
    expect([container.querySelector("img")!.className, container.querySelector("img")!.alt]).toEqual(["monitor-box-bg", ""]);
    expect(renders).toBe(0);
  });

  it.each([
    ["video", "lucide-film", null],
    ["image", "lucide-image", null],
    ["web", "lucide-globe", null],
    ["shader", "lucide-sparkles", "#f0f9ff"],
    ["scene", "lucide-wand-sparkles", "#fde68a"],
  ] as const)("without a picture shows a %s item's gradient and its icon", (kind, icon, color) => {
    setPreviewRenderer(() => undefined);
    const shown = kind === "scene" ? { ...scene, thumbnail: null } : item({ kind, shader: kind === "shader" ? builtin.find((w) => w.kind === "shader")!.shader : null });
    const { container } = render(<WallpaperThumb item={shown} />);
    act(() => vi.advanceTimersByTime(50));
    const block = container.querySelector(".wp-thumb-fallback") as HTMLElement;
    expect(block.style.background).not.toBe("");
    expect(block.style.background.replace(/\s/g, "")).toBe(fallbackGradient(shown).replace(/\s/g, "").replace(/#([0-9a-f]{6})/gi, (h) => {
      const n = parseInt(h.slice(1), 16);
      return `rgb(${n >> 16},${(n >> 8) & 255},${n & 255})`;
    }));
    const svg = block.querySelector("svg")!;
    expect(svg.classList.contains(icon)).toBe(true);
    expect(svg.getAttribute("width")).toBe("28");
    if (color) expect(svg.getAttribute("stroke")).toBe(color);
    expect(container.querySelector("img")).toBeNull();
  });

  it("renders nothing without a picture when the fall-back is hidden", () => {
    const { container } = render(<WallpaperThumb item={item({ kind: "video" })} hideFallback />);
    expect(container.innerHTML).toBe("");
  });

  it("shows a scene's gradient until its generated preview arrives, then the preview", () => {
    const fresh = { ...scene, thumbnail: null, scene: { ...scene.scene!, backgroundColorA: "#123456" } };
    const { container } = render(<WallpaperThumb item={fresh} />);
    expect(container.querySelector(".wp-thumb-fallback")).not.toBeNull();
    act(() => vi.advanceTimersByTime(16));
    expect(container.querySelector("img")!.getAttribute("src")).toBe(`data:image/jpeg;base64,${btoa("#123456")}`);
    expect(renders).toBe(1);
    // a second thumb of the same look takes the cached preview on its first paint
    const again = render(<WallpaperThumb item={{ ...fresh, id: "other" }} />);
    expect(again.container.querySelector("img")).not.toBeNull();
    expect(renders).toBe(1);
  });

  it("never shows a late preview of the item it showed before", () => {
    // b cannot be drawn, so only a's preview could ever appear
    setPreviewRenderer((i) => (i.scene?.backgroundColorA === "#0000aa" ? "data:image/jpeg;base64,AA" : undefined));
    const a = { ...scene, thumbnail: null, scene: { ...scene.scene!, backgroundColorA: "#0000aa" } };
    const b = { ...scene, thumbnail: null, scene: { ...scene.scene!, backgroundColorA: "#0000bb" } };
    const { container, rerender } = render(<WallpaperThumb item={a} />);
    rerender(<WallpaperThumb item={b} />);
    act(() => vi.advanceTimersByTime(50));
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".wp-thumb-fallback")).not.toBeNull();
  });

  it("uses the default gradient for an item of another kind", () => {
    expect(fallbackGradient(item({ kind: "image" }))).toBe(DEFAULT_GRADIENT);
  });
});
