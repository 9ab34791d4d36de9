import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CreativeWallpaperInput, MotionRegion, WallpaperItem } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { testItem } from "../../testing/mainWindow";
import { applyBrush, parseTags, pointInBox, snapshotBaseName, studioSceneDefault } from "./model";
import { StudioView } from "./StudioView";

// Whole views render per test: generous limits for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

// The stage draws on a canvas the test page lacks: it shows the item it was given.
const shown: { item?: WallpaperItem; onShaderError?: (message?: string) => void } = {};
vi.mock("../../render/WallpaperStage", () => ({
  WallpaperStage: (p: { item: WallpaperItem; onShaderError?: (message?: string) => void }) => {
    shown.item = p.item;
    shown.onShaderError = p.onShaderError;
    return <div data-testid="stage" />;
  },
}));
const snapshot = { url: undefined as string | undefined };
vi.mock("../../render/previews", () => ({ captureStageSnapshot: () => snapshot.url }));

describe("brush", () => {
  const region = (x: number, y: number, effect: MotionRegion["effect"] = "waterRipple", radius = 0.1): MotionRegion => ({
    x,
    y,
    radius,
    effect,
    strength: 1,
  });

  it.each([
    ["adds a rounded region", [], { x: 0.12345, y: 0.5 }, "windSway", [region(0.123, 0.5, "windSway")]],
    ["skips a spot next to one of the same effect", [region(0.5, 0.5)], { x: 0.54, y: 0.5 }, "waterRipple", [region(0.5, 0.5)]],
    [
      "adds beside one of another effect",
      [region(0.5, 0.5)],
      { x: 0.54, y: 0.5 },
      "breathingGlow",
      [region(0.5, 0.5), region(0.54, 0.5, "breathingGlow")],
    ],
    [
      "erases what its reach or the region's own covers",
      [region(0.5, 0.5), region(0.58, 0.5, "windSway", 0.2), region(0.9, 0.9)],
      { x: 0.5, y: 0.5 },
      "erase",
      [region(0.9, 0.9)],
    ],
  ])("%s", (_, before, point, brush, after) => {
    expect(applyBrush(before as MotionRegion[], point, brush as never, 0.1)).toEqual(after);
  });

  it("keeps the latest 16 regions", () => {
    let regions: MotionRegion[] = [];
    for (let i = 0; i < 17; i++) regions = applyBrush(regions, { x: 0.05 * (i + 1), y: 0.5 }, "waterRipple", 0.04);
    expect(regions).toHaveLength(16);
    expect(regions[0].x).toBe(0.1);
    expect(regions[15].x).toBe(0.85);
  });

  it("measures the pointer in clamped fractions of the box, nothing without a size", () => {
    const box = { left: 100, top: 50, width: 400, height: 225 };
    expect(pointInBox(300, 162.5, box)).toEqual({ x: 0.5, y: 0.5 });
    expect(pointInBox(0, 1000, box)).toEqual({ x: 0.02, y: 0.98 });
    expect(pointInBox(10, 10, { ...box, width: 0 })).toBeNull();
  });
});

describe("names", () => {
  it("splits tags at both commas and white space and replaces unsafe file-name characters", () => {
    expect(parseTags("风景，夜色  城市,,海边")).toEqual(["风景", "夜色", "城市", "海边"]);
    expect(snapshotBaseName(" 日落/海边: 2 ")).toBe("日落_海边_ 2");
    expect(snapshotBaseName("  ")).toBe("korvendal-studio");
  });
});

let bridge: FakeBridge;
let notices: Array<[string, boolean | undefined]>;
let savedCalls: Array<[WallpaperItem, boolean]>;
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const requests = () => bridge.calls.filter((c) => c.command === "save_creative_wallpaper").map((c) => c.args as unknown as CreativeWallpaperInput);

function mount(item: WallpaperItem | null = null) {
  notices = [];
  savedCalls = [];
  return render(
    <StudioView
      initialItem={item}
      spectrum={null}
      sysStats={null}
      mediaInfo={null}
      defaultWallpaperDir={"C:\\Walls"}
      exportsDir=""
      snapshotsDir="/home/u/snapshots/"
      onToast={(text, error) => notices.push([text, error])}
      onSaved={(saved, apply) => {
        savedCalls.push([saved, apply]);
      }}
    />,
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  bridge = installFakeBridge();
  let n = 0;
  bridge.replies.save_creative_wallpaper = (args: CreativeWallpaperInput) => [
    {},
    { ...testItem(args.id ?? `custom-${++n}`), title: args.title, kind: args.kind },
  ];
  snapshot.url = undefined;
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe("studio", () => {
  it("starts a new scene work and saves it once new, then over the same item", async () => {
    mount();
    expect(field("作品名称").value).toBe("我的动态场景");
    expect(field("标签（逗号分隔）").value).toBe("原创, 动态");
    expect(shown.item).toMatchObject({ id: "studio-preview", kind: "scene", codec: "动态场景", width: 3840, tags: ["原创", "动态"] });
    press("保存到壁纸库");
    await flush();
    expect(requests()[0]).toEqual({
      id: null,
      title: "我的动态场景",
      kind: "scene",
      tags: ["原创", "动态"],
      shader: null,
      scene: studioSceneDefault(),
      thumbnailBase64: null,
    });
    expect(requests()[0].scene).toMatchObject({
      backgroundColorA: "#081226",
      backgroundColorB: "#172d4f",
      parallaxStrength: 0.045,
      layers: [],
      particles: { kind: "fireflies", count: 110, speed: 0.85, size: 1.15, color: "#fde68a", wind: 0.12, audioPulse: true },
      widgets: { showClock: true, showDate: true, showSpectrum: true, showCountdown: false, greeting: "保持热爱，奔赴山海", position: "center", opacity: 0.94 },
      photoMotion: { enabled: false, speed: 1, strength: 1, regions: [] },
    });
    expect(savedCalls.map(([i, apply]) => [i.id, apply])).toEqual([["custom-1", false]]);
    press("保存并设为壁纸");
    await flush();
    expect(requests()[1].id).toBe("custom-1");
    expect(savedCalls[1][1]).toBe(true);
  });

  it("copies a built-in item instead of overwriting it, and names a blank shader title", async () => {
    const builtin = testItem("builtin-aurora", {
      title: "极光",
      kind: "shader",
      builtin: true,
      tags: ["内置"],
      shader: { ...studioSceneDefault(), preset: "ocean", speed: 1, intensity: 1, audioReactive: false, mouseParallax: false, colorA: "#000000", colorB: "#111111", colorC: "#222222" } as never,
    });
    mount(builtin);
    expect(field("作品名称").value).toBe("极光（改版）");
    fireEvent.change(field("作品名称"), { target: { value: "   " } });
    press("保存到壁纸库");
    await flush();
    expect(requests()[0]).toMatchObject({ id: null, title: "自定义光影", kind: "shader", tags: ["内置"], scene: null });
    expect(requests()[0].shader).toMatchObject({ preset: "ocean" });
  });

  it("keeps scene edits across a mode switch and saves only the current mode's configuration", async () => {
    mount();
    fireEvent.change(screen.getByLabelText("桌面问候语"), { target: { value: "你好" } });
    press("实时光影");
    expect(shown.item).toMatchObject({ kind: "shader", codec: "实时渲染" });
    press("深空星云");
    expect(shown.item!.shader).toMatchObject({ preset: "nebula", colorA: "#a855f7", colorB: "#ec4899", colorC: "#080614" });
    press("展开高级自定义代码");
    const code = screen.getByPlaceholderText("#version 300 es ...");
    fireEvent.change(code, { target: { value: "void main(){}" } });
    expect(shown.item!.shader!.customGlsl).toBe("void main(){}");
    fireEvent.change(code, { target: { value: "" } });
    expect("customGlsl" in shown.item!.shader!).toBe(false);
    press("互动场景");
    expect(screen.getByLabelText("桌面问候语")).toHaveProperty("value", "你好");
    fireEvent.change(field("作品名称"), { target: { value: "" } });
    press("保存到壁纸库");
    await flush();
    expect(requests()[0]).toMatchObject({ title: "自定义场景", kind: "scene", shader: null });
    expect(requests()[0].scene!.widgets.greeting).toBe("你好");
  });

  it("shows the stage's shader message in the error banner until the next build succeeds", () => {
    mount();
    press("实时光影");
    act(() => shown.onShaderError!("ERROR: 0:3: 'vec5' : no matching type"));
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toBe("着色器语法提示：ERROR: 0:3: 'vec5' : no matching type");
    expect(banner.classList.contains("notice-banner")).toBe(true);
    expect(banner.classList.contains("error-banner")).toBe(true);
    act(() => shown.onShaderError!());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("fills the countdown's empty fields when it is switched on", () => {
    mount();
    fireEvent.click(screen.getByRole("switch", { name: "显示重要日倒计时 / 纪念日" }));
    expect(screen.getByPlaceholderText("例如：我的生日、高考、周年纪念")).toHaveProperty("value", "重要日子");
    expect(screen.getByPlaceholderText("例如：2027-01-01 或 05-20")).toHaveProperty("value", "01-01");
  });

  it("paints regions by pointer only in paint mode and switches photo motion on", () => {
    mount();
    const box = document.querySelector<HTMLElement>(".studio-preview-box")!;
    box.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1600, height: 900, right: 1600, bottom: 900, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(box, { clientX: 800, clientY: 450 });
    expect(shown.item!.scene!.photoMotion!.regions).toHaveLength(0);
    press("微风飘动");
    expect(box.classList.contains("painting")).toBe(true);
    fireEvent.pointerDown(box, { clientX: 800, clientY: 450 });
    fireEvent.pointerMove(box, { clientX: 810, clientY: 450 });
    fireEvent.pointerMove(box, { clientX: 1200, clientY: 450 });
    fireEvent.pointerUp(box);
    fireEvent.pointerMove(box, { clientX: 1500, clientY: 450 });
    const motion = shown.item!.scene!.photoMotion!;
    expect(motion.enabled).toBe(true);
    expect(motion.regions.map((r) => [r.x, r.effect])).toEqual([
      [0.5, "windSway"],
      [0.75, "windSway"],
    ]);
    expect(document.querySelectorAll(".studio-region-mark")).toHaveLength(2);
    expect(screen.getByText("动态涂抹模式 · 已绘制 2/16 区域")).toBeTruthy();
    press("清空区域（2/16）");
    expect(shown.item!.scene!.photoMotion!.regions).toEqual([]);
    press("退出画面涂抹");
    expect(screen.getByText("实时预览 · 4K 渲染")).toBeTruthy();
  });

  it("exports only after the first save, to the chosen package path", async () => {
    const dialogs: unknown[] = [];
    bridge.saveDialog = async (options: unknown) => {
      dialogs.push(options);
      return "C:\\Walls\\out.krp";
    };
    mount();
    press("导出壁纸包");
    await flush();
    expect(notices).toEqual([["请先点击“保存到壁纸库”，再导出壁纸包", true]]);
    press("保存到壁纸库");
    await flush();
    press("导出壁纸包");
    await flush();
    expect(dialogs[0]).toEqual({ defaultPath: "C:\\Walls\\我的动态场景.krp", filters: [{ name: "Korvendal 壁纸包", extensions: ["krp"] }] });
    expect(bridge.calls.find((c) => c.command === "export_krp")?.args).toEqual({ wallpaperId: "custom-1", outPath: "C:\\Walls\\out.krp" });
    expect(notices.at(-1)).toEqual(["已导出壁纸包文件", undefined]);
  });

  it("saves a snapshot under a safe name, or says the picture is not ready", async () => {
    let offered: { defaultPath?: string } | undefined;
    bridge.saveDialog = async (options: { defaultPath?: string }) => {
      offered = options;
      return "/home/u/snapshots/x.png";
    };
    mount();
    press("保存高清快照");
    await flush();
    expect(notices).toEqual([["当前画面尚未就绪，请稍后再试", true]]);
    snapshot.url = "data:image/png;base64,AAAA";
    fireEvent.change(field("作品名称"), { target: { value: "晨/昏:海" } });
    press("保存高清快照");
    await flush();
    expect(offered?.defaultPath).toBe("/home/u/snapshots/晨_昏_海.png");
    expect(bridge.calls.find((c) => c.command === "save_snapshot_png")?.args).toEqual({
      dataUrl: "data:image/png;base64,AAAA",
      outPath: "/home/u/snapshots/x.png",
    });
    expect(notices.at(-1)).toEqual(["已保存高清快照 PNG", undefined]);
  });

  it("picks a background picture from the storage folder, keeps it on cancel and clears it", async () => {
    const asked: unknown[] = [];
    let answer: string | null = "C:\\Walls\\湖.png";
    bridge.openDialog = async (options: unknown) => {
      asked.push(options);
      return answer;
    };
    mount();
    press("选择图片");
    await flush();
    expect(asked[0]).toEqual({
      multiple: false,
      defaultPath: "C:\\Walls",
      filters: [{ name: "图片文件", extensions: ["png", "jpg", "jpeg", "webp", "bmp"] }],
    });
    expect(shown.item!.scene!.backgroundImage).toBe("C:\\Walls\\湖.png");
    answer = null;
    press("选择图片");
    await flush();
    expect(shown.item!.scene!.backgroundImage).toBe("C:\\Walls\\湖.png");
    press("清除");
    expect(shown.item!.scene!.backgroundImage).toBeNull();
    expect(screen.queryByRole("button", { name: "清除" })).toBeNull();
  });

  it("shows a failed save as an error notice and lets the user save again", async () => {
    bridge.errors.save_creative_wallpaper = "保存创作失败: 磁盘已满";
    mount();
    press("保存到壁纸库");
    await flush();
    expect(notices).toEqual([["保存创作失败: 磁盘已满", true]]);
    expect(savedCalls).toEqual([]);
    expect(screen.getByRole("button", { name: "保存到壁纸库" })).toHaveProperty("disabled", false);
  });
});
