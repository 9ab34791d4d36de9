import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { renderToString } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../locale";
import type { Config } from "../../model/types";
import { removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { RUNNING, callsOf, installMainBridge, testConfig, testItem } from "../../testing/mainWindow";
import { App } from "./App";

// The stage draws on a canvas the test page lacks: it shows what it was given instead.
vi.mock("../../render/WallpaperStage", () => ({
  WallpaperStage: (p: { item: { id: string }; sysStats?: { cpuPercent: number }; spectrum?: { bands: number[] } }) => (
    <div
      data-testid="stage"
      data-item={p.item.id}
      data-cpu={p.sysStats?.cpuPercent}
      data-band={p.spectrum?.bands?.[0]}
    />
  ),
}));

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function toastText(): string | null {
  return document.querySelector(".toast")?.textContent ?? null;
}

let bridge: FakeBridge;
let hidden = false;

beforeEach(() => {
  vi.useFakeTimers();
  setLocale("zh");
  localStorage.clear();
  localStorage.setItem("korvendal.privacy_ack.v2", "1");
  hidden = false;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start(config: Config, replies: Record<string, unknown> = {}, errors: Record<string, string> = {}) {
  bridge = installMainBridge(config, replies, errors);
  const view = render(<App />);
  await flush();
  return view;
}

const library = () =>
  testConfig([
    testItem("builtin-1", { title: "内置一", builtin: true }),
    testItem("v1", { title: "海边" }),
    testItem("v2", { title: "雪山", kind: "image" }),
  ]);

// A whole window per test: generous limits for a loaded machine.
describe("App", { timeout: 30000 }, () => {
  it("renders the product name", () => {
    expect(renderToString(<App />)).toContain("Korvendal");
  });

  it("loads everything at once, then polls the engine and shows its state", async () => {
    await start(library());
    const first = bridge.calls.slice(0, 6).map((c) => c.command);
    expect(first.sort()).toEqual(
      ["app_info", "check_ffmpeg", "decoder_caps", "get_config", "get_wallpaper_storage_info", "list_monitors"].sort(),
    );
    expect(callsOf(bridge, "list_crash_logs")).toHaveLength(1);
    expect(callsOf(bridge, "ensure_engine")).toHaveLength(0);
    expect(screen.getByRole("status", { name: "" }).textContent).toContain("运行中");
    expect(screen.getAllByRole("article")).toHaveLength(3);
    const before = callsOf(bridge, "engine_status").length;
    await flush(2500);
    expect(callsOf(bridge, "engine_status").length).toBe(before + 1);
  });

  it("shows a failed start-up call as an error toast and still polls the engine", async () => {
    await start(library(), {}, { list_monitors: "无法枚举显示器: boom" });
    expect(toastText()).toBe("无法枚举显示器: boom");
    expect(document.querySelector(".toast.error")).not.toBeNull();
    expect(callsOf(bridge, "engine_status")).toHaveLength(1);
    expect(callsOf(bridge, "list_crash_logs")).toHaveLength(0);
  });

  it("keeps the library it read when another start-up call fails, so a change saves on top of it", async () => {
    await start(library(), {}, { decoder_caps: "Command decoder_caps not found" });
    expect(toastText()).toBe("Command decoder_caps not found");
    expect(screen.getAllByRole("article")).toHaveLength(3);
    fireEvent.click(within(document.querySelector('[data-id="v2"]') as HTMLElement).getByRole("button", { name: "收藏" }));
    await flush();
    const saved = callsOf(bridge, "save_config")[0].args.config as Config;
    expect(saved.wallpapers.map((w) => [w.id, w.favorite])).toEqual([
      ["builtin-1", false],
      ["v1", false],
      ["v2", true],
    ]);
  });

  it("shows 待启动 while the status poll fails and starts the engine from the dock", async () => {
    await start(library());
    bridge.errors.engine_status = "Command engine_status not found";
    await flush(2500);
    const dock = document.querySelector(".engine-dock")!;
    expect(dock.textContent).toContain("待启动");
    const main = within(dock as HTMLElement).getByRole("button", { name: /启动/ });
    delete bridge.errors.engine_status;
    fireEvent.click(main);
    await flush();
    expect(callsOf(bridge, "ensure_engine")).toHaveLength(1);
    expect(toastText()).toBe("动态壁纸已启动");
    expect(dock.textContent).toContain("运行中");
  });

  it("pauses for an hour with no status known: engine first, then the timed pause", async () => {
    await start(library(), {}, { engine_status: "no engine" });
    bridge.replies.engine_pause = true;
    fireEvent.click(screen.getByRole("button", { name: "暂停一段时间" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "1 小时" }));
    await flush();
    const order = bridge.calls.map((c) => c.command).filter((c) => c === "ensure_engine" || c === "engine_pause");
    expect(order).toEqual(["ensure_engine", "engine_pause"]);
    expect(callsOf(bridge, "engine_pause")[0].args).toEqual({ paused: true, minutes: 60 });
    expect(toastText()).toBe("已暂停 1 小时，到时自动恢复");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("pauses and resumes from the main button, writing the reply into the dock at once", async () => {
    await start(library());
    bridge.replies.engine_pause = true;
    fireEvent.click(screen.getByRole("button", { name: /暂停壁纸/ }));
    await flush();
    expect(callsOf(bridge, "engine_pause")[0].args).toEqual({ paused: true, minutes: null });
    expect(document.querySelector(".engine-dock")!.textContent).toContain("已暂停");
    expect(toastText()).toBe("已暂停动态壁纸");
  });

  it("skips polls while the page is hidden and polls at once when it shows again", async () => {
    await start(library());
    const before = callsOf(bridge, "engine_status").length;
    hidden = true;
    await flush(10000);
    expect(callsOf(bridge, "engine_status").length).toBe(before);
    hidden = false;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await flush();
    expect(callsOf(bridge, "engine_status").length).toBe(before + 1);
  });

  it("keeps the optimistic change on screen when the save fails", async () => {
    await start(library(), {}, { save_config: "保存配置失败: 磁盘已满" });
    const star = within(document.querySelector('[data-id="v1"]') as HTMLElement).getByRole("button", { name: "收藏" });
    expect(star.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(star);
    await flush();
    expect(star.getAttribute("aria-pressed")).toBe("true");
    expect(toastText()).toBe("保存配置失败: 磁盘已满");
  });

  it("a newer toast replaces the shown one and restarts its time", async () => {
    await start(library(), { next_wallpaper: null, random_wallpaper: null });
    const dock = document.querySelector(".engine-dock") as HTMLElement;
    fireEvent.click(within(dock).getByRole("button", { name: "下一张" }));
    await flush(3000);
    expect(toastText()).toBe("已切换到下一张壁纸");
    fireEvent.click(within(dock).getByRole("button", { name: "随机换一张" }));
    await flush();
    expect(document.querySelectorAll(".toast")).toHaveLength(1);
    expect(toastText()).toBe("已随机切换壁纸");
    await flush(3000);
    expect(toastText()).toBe("已随机切换壁纸");
    await flush(900);
    expect(toastText()).toBeNull();
  });

  it("imports files dropped on the window in any view, with the busy flag held meanwhile", async () => {
    let finish: (v: unknown) => void = () => {};
    const report = { config: library(), added: [testItem("n1"), testItem("n2")], skipped: 1, errors: [] };
    await start(library(), { import_files: () => new Promise((ok) => (finish = ok)) });
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    act(() => bridge.emit("kr://drag-drop", { type: "enter", paths: [] }));
    expect(document.querySelector(".drag-overlay")!.textContent).toBe("松开即可导入到壁纸库");
    act(() => bridge.emit("kr://drag-drop", { type: "drop", paths: ["/a.mp4", "/b.mp4", "/c.mp4"] }));
    expect(document.querySelector(".drag-overlay")).toBeNull();
    await flush();
    expect(callsOf(bridge, "import_files")[0].args).toEqual({ paths: ["/a.mp4", "/b.mp4", "/c.mp4"] });
    fireEvent.click(screen.getByRole("button", { name: "壁纸库" }));
    expect((screen.getByRole("button", { name: /导入壁纸$/ }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(report));
    await flush();
    expect((screen.getByRole("button", { name: /导入壁纸$/ }) as HTMLButtonElement).disabled).toBe(false);
    expect(toastText()).toBe("已导入 2 个壁纸，跳过重复 1 个");
  });

  it.each([
    ["every file failed", { added: [], skipped: 0, errors: ["a", "b"] }, "失败 2 个", true],
    ["nothing new", { added: [], skipped: 0, errors: [] }, "未导入新文件", false],
  ])("an import where %s toasts %j", async (_, part, msg, error) => {
    await start(library(), { import_files: { config: library(), ...part } });
    act(() => bridge.emit("kr://drag-drop", { type: "drop", paths: ["/x.mp4"] }));
    await flush();
    expect(toastText()).toBe(msg);
    expect(document.querySelector(".toast.error") !== null).toBe(error);
  });

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("shows an optimised copy's progress on its own card until the encode %s", async (_, ok) => {
    let finish: (ok: boolean) => void = () => {};
    await start(library(), {
      transcode_variant: () =>
        new Promise((resolve, reject) => (finish = (yes) => (yes ? resolve(library()) : reject("视频优化转码失败: boom")))),
    });
    const card = (id: string) => document.querySelector(`.wp-card[data-id="${id}"]`) as HTMLElement;
    fireEvent.click(within(card("v1")).getByRole("button", { name: "生成流畅版" }));
    await flush();
    expect(callsOf(bridge, "transcode_variant")[0].args).toEqual({ wallpaperId: "v1", targetHeight: 1080 });
    expect(screen.queryByRole("progressbar")).toBeNull();
    act(() => bridge.emit("kr://transcode-progress", { wallpaperId: "v1", label: "1080P", percent: 0 }));
    act(() => bridge.emit("kr://transcode-progress", { wallpaperId: "v1", label: "1080P", percent: 42 }));
    act(() => bridge.emit("kr://transcode-progress", { wallpaperId: "elsewhere", label: "4K", percent: 90 }));
    const bar = within(card("v1")).getByRole("progressbar", { name: "生成流畅版进度" });
    expect(bar.getAttribute("aria-valuenow")).toBe("42");
    expect(bar.textContent).toBe("正在生成 1080P 流畅版 42%");
    expect(screen.getAllByRole("progressbar")).toHaveLength(1);
    expect((within(card("v1")).getByRole("button", { name: "生成流畅版" }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => finish(ok));
    await flush();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(toastText()).toBe(ok ? "已为「海边」生成流畅播放版本" : "视频优化转码失败: boom");
    act(() => bridge.emit("kr://transcode-progress", { wallpaperId: "v1", label: "1080P", percent: 100 }));
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("removes in batch only what is not built in, and refuses a built-in-only selection", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "批量管理" }));
    fireEvent.click(screen.getByRole("button", { name: /内置一（选择）/ }));
    fireEvent.click(screen.getByRole("button", { name: "批量移除" }));
    await flush();
    expect(toastText()).toBe("内置壁纸不可移除，请选择本地导入或自定义作品");
    expect(callsOf(bridge, "save_config")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "全选当前" }));
    expect(screen.getByText("已选 3 项")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "批量移除" }));
    await flush();
    const saved = callsOf(bridge, "save_config")[0].args.config as Config;
    expect(saved.wallpapers.map((w) => w.id)).toEqual(["builtin-1"]);
    expect(toastText()).toBe("已移除 2 项壁纸");
    expect(callsOf(bridge, "remove_wallpapers")).toHaveLength(0);
  });

  it("reads the select-all toggle by counts, hidden selected items and an empty list included", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "批量管理" }));
    fireEvent.click(screen.getByRole("button", { name: /海边（选择）/ }));
    fireEvent.change(screen.getByPlaceholderText("搜索标题或标签..."), { target: { value: "无此壁纸" } });
    expect(screen.queryAllByRole("article")).toHaveLength(0);
    // one selected, none shown: selecting all of nothing empties the selection
    fireEvent.click(screen.getByRole("button", { name: "全选当前" }));
    expect(screen.getByText("已选 0 项")).toBeTruthy();
    expect(screen.getByRole("button", { name: "取消全选" })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("搜索标题或标签..."), { target: { value: "雪" } });
    fireEvent.click(screen.getByRole("button", { name: "全选当前" }));
    expect(screen.getByText("已选 1 项")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "取消全选" }));
    expect(screen.getByText("已选 0 项")).toBeTruthy();
  });

  it("files a selection into a folder and deleting the shown folder returns to all", async () => {
    const config = { ...library(), folders: [{ id: "fld-1", name: "旅行", wallpaperIds: ["v2"] }] };
    await start(config);
    fireEvent.click(screen.getByRole("button", { name: "批量管理" }));
    fireEvent.click(screen.getByRole("button", { name: /海边（选择）/ }));
    fireEvent.change(screen.getByRole("combobox", { name: "归类到文件夹..." }), { target: { value: "fld-1" } });
    await flush();
    expect(toastText()).toBe("已将 1 张壁纸归类到「旅行」");
    const saved = callsOf(bridge, "save_config")[0].args.config as Config;
    expect(saved.folders[0].wallpaperIds).toEqual(["v2", "v1"]);
    fireEvent.click(screen.getByRole("button", { name: "旅行 (2)" }));
    expect(screen.getAllByRole("article")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "删除文件夹 旅行" }));
    await flush();
    expect(screen.getAllByRole("article")).toHaveLength(3);
    expect(toastText()).toBe("已删除文件夹（壁纸文件不受影响）");
  });

  it("keeps the last storage report when a refresh fails", async () => {
    const storage = { currentDir: "/walls/A", exportsDir: "", snapshotsDir: "" };
    await start(library(), { get_wallpaper_storage_info: storage, scan_wallpaper_dir: { config: library(), added: [], skipped: 0, errors: [] } });
    const open = screen.getByRole("button", { name: /打开壁纸目录/ });
    expect(open.getAttribute("title")).toBe("/walls/A");
    bridge.errors.get_wallpaper_storage_info = "读取失败";
    fireEvent.click(screen.getByRole("button", { name: /扫描同步目录/ }));
    await flush();
    expect(open.getAttribute("title")).toBe("/walls/A");
    expect(toastText()).toBe("当前壁纸目录已同步，暂无新增文件");
  });

  it("feeds live data only while a view needs it, and keeps the last values when a poll fails", async () => {
    await start(library(), {
      system_stats: { cpuPercent: 10, memPercent: 20 },
      audio_spectrum: { bands: [0.5], bass: 0.5, mid: 0, treble: 0, peak: 0.5 },
      media_now_playing: { title: "", artist: "", album: "", playing: false, sourceApp: "" },
    });
    await flush(5000);
    expect(callsOf(bridge, "system_stats")).toHaveLength(0);
    expect(callsOf(bridge, "audio_spectrum")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "专注屏保" }));
    await flush(200);
    const stage = () => screen.getByTestId("stage");
    expect(stage().dataset.cpu).toBe("10");
    expect(stage().dataset.band).toBe("0.5");
    expect(callsOf(bridge, "media_now_playing")).toHaveLength(0);

    bridge.errors.system_stats = "采集失败";
    bridge.errors.audio_spectrum = "采集失败";
    await flush(4000);
    expect(stage().dataset.cpu).toBe("10");
    expect(stage().dataset.band).toBe("0.5");

    fireEvent.click(screen.getByRole("button", { name: "壁纸库" }));
    const counts = ["system_stats", "audio_spectrum"].map((c) => callsOf(bridge, c).length);
    await flush(6000);
    expect(["system_stats", "audio_spectrum"].map((c) => callsOf(bridge, c).length)).toEqual(counts);
  });

  it("opens the preview from a card and applies from it after closing it", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "预览：海边" }));
    const dialog = screen.getByRole("dialog", { name: "海边" });
    expect(within(dialog).getByTestId("stage").dataset.item).toBe("v1");
    fireEvent.click(within(dialog).getByRole("button", { name: /设为桌面壁纸/ }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    const saved = callsOf(bridge, "save_config")[0].args.config as Config;
    expect(saved.assignments).toEqual([{ monitorId: "*", wallpaperId: "v1", fit: "cover" }]);
    expect(toastText()).toBe("已应用「海边」");
  });

  it("asks which monitor in the per-monitor layout with two monitors", async () => {
    const monitors = [
      { id: "M1", name: "左屏", x: 0, y: 0, w: 1920, h: 1080, refreshHz: 60, primary: true, hdrSupported: false },
      { id: "M2", name: "右屏", x: 1920, y: 0, w: 2560, h: 1440, refreshHz: 60, primary: false, hdrSupported: false },
    ];
    await start({ ...library(), layout: "perMonitor" }, { list_monitors: monitors });
    fireEvent.click(within(document.querySelector('[data-id="v2"]') as HTMLElement).getByRole("button", { name: /设为桌面壁纸/ }));
    const dialog = screen.getByRole("dialog", { name: "选择要应用的显示器" });
    expect(dialog.textContent).toContain("将「雪山」设为以下屏幕的壁纸：");
    fireEvent.click(within(dialog).getByRole("button", { name: /右屏（2560×1440）/ }));
    await flush();
    const saved = callsOf(bridge, "save_config")[0].args.config as Config;
    expect(saved.assignments).toEqual([{ monitorId: "M2", wallpaperId: "v2", fit: "cover" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("switches theme from the header, announced, and tells the native side", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "切换界面主题" }));
    await flush();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(callsOf(bridge, "set_ui_theme")[0].args).toEqual({ theme: "light" });
    expect(toastText()).toBe("已切换界面主题：明亮清透");
  });

  it("shows the unread feedback count on the account button only when above zero", async () => {
    await start(library(), {
      get_qova_account: { loggedIn: true, sub: "s", name: "林", email: "", role: "" },
      list_my_feedbacks: { items: [], unread_count: 3 },
    });
    const account = screen.getByRole("button", { name: "打开账号与意见反馈中心" });
    expect(account.textContent).toContain("林 · 反馈");
    expect(account.querySelector(".unread-badge")!.textContent).toBe("3");
  });

  it("switches the header to English and back", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "Toggle language" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Library");
    expect(screen.getByRole("button", { name: "Toggle language" }).textContent).toBe("中文");
    fireEvent.click(screen.getByRole("button", { name: "Toggle language" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("壁纸库");
  });

  it("keeps the dock's texts Chinese in English", async () => {
    await start(library());
    fireEvent.click(screen.getByRole("button", { name: "Toggle language" }));
    const dock = document.querySelector(".engine-dock")!;
    expect(dock.textContent).toContain("运行中");
    expect(dock.textContent).toContain("暂停壁纸");
    expect(RUNNING.paused).toBe(false);
  });
});
