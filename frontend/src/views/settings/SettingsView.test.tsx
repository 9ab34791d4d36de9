import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../locale";
import type { Config, Settings } from "../../model/types";
import { removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { APP_INFO, callsOf, installMainBridge, testConfig } from "../../testing/mainWindow";
import { App } from "../main/App";
import { resetStartupCheck } from "../updates/UpdateToast";

vi.mock("../../render/WallpaperStage", () => ({ WallpaperStage: () => <div data-testid="stage" /> }));

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const toastText = () => document.querySelector(".toast")?.textContent ?? null;

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  setLocale("zh");
  localStorage.clear();
  localStorage.setItem("korvendal.privacy_ack.v2", "1");
  // no start-up update check in these tests
  localStorage.setItem("korvendal.update.autoCheck", "0");
  resetStartupCheck();
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const STORAGE = {
  currentDir: "/home/u/wallpapers",
  defaultDir: "/opt/wallpapers",
  exeDir: "/opt",
  isCustom: true,
  fellBackFromExeDir: false,
  copyOnImport: true,
  builtinDir: "/home/u/wallpapers/内置壁纸",
  mediaDir: "/home/u/wallpapers/media",
  exportsDir: "/home/u/wallpapers/exports",
  snapshotsDir: "/home/u/wallpapers/snapshots",
  backupsDir: "/home/u/wallpapers/backups",
  studioDir: "/home/u/wallpapers/studio",
  fileCount: 42,
  totalBytes: 3 * 1024 * 1024,
  builtinCount: 10,
};

async function openSettings(settings: Partial<Settings> = {}, replies: Record<string, unknown> = {}, errors: Record<string, string> = {}) {
  const base = testConfig([]);
  const config: Config = { ...base, settings: { ...base.settings, ...settings } };
  bridge = installMainBridge(config, replies, errors);
  render(<App />);
  await flush();
  fireEvent.click(screen.getByRole("button", { name: /设置/ }));
  await flush();
}

/** The settings of the last save. */
function saved(): Settings {
  const saves = callsOf(bridge, "save_config");
  expect(saves.length).toBeGreaterThan(0);
  return (saves[saves.length - 1].args as { config: Config }).config.settings;
}

const slider = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;

describe("settings view", { timeout: 30000 }, () => {
  type Case = [string, Partial<Settings>, () => void, Record<string, unknown>];
  const cases: Case[] = [
    ["copy on import", {}, () => fireEvent.click(screen.getByRole("switch", { name: "导入外部壁纸时自动复制到壁纸目录" })), { copyOnImport: false }],
    ["frame-rate cap", {}, () => fireEvent.change(screen.getByLabelText("目标帧率上限"), { target: { value: "120" } }), { fpsLimit: 120 }],
    ["wallpaper audio", { audio: false }, () => fireEvent.click(screen.getByRole("switch", { name: "壁纸背景音效" })), { audio: true }],
    ["volume", { audio: true, volume: 0.5 }, () => fireEvent.change(slider(/壁纸音量（50%）/), { target: { value: "0.35" } }), { volume: 0.35 }],
    ["music reaction", { audioReactive: true }, () => fireEvent.click(screen.getByRole("switch", { name: "桌面音乐律动" })), { audioReactive: false }],
    ["pointer parallax", { mouseParallax: false }, () => fireEvent.click(screen.getByRole("switch", { name: "指针视差互动" })), { mouseParallax: true }],
    ["hdr", {}, () => fireEvent.click(screen.getByRole("switch", { name: "高动态范围色彩（HDR）" })), { hdr: true }],
    ["video memory", {}, () => fireEvent.change(screen.getByLabelText("显存占用上限"), { target: { value: "2048" } }), { vramBudgetMb: 2048 }],
    ["transition style", {}, () => fireEvent.change(screen.getByLabelText("壁纸切换过渡效果"), { target: { value: "zoom" } }), { transitionStyle: "zoom" }],
    ["transition time", {}, () => fireEvent.change(slider(/过渡时长（600 ms）/), { target: { value: "900" } }), { transitionDurationMs: 900 }],
    ["full-screen pause", {}, () => fireEvent.click(screen.getByRole("switch", { name: "全屏应用运行时暂停" })), { pauseOnFullscreen: false }],
    ["maximised pause", {}, () => fireEvent.click(screen.getByRole("switch", { name: "窗口最大化时暂停" })), { pauseOnMaximized: true }],
    ["per-monitor pause", {}, () => fireEvent.click(screen.getByRole("switch", { name: "按显示器分别暂停" })), { pausePerMonitor: false }],
    ["battery", {}, () => fireEvent.change(screen.getByLabelText("使用电池供电时"), { target: { value: "pause" } }), { battery: "pause" }],
    ["battery saver", {}, () => fireEvent.click(screen.getByRole("switch", { name: "系统省电模式开启时暂停" })), { pauseOnBatterySaver: false }],
    ["low battery", {}, () => fireEvent.change(screen.getByLabelText("低电量时暂停"), { target: { value: "0" } }), { lowBatteryPausePercent: 0 }],
    ["busy system", {}, () => fireEvent.click(screen.getByRole("switch", { name: "系统繁忙时暂停" })), { pauseOnHighCpu: true }],
    ["busy threshold", { pauseOnHighCpu: true }, () => fireEvent.change(screen.getByLabelText("处理器占用阈值"), { target: { value: "95" } }), { highCpuThreshold: 95 }],
    ["mute for others", {}, () => fireEvent.click(screen.getByRole("switch", { name: "其他程序播放声音时静音" })), { muteWhenOtherAudio: true }],
    ["remote session", {}, () => fireEvent.click(screen.getByRole("switch", { name: "远程桌面连接时暂停" })), { pauseOnRemoteSession: false }],
    ["auto accent", { taskbarStyle: "acrylic" }, () => fireEvent.click(screen.getByRole("switch", { name: "自动跟随壁纸主色调" })), { autoAccentColor: true }],
    ["system accent", { taskbarStyle: "acrylic" }, () => fireEvent.click(screen.getByRole("switch", { name: "同步为 Windows 强调色" })), { syncWindowsAccent: true }],
    ["hide icons", {}, () => fireEvent.click(screen.getByRole("switch", { name: "隐藏桌面图标" })), { hideDesktopIcons: true }],
    ["auto-hide icons", {}, () => fireEvent.change(screen.getByLabelText("闲置时自动隐藏图标"), { target: { value: "60" } }), { autoHideIconsSecs: 60 }],
    ["hotkeys", {}, () => fireEvent.click(screen.getByRole("switch", { name: "全局快捷键" })), { hotkeysEnabled: false }],
    [
      "program rules",
      {},
      () => {
        fireEvent.change(screen.getByPlaceholderText("程序名，例如 game.exe"), { target: { value: "Game.exe" } });
        fireEvent.click(screen.getByRole("button", { name: "添加" }));
      },
      { appRules: [{ process: "Game.exe", condition: "foreground", action: "pause", enabled: true }] },
    ],
  ];
  it.each(cases)("%s saves its key", async (_name, start, act, expected) => {
    await openSettings(start);
    act();
    await flush();
    expect(saved()).toMatchObject(expected);
    // the rest of the settings go along unchanged
    expect(saved().taskbarColor).toBe("#1e293b");
  });

  it("treats absent on-by-default keys as on and shows each select's labels", async () => {
    const base = testConfig([]);
    const settings = { ...base.settings } as Record<string, unknown>;
    delete settings.copyOnImport;
    delete settings.pausePerMonitor;
    delete settings.pauseOnRemoteSession;
    bridge = installMainBridge({ ...base, settings: settings as unknown as Settings });
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /设置/ }));
    await flush();
    for (const name of ["导入外部壁纸时自动复制到壁纸目录", "按显示器分别暂停", "远程桌面连接时暂停"]) {
      expect(screen.getByRole("switch", { name }).getAttribute("aria-checked")).toBe("true");
    }
    const low = screen.getByLabelText("低电量时暂停") as HTMLSelectElement;
    expect(low.selectedOptions[0].textContent).toBe("≤ 20%");
    expect([...low.options].map((o) => o.textContent)).toEqual(["不暂停", "≤ 10%", "≤ 15%", "≤ 20%", "≤ 30%"]);
    // the volume slider and the threshold show only while their switch is on
    expect(screen.queryByLabelText(/壁纸音量/)).toBeNull();
    expect(screen.queryByLabelText("处理器占用阈值")).toBeNull();
  });

  it("hides the duration for no transition and keeps the stored duration", async () => {
    await openSettings({ transitionDurationMs: 900 });
    fireEvent.change(screen.getByLabelText("壁纸切换过渡效果"), { target: { value: "none" } });
    await flush();
    expect(saved()).toMatchObject({ transitionStyle: "none", transitionDurationMs: 900 });
    expect(screen.queryByLabelText(/过渡时长/)).toBeNull();
  });

  it("hides the Windows-only panels on another platform", async () => {
    await openSettings({}, { app_info: { ...APP_INFO, platform: "linux" } });
    expect(screen.queryByText("应用程序规则（Windows）")).toBeNull();
    expect(screen.queryByLabelText("任务栏样式")).toBeNull();
    expect(screen.queryByRole("switch", { name: "系统繁忙时暂停" })).toBeNull();
    expect(screen.getByRole("switch", { name: "系统省电模式开启时暂停" })).toBeTruthy();
  });

  describe("taskbar", () => {
    const sends = () => callsOf(bridge, "update_taskbar_appearance").map((c) => c.args);
    const style = () => screen.getByLabelText("任务栏样式");
    const taskbarReply = { update_taskbar_appearance: (a: { style: string; color: string; opacity: number }) => {
      const c = testConfig([]);
      return { ...c, settings: { ...c.settings, taskbarStyle: a.style, taskbarColor: a.color, taskbarOpacity: a.opacity } };
    } };

    it.each([
      ["transparent", 0.65, 0],
      ["acrylic", 0.1, 0.65],
      ["acrylic", 0.4, 0.4],
      ["blur", 0.05, 0.65],
      ["solid", 0.1, 0.1],
    ])("choosing %s with opacity %s sends %s at once", async (chosen, stored, sent) => {
      await openSettings({ taskbarStyle: "system", taskbarOpacity: stored }, taskbarReply);
      fireEvent.change(style(), { target: { value: chosen } });
      await flush(0);
      expect(sends()).toEqual([{ style: chosen, color: "#1e293b", opacity: sent }]);
      // it goes by its own command, not by the save flow
      expect(callsOf(bridge, "save_config")).toHaveLength(0);
    });

    it("a slider drag sends only its last value, 120 ms after the last movement", async () => {
      await openSettings({ taskbarStyle: "acrylic", taskbarOpacity: 0.65 }, taskbarReply);
      for (const v of ["0.6", "0.5", "0.4", "0.3", "0.2"]) {
        fireEvent.change(slider(/任务栏不透明度/), { target: { value: v } });
        await flush(50);
      }
      // the window shows the value meanwhile
      expect(screen.getByText(/任务栏不透明度（20%）/)).toBeTruthy();
      expect(sends()).toHaveLength(0);
      await flush(69);
      expect(sends()).toHaveLength(0);
      await flush(1);
      expect(sends()).toEqual([{ style: "acrylic", color: "#1e293b", opacity: 0.2 }]);
    });

    it("a swatch sends its colour and marks itself; a failure is toasted", async () => {
      await openSettings({ taskbarStyle: "solid" }, {}, { update_taskbar_appearance: "任务栏样式设置失败: 无法访问" });
      const swatch = screen.getByRole("button", { name: "樱花浅粉 (#f472b6)" });
      fireEvent.click(swatch);
      await flush(120);
      expect(sends()).toEqual([{ style: "solid", color: "#f472b6", opacity: 0.65 }]);
      expect(swatch.classList.contains("chosen")).toBe(true);
      expect(screen.getByText("#F472B6")).toBeTruthy();
      expect(toastText()).toBe("任务栏样式设置失败: 无法访问");
      // no opacity for a solid colour
      expect(screen.queryByLabelText(/任务栏不透明度/)).toBeNull();
    });

    it("a change still waiting when the view is left is sent", async () => {
      await openSettings({ taskbarStyle: "acrylic" }, taskbarReply);
      fireEvent.change(slider(/任务栏不透明度/), { target: { value: "0.3" } });
      fireEvent.click(screen.getByRole("button", { name: /壁纸库/ }));
      await flush(0);
      expect(sends()).toEqual([{ style: "acrylic", color: "#1e293b", opacity: 0.3 }]);
    });

    it.each([
      ["solid", "#fff", 0.65, "rgb(15, 23, 42)"],
      ["solid", "#1e293b", 0.65, "rgb(248, 250, 252)"],
      ["transparent", "#ffffff", 0.3, "rgb(248, 250, 252)"],
      ["transparent", "#ffffff", 0.6, "rgb(15, 23, 42)"],
    ])("the preview of %s %s at %s has text %s", async (st, color, opacity, ink) => {
      await openSettings({ taskbarStyle: st as Settings["taskbarStyle"], taskbarColor: color, taskbarOpacity: opacity });
      const bar = document.querySelector(".taskbar-preview-bar") as HTMLElement;
      expect(bar.style.color).toBe(ink);
    });

    it("picks the wallpaper's accent and runs the taskbar flow with it", async () => {
      await openSettings({ taskbarStyle: "acrylic", syncWindowsAccent: true }, { extract_wallpaper_accent_color: "#0ea5e9", ...taskbarReply });
      fireEvent.click(screen.getByRole("button", { name: "从当前壁纸取色" }));
      await flush(120);
      expect(callsOf(bridge, "extract_wallpaper_accent_color")[0].args).toEqual({ wallpaperId: null, applySystemAccent: true });
      expect(sends()).toEqual([{ style: "acrylic", color: "#0ea5e9", opacity: 0.65 }]);
      expect(toastText()).toBe("已提取当前壁纸主色：#0EA5E9");
    });
  });

  describe("lighting", () => {
    it("saves the whole merged record; an emptied port stores 6742", async () => {
      const base = testConfig([]);
      await openSettings({ ledSync: { ...base.settings.ledSync, port: 7000, host: "10.0.0.2" } });
      const port = screen.getByLabelText("SDK 端口");
      for (const [entry, stored] of [["", 6742], ["0", 6742], ["abc", 6742], ["9000", 9000]] as const) {
        fireEvent.change(port, { target: { value: entry } });
        await flush();
        expect(saved().ledSync).toEqual({ ...base.settings.ledSync, host: "10.0.0.2", port: stored });
      }
      fireEvent.change(screen.getByLabelText("灯效协议"), { target: { value: "webhook" } });
      await flush();
      expect(saved().ledSync.provider).toBe("webhook");
      expect(screen.queryByLabelText("SDK 端口")).toBeNull();
      expect(screen.getByLabelText("WLED / Webhook 地址")).toBeTruthy();
    });

    it("tests the connection with the taskbar colour and toasts the reply or the failure", async () => {
      await openSettings({ taskbarColor: "#112233" }, { test_led_sync: "已向 OpenRGB 发送颜色 #112233" });
      fireEvent.click(screen.getByRole("button", { name: "测试灯效连接并同步颜色" }));
      await flush();
      expect(callsOf(bridge, "test_led_sync")[0].args).toMatchObject({ hexColor: "#112233", config: { provider: "openRgb" } });
      expect(toastText()).toBe("已向 OpenRGB 发送颜色 #112233");
      expect(document.querySelector(".toast")!.classList.contains("error")).toBe(false);
      bridge.errors.test_led_sync = "Command test_led_sync not found";
      fireEvent.click(screen.getByRole("button", { name: "测试灯效连接并同步颜色" }));
      await flush();
      expect(toastText()).toBe("Command test_led_sync not found");
      expect(document.querySelector(".toast")!.classList.contains("error")).toBe(true);
    });
  });

  describe("storage folder", () => {
    it("changes the folder with the migrate switch, stores the reply and toasts the counts", async () => {
      const moved = testConfig([]);
      await openSettings({}, {
        get_wallpaper_storage_info: { ...STORAGE, isCustom: false },
        set_wallpaper_dir: { config: moved, storage: { ...STORAGE, currentDir: "/mnt/new" }, migratedFiles: 7, updatedItems: 3 },
      });
      expect(screen.getByText("程序同级默认")).toBeTruthy();
      expect(screen.getByText("目录共 42 个文件 · 占用 3.0 MB")).toBeTruthy();
      bridge.openDialog = async () => "/mnt/new";
      fireEvent.click(screen.getByRole("switch", { name: "更改目录时自动迁移已有壁纸文件" }));
      fireEvent.click(screen.getByRole("button", { name: /更改目录/ }));
      await flush();
      expect(callsOf(bridge, "set_wallpaper_dir")[0].args).toEqual({ newDir: "/mnt/new", migrateFiles: false });
      expect(toastText()).toBe("已切换壁纸存储目录（迁移 7 个文件，已生成 10 款内置壁纸）");
      expect(screen.getByText("/mnt/new")).toBeTruthy();
      expect(screen.getByText("自定义目录")).toBeTruthy();
    });

    it("does nothing for a cancelled or blank choice, and resets a custom folder to the default", async () => {
      await openSettings({}, {
        get_wallpaper_storage_info: STORAGE,
        set_wallpaper_dir: { config: testConfig([]), storage: { ...STORAGE, isCustom: false }, migratedFiles: 2, updatedItems: 0 },
      });
      for (const choice of [null, "  "]) {
        bridge.openDialog = async () => choice;
        fireEvent.click(screen.getByRole("button", { name: /更改目录/ }));
        await flush();
      }
      expect(callsOf(bridge, "set_wallpaper_dir")).toHaveLength(0);
      fireEvent.click(screen.getByRole("button", { name: "恢复默认（程序同级）" }));
      await flush();
      expect(callsOf(bridge, "set_wallpaper_dir")[0].args).toEqual({ newDir: null, migrateFiles: true });
      expect(toastText()).toBe("已恢复为程序同级默认壁纸目录（迁移 2 个文件）");
      expect(screen.queryByRole("button", { name: "恢复默认（程序同级）" })).toBeNull();
    });

    it("shows a failed move's text and clears the busy flag", async () => {
      await openSettings({}, { get_wallpaper_storage_info: STORAGE }, { set_wallpaper_dir: "目标目录不可写: 权限不足" });
      fireEvent.click(screen.getByRole("button", { name: "恢复默认（程序同级）" }));
      await flush();
      expect(toastText()).toBe("目标目录不可写: 权限不足");
      expect((screen.getByRole("button", { name: /更改目录/ }) as HTMLButtonElement).disabled).toBe(false);
    });
  });

  describe("system", () => {
    it("switches autostart only after the native side agreed", async () => {
      await openSettings({ autostart: false }, {}, { set_autostart: "无法写入开机启动项" });
      const toggle = screen.getByRole("switch", { name: "开机自动启动" });
      fireEvent.click(toggle);
      await flush();
      expect(toastText()).toBe("无法写入开机启动项");
      expect(toggle.getAttribute("aria-checked")).toBe("false");
      delete bridge.errors.set_autostart;
      fireEvent.click(toggle);
      await flush();
      expect(callsOf(bridge, "set_autostart").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: true }]);
      expect(toggle.getAttribute("aria-checked")).toBe("true");
      expect(toastText()).toBe("已开启开机自启动");
      // autostart has its own command: no save
      expect(callsOf(bridge, "save_config")).toHaveLength(0);
    });

    it("flips telemetry consent in local storage", async () => {
      await openSettings();
      fireEvent.click(screen.getByRole("switch", { name: "允许匿名使用统计（默认关闭）" }));
      expect(localStorage.getItem("korvendal.telemetry.optin.v1")).toBe("1");
      expect(toastText()).toBe("已开启匿名使用统计（不含个人信息）");
      fireEvent.click(screen.getByRole("switch", { name: "允许匿名使用统计（默认关闭）" }));
      expect(localStorage.getItem("korvendal.telemetry.optin.v1")).toBe("0");
    });

    it("clears crash logs, and keeps the list when clearing fails", async () => {
      const logs = [{ fileName: "a.log", sizeBytes: 1, preview: "" }, { fileName: "b.log", sizeBytes: 1, preview: "" }];
      await openSettings({}, { list_crash_logs: logs }, { clear_crash_logs: "删除失败" });
      expect(screen.getByText("本地崩溃日志保护（2）")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "清理" }));
      await flush();
      expect(screen.getByText("本地崩溃日志保护（2）")).toBeTruthy();
      delete bridge.errors.clear_crash_logs;
      bridge.replies.clear_crash_logs = 2;
      fireEvent.click(screen.getByRole("button", { name: "清理" }));
      await flush();
      expect(screen.getByText("本地崩溃日志保护（0）")).toBeTruthy();
      expect(toastText()).toBe("已清理 2 份本地崩溃日志");
      expect(screen.queryByRole("button", { name: "清理" })).toBeNull();
    });

    it("exports a backup into the backups folder and imports one back", async () => {
      const restored = testConfig([], {});
      restored.settings = { ...restored.settings, fpsLimit: 24 };
      await openSettings({}, { get_wallpaper_storage_info: STORAGE, import_config_backup: restored });
      let asked: unknown;
      bridge.saveDialog = async (options: unknown) => {
        asked = options;
        return "/home/u/wallpapers/backups/mine.json";
      };
      fireEvent.click(screen.getByRole("button", { name: "导出配置备份" }));
      await flush();
      expect(asked).toMatchObject({
        defaultPath: "/home/u/wallpapers/backups/korvendal-backup.json",
        filters: [{ name: "Korvendal 配置备份", extensions: ["json"] }],
      });
      expect(callsOf(bridge, "export_config_backup")[0].args).toEqual({ outPath: "/home/u/wallpapers/backups/mine.json" });
      expect(toastText()).toBe("已导出配置备份文件");
      bridge.openDialog = async () => "/home/u/wallpapers/backups/mine.json";
      fireEvent.click(screen.getByRole("button", { name: "导入配置备份" }));
      await flush();
      expect(callsOf(bridge, "import_config_backup")[0].args).toEqual({ inPath: "/home/u/wallpapers/backups/mine.json" });
      expect(toastText()).toBe("已从备份恢复规则与偏好设置");
      expect((screen.getByLabelText("目标帧率上限") as HTMLSelectElement).value).toBe("24");
    });

    it("registers the screensaver and shows a missing command's error", async () => {
      await openSettings({}, {}, { register_windows_screensaver: "Command register_windows_screensaver not found" });
      fireEvent.click(screen.getByRole("button", { name: "注册系统屏保" }));
      await flush();
      expect(toastText()).toBe("Command register_windows_screensaver not found");
      delete bridge.errors.register_windows_screensaver;
      fireEvent.click(screen.getByRole("button", { name: "取消注册" }));
      await flush();
      expect(callsOf(bridge, "register_windows_screensaver").map((c) => c.args)).toEqual([{ enable: true }, { enable: false }]);
      expect(toastText()).toBe("已取消注册 Windows 系统屏保");
    });

    it("shows each decoder's state and offers the store page of a missing one", async () => {
      await openSettings({}, {
        decoder_caps: [
          { codec: "H.264", status: "", hardware: true, software: true },
          { codec: "VP9", status: "", hardware: false, software: true },
          { codec: "HEVC", status: "", hardware: false, software: false },
        ],
      });
      const cells = [...document.querySelectorAll(".codec-cell")].map((c) => [c.className, c.textContent]);
      expect(cells).toEqual([
        ["codec-cell hw", "H.264硬件加速就绪"],
        ["codec-cell sw", "VP9标准播放支持"],
        ["codec-cell missing", "HEVC未安装扩展"],
      ]);
      expect(screen.queryByRole("button", { name: "获取 VP9 扩展" })).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "获取 HEVC 扩展" }));
      await flush();
      expect(callsOf(bridge, "open_external_url")[0].args).toEqual({ url: "ms-windows-store://pdp/?ProductId=9NMZLZ57R3T7" });
    });
  });

  it("chooses a theme card, announced, and shows it checked", async () => {
    await openSettings();
    const group = screen.getByRole("radiogroup", { name: "界面主题" });
    const cards = within(group).getAllByRole("radio");
    expect(cards.map((c) => c.textContent?.slice(0, 4))).toEqual(["深色暗夜", "明亮清透", "护眼模式", "跟随系统"]);
    fireEvent.click(cards[2]);
    await flush();
    expect(cards[2].getAttribute("aria-checked")).toBe("true");
    expect(callsOf(bridge, "set_ui_theme")[0].args).toEqual({ theme: "eyecare" });
    expect(toastText()).toBe("已切换界面主题：护眼模式");
  });

  it("the start-up notice's button shows this view with the about panel in view", async () => {
    const shown: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    localStorage.removeItem("korvendal.update.autoCheck");
    const base = testConfig([]);
    bridge = installMainBridge(base, {
      check_for_update: { currentVersion: "1.1.13", latestVersion: "9.0.0", hasUpdate: true, notes: "", publishedAt: "", releaseUrl: "", assetUrl: "", assetName: "", assetSize: 0, assetSha256: "", channel: "stable", signatureVerified: true },
    });
    render(<App />);
    await flush(1500);
    fireEvent.click(screen.getByRole("button", { name: "前往校验升级" }));
    await flush();
    expect(screen.getByText("发现新版本 v9.0.0")).toBeTruthy();
    expect(shown.map((el) => el.className)).toEqual(["settings-about"]);
    // coming back later does not jump again
    fireEvent.click(screen.getByRole("button", { name: /壁纸库/ }));
    fireEvent.click(screen.getByRole("button", { name: /设置/ }));
    await flush();
    expect(shown).toHaveLength(1);
  });

  it("keeps zh-only labels Chinese in English and switches the rest", async () => {
    await openSettings();
    fireEvent.change(screen.getByLabelText("界面语言 / Language"), { target: { value: "en" } });
    await flush();
    expect(screen.getByLabelText("目标帧率上限")).toBeTruthy();
    expect(screen.getByText("Rendering & Playback")).toBeTruthy();
    expect(screen.getByText("Application Rules (Windows)")).toBeTruthy();
    expect(screen.getByText("Cross-Platform Feature Matrix")).toBeTruthy();
    expect(screen.getByText("Version：v" + APP_INFO.version)).toBeTruthy();
    setLocale("zh");
  });
});
