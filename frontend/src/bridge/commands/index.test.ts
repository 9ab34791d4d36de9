import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCAL_CONFIG_KEY, defaultConfig } from "../../model/config";
import type { LedSyncConfig } from "../../model/types";
import { PROGRAM_VERSION } from "../../model/version";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { accountCommands } from "./account";
import { catalogCommands } from "./catalog";
import { configCommands } from "./config";
import { desktopCommands } from "./desktop";
import { engineCommands } from "./engine";
import { CommandClient, detectPlatform, errorText, TELEMETRY_OPTIN_KEY } from "./index";
import { lanPushCommands } from "./lanPush";
import { libraryCommands } from "./library";
import { mobileCommands } from "./mobile";
import { packageCommands } from "./packages";
import { scheduleCommands } from "./schedule";
import { systemCommands } from "./system";
import { updateCommands } from "./updates";

const led: LedSyncConfig = {
  enabled: true,
  provider: "webhook",
  host: "127.0.0.1",
  port: 1,
  webhookUrl: "http://x",
  brightness: 1,
  smoothing: 0,
};

describe("CommandClient assembly", () => {
  it("holds every domain's methods, each name in exactly one domain", () => {
    const domains = [
      systemCommands, configCommands, scheduleCommands, libraryCommands, packageCommands, engineCommands,
      desktopCommands, accountCommands, catalogCommands, updateCommands, lanPushCommands, mobileCommands,
    ];
    const names = domains.flatMap((d) => Object.keys(d));
    // a name in two domains would let the later spread silently replace the earlier method
    expect(names.length).toBe(new Set(names).size);
    expect(Object.keys(CommandClient).sort()).toEqual([...names].sort());
    for (const d of domains) for (const [name, method] of Object.entries(d)) expect(CommandClient[name as keyof typeof CommandClient]).toBe(method);
  });
});

describe("CommandClient on the desktop", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    localStorage.clear();
  });
  afterEach(removeFakeBridge);

  // [call, command, the exact argument object the bridge must receive]
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ["appInfo", () => CommandClient.appInfo(), "app_info", {}],
    ["getConfig", () => CommandClient.getConfig(), "get_config", {}],
    ["importFiles", () => CommandClient.importFiles(["a.mp4"]), "import_files", { paths: ["a.mp4"] }],
    ["setWallpaperDir null", () => CommandClient.setWallpaperDir(null, true), "set_wallpaper_dir", { newDir: null, migrateFiles: true }],
    ["saveCreativeWallpaper new", () => CommandClient.saveCreativeWallpaper({ title: "t", kind: "shader", tags: ["x"] }), "save_creative_wallpaper",
      { id: null, title: "t", kind: "shader", tags: ["x"], shader: null, scene: null, thumbnailBase64: null }],
    ["exportKrp", () => CommandClient.exportKrp("w1", "/o.krp"), "export_krp", { wallpaperId: "w1", outPath: "/o.krp" }],
    ["importKrp", () => CommandClient.importKrp("/i.krp"), "import_krp", { krpPath: "/i.krp" }],
    ["transcodeVariant", () => CommandClient.transcodeVariant("w1", 1080), "transcode_variant", { wallpaperId: "w1", targetHeight: 1080 }],
    ["removeWallpapers", () => CommandClient.removeWallpapers(["a", "b"]), "remove_wallpapers", { ids: ["a", "b"] }],
    ["pause untimed", () => CommandClient.enginePause(true), "engine_pause", { paused: true, minutes: null }],
    ["pause 0 min", () => CommandClient.enginePause(true, 0), "engine_pause", { paused: true, minutes: null }],
    ["pause 29.6 min", () => CommandClient.enginePause(true, 29.6), "engine_pause", { paused: true, minutes: 30 }],
    ["resume with minutes", () => CommandClient.enginePause(false, 30), "engine_pause", { paused: false, minutes: null }],
    ["updateTaskbarAppearance", () => CommandClient.updateTaskbarAppearance("solid", "#000000", 0.2), "update_taskbar_appearance", { style: "solid", color: "#000000", opacity: 0.2 }],
    ["applyWallpaperProfile", () => CommandClient.applyWallpaperProfile("prof-1"), "apply_wallpaper_profile", { profileId: "prof-1" }],
    ["accent defaults", () => CommandClient.extractWallpaperAccentColor(""), "extract_wallpaper_accent_color", { wallpaperId: null, applySystemAccent: false }],
    ["accent given", () => CommandClient.extractWallpaperAccentColor("w", true), "extract_wallpaper_accent_color", { wallpaperId: "w", applySystemAccent: true }],
    ["importWebUrl empty title", () => CommandClient.importWebUrl("https://a.b", ""), "import_web_url", { url: "https://a.b", title: null }],
    ["lock screen", () => CommandClient.syncLockscreenWallpaper("", undefined), "sync_lockscreen_wallpaper", { wallpaperId: null, snapshotDataUrl: null }],
    ["testLedSync empty colour", () => CommandClient.testLedSync(led, ""), "test_led_sync", { config: led, hexColor: null }],
    ["schedule preview default", () => CommandClient.upcomingSchedulePreview(), "upcoming_schedule_preview", { days: 7 }],
    ["solar", () => CommandClient.solarTimesToday(1.5, 2.5), "solar_times_today", { latitude: 1.5, longitude: 2.5 }],
    ["catalog", () => CommandClient.fetchOnlineCatalog(), "fetch_online_catalog", { category: null }],
    ["update default channel", () => CommandClient.checkForUpdate(), "check_for_update", { channel: "stable" }],
    ["download three args", () => CommandClient.downloadAndVerifyUpdate("https://u", "ab", "setup.exe"), "download_and_verify_update",
      { assetUrl: "https://u", expectedSha256: "ab", assetName: "setup.exe", signedManifest: null, launchAfter: true }],
    ["login", () => CommandClient.loginQovaAccount("me", "pw"), "login_qova_account", { accountId: "me", password: "pw" }],
    ["register", () => CommandClient.registerQovaAccount("u", "p", "e@x"), "register_qova_account", { username: "u", password: "p", email: "e@x" }],
    ["markFeedbackRead defaults", () => CommandClient.markFeedbackRead(), "mark_feedback_read", { feedbackId: null, all: true }],
    ["getWallpaperSurface", () => CommandClient.getWallpaperSurface("DISPLAY-1"), "get_wallpaper_surface", { monitorId: "DISPLAY-1" }],
    ["setUiTheme", () => CommandClient.setUiTheme("eyecare"), "set_ui_theme", { theme: "eyecare" }],
    ["stopLanPush", () => CommandClient.stopLanPush(), "stop_lan_push", {}],
  ];

  it.each(cases)("%s sends every key", async (_name, run, command, args) => {
    await run();
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("passes replies through unchanged and resolves fire-and-forget calls to nothing", async () => {
    const config = { ...defaultConfig(), extra: { kept: true } };
    bridge.replies.save_config = config;
    bridge.replies.set_ui_theme = "ignored";
    await expect(CommandClient.saveConfig(config)).resolves.toBe(config);
    await expect(CommandClient.setUiTheme("dark")).resolves.toBeUndefined();
  });

  it("rejects with the native error text unchanged", async () => {
    bridge.errors.open_external_url = "无法打开链接: 系统找不到指定的文件。";
    await expect(CommandClient.openExternalUrl("https://x")).rejects.toBe("无法打开链接: 系统找不到指定的文件。");
    bridge.errors.stop_lan_push = "boom";
    await expect(CommandClient.stopLanPush()).rejects.toBe("boom");
  });

  it("treats a catalog reply without items as an empty list", async () => {
    bridge.replies.fetch_online_catalog = { total: 0 };
    await expect(CommandClient.fetchOnlineCatalog("scene")).resolves.toEqual({ total: 0, items: [] });
  });

  it("sends telemetry only with consent and swallows its failure", async () => {
    await CommandClient.sendOptInTelemetry("app_launch");
    localStorage.setItem(TELEMETRY_OPTIN_KEY, "0");
    await CommandClient.sendOptInTelemetry("app_launch");
    expect(bridge.calls).toEqual([]);

    CommandClient.setTelemetryOptIn(true);
    expect(CommandClient.isTelemetryOptIn()).toBe(true);
    bridge.errors.send_optin_telemetry = "网络错误";
    await expect(CommandClient.sendOptInTelemetry("app_launch")).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ command: "send_optin_telemetry", args: { event: "app_launch" } }]);
  });

  it("reads telemetry consent as off when storage throws", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(CommandClient.isTelemetryOptIn()).toBe(false);
    spy.mockRestore();
  });

  it("mobile-only methods make no bridge call", async () => {
    await expect(CommandClient.pickAndImportMobileMedia()).resolves.toBeNull();
    await expect(CommandClient.applyAndroidLiveWallpaper()).resolves.toBe(false);
    await expect(CommandClient.exportHarmonyWallpaper()).resolves.toBe("仅鸿蒙设备支持导出到系统相册");
    expect(bridge.calls).toEqual([]);
  });

  it("detects the desktop platform from the user agent", () => {
    const ua = vi.spyOn(navigator, "userAgent", "get");
    ua.mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15");
    expect(detectPlatform()).toBe("windows");
    ua.mockReturnValue("Mozilla/5.0 (X11; Linux x86_64)");
    expect(detectPlatform()).toBe("linux");
    ua.mockReturnValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)");
    expect(detectPlatform()).toBe("macos");
    ua.mockRestore();
  });
});

describe("CommandClient in a plain browser", () => {
  beforeEach(() => {
    removeFakeBridge();
    localStorage.clear();
  });

  it("reports the web platform and the program version", async () => {
    expect(detectPlatform()).toBe("web");
    await expect(CommandClient.appInfo()).resolves.toMatchObject({ version: PROGRAM_VERSION, platform: "web" });
  });

  it("keeps configuration changes in local storage", async () => {
    const config = await CommandClient.updateTaskbarAppearance("acrylic", "#112233", 0.4);
    expect(config.settings).toMatchObject({ taskbarStyle: "acrylic", taskbarColor: "#112233", taskbarOpacity: 0.4 });
    const stored = JSON.parse(localStorage.getItem(LOCAL_CONFIG_KEY)!);
    expect(stored.settings.taskbarColor).toBe("#112233");

    const web = (await CommandClient.importWebUrl("https://example.org")).wallpapers.at(-1)!;
    const afterRemove = await CommandClient.removeWallpaper(web.id);
    expect(afterRemove.wallpapers.some((w) => w.id === web.id)).toBe(false);
    await CommandClient.setUiTheme("light");
    expect((await CommandClient.getConfig()).settings.uiTheme).toBe("light");
  });

  it("removes items together with what shows or lists them, as the native removal does", async () => {
    const c = defaultConfig();
    const rule = (id: string, wallpaperId: string) => ({
      id, name: "", enabled: true, trigger: { triggerType: "weekdays" as const, days: [] }, allDay: true,
      startHhmm: "00:00", endHhmm: "23:59", wallpaperId, monitorId: "*",
    });
    c.assignments = [
      { monitorId: "M1", wallpaperId: "builtin-ocean", fit: "cover" },
      { monitorId: "M2", wallpaperId: "builtin-nebula", fit: "cover" },
      { monitorId: "M3", wallpaperId: "not-in-library", fit: "cover" },
    ];
    c.playlists = [{ id: "pl", name: "p", wallpaperIds: ["builtin-ocean", "builtin-nebula", "builtin-ocean"], intervalSecs: 900, shuffle: false }];
    c.folders = [{ id: "f", name: "f", wallpaperIds: ["builtin-ocean", "builtin-clouds"] }];
    c.schedule.rules = [rule("r1", "builtin-ocean"), rule("r2", "builtin-clouds")];
    c.profiles = [{
      id: "prof", name: "p", layout: "perMonitor", assignments: [{ monitorId: "*", wallpaperId: "builtin-ocean", fit: "cover" }],
      audio: false, volume: 0.5, hideDesktopIcons: false, taskbarStyle: "system", taskbarColor: "#1e293b", taskbarOpacity: 0.65, createdAt: "",
    }];
    await CommandClient.saveConfig(c);

    const after = await CommandClient.removeWallpapers(["builtin-ocean", "not-in-library"]);
    // The built-in comes back at the end on the next load, like any removed built-in.
    expect(after.wallpapers.at(-1)!.id).toBe("builtin-ocean");
    expect(after.assignments.map((a) => a.monitorId)).toEqual(["M2", "M3"]);
    expect(after.playlists[0].wallpaperIds).toEqual(["builtin-nebula"]);
    expect(after.folders[0].wallpaperIds).toEqual(["builtin-clouds"]);
    expect(after.schedule.rules.map((r) => r.id)).toEqual(["r2"]);
    expect(after.profiles[0].assignments).toEqual(c.profiles[0].assignments);

    const one = await CommandClient.removeWallpaper("builtin-nebula");
    expect(one.assignments.map((a) => a.monitorId)).toEqual(["M3"]);
    expect(one.playlists[0].wallpaperIds).toEqual([]);
  });

  it("saves a studio work under a new custom id, then replaces it by id", async () => {
    const [, item] = await CommandClient.saveCreativeWallpaper({ title: "A", kind: "scene", tags: [] });
    expect(item.id).toMatch(/^custom-\d+$/);
    const [config, again] = await CommandClient.saveCreativeWallpaper({ id: item.id, title: "B", kind: "scene", tags: ["t"] });
    expect(again.title).toBe("B");
    expect(config.wallpapers.filter((w) => w.id === item.id)).toHaveLength(1);
  });

  it("moves the first assignment to the next library item", async () => {
    await CommandClient.nextWallpaper();
    const config = await CommandClient.getConfig();
    expect(config.assignments[0].wallpaperId).toBe(config.wallpapers[1].id);
  });

  it("checks web addresses and profiles with the fixed messages", async () => {
    await expect(CommandClient.importWebUrl("ftp://x")).rejects.toBe("网页壁纸链接必须以 https:// 或 http:// 开头");
    const config = await CommandClient.importWebUrl("HTTPS://example.org/page");
    const web = config.wallpapers.at(-1)!;
    expect(web).toMatchObject({ kind: "web", path: "HTTPS://example.org/page", title: "example.org" });
    expect(web.id).toMatch(/^web-\d+$/);
    await expect(CommandClient.applyWallpaperProfile("nope")).rejects.toBe("找不到指定方案预设");
  });

  it("applies a stored profile", async () => {
    const c = defaultConfig();
    c.schedule.activePlaylistId = "before";
    c.profiles = [{
      id: "prof-1", name: "p", layout: "span", assignments: [{ monitorId: "*", wallpaperId: "builtin-nebula", fit: "contain" }],
      audio: true, volume: 0.2, hideDesktopIcons: true, taskbarStyle: "blur", taskbarColor: "#000000", taskbarOpacity: 0.3,
      activePlaylistId: "pl", createdAt: "",
    }, {
      id: "prof-2", name: "q", layout: "clone", assignments: [], audio: false, volume: 1.7, hideDesktopIcons: false,
      taskbarStyle: "system", taskbarColor: "#1e293b", taskbarOpacity: -0.2, createdAt: "",
    }];
    await CommandClient.saveConfig(c);
    const applied = await CommandClient.applyWallpaperProfile("prof-1");
    expect(applied).toMatchObject({ layout: "span", activeProfileId: "prof-1", assignments: c.profiles[0].assignments });
    expect(applied.settings).toMatchObject({ audio: true, volume: 0.2, hideDesktopIcons: true, taskbarStyle: "blur" });
    expect(applied.schedule.activePlaylistId).toBe("pl");

    // Out-of-range values reach the settings limited, the profile keeps them,
    // and a profile without a playlist leaves the active one alone.
    const limited = await CommandClient.applyWallpaperProfile("prof-2");
    expect(limited.settings).toMatchObject({ volume: 1, taskbarOpacity: 0 });
    expect(limited.profiles[1]).toMatchObject({ volume: 1.7, taskbarOpacity: -0.2 });
    expect(limited.schedule.activePlaylistId).toBe("pl");
  });

  it("keeps a page-local timed pause that ends on the first status read after it passed", async () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000_000);
      await expect(CommandClient.enginePause(true, 2)).resolves.toBe(true);
      expect(await CommandClient.engineStatus()).toMatchObject({ paused: true, pausedUntilMs: 1_000_000 + 120_000 });
      vi.setSystemTime(1_000_000 + 120_000);
      expect(await CommandClient.engineStatus()).toMatchObject({ paused: false, pausedUntilMs: null });
    } finally {
      vi.useRealTimers();
    }
  });

  it("fails desktop-only operations with their fixed messages", async () => {
    const table: Array<[() => Promise<unknown>, string]> = [
      [() => CommandClient.setWallpaperDir("/x", false), "仅桌面端支持自定义壁纸存储目录"],
      [() => CommandClient.openWallpaperDir(), "仅桌面端支持打开本地壁纸目录"],
      [() => CommandClient.exportKrp("a", "b"), "移动端请使用导出到系统相册功能"],
      [() => CommandClient.importKrp("a"), "请在桌面端导入 .krp 壁纸包"],
      [() => CommandClient.transcodeVariant("a", 720), "仅桌面端支持转码生成流畅版本"],
      [() => CommandClient.toggleDesktopIcons(), "当前平台暂不支持隐藏桌面图标"],
      [() => CommandClient.syncLockscreenWallpaper(), "仅 Windows 桌面端支持一键同步系统锁屏壁纸"],
      [() => CommandClient.registerWindowsScreensaver(true), "仅 Windows 桌面端支持注册 .scr 系统屏保"],
      [() => CommandClient.startLanPush("a"), "仅桌面端支持局域网扫码推送壁纸到手机"],
      [() => CommandClient.testLedSync(led), "仅桌面端支持外设 RGB 灯效联动"],
      [() => CommandClient.installGnomeExtension(), "仅 Linux 桌面支持安装 GNOME 扩展"],
      [() => CommandClient.downloadAndVerifyUpdate("a", "b", "c"), "仅桌面客户端支持内置 Ed25519 + SHA-256 校验安装"],
      [() => CommandClient.loginQovaAccount("a", "b"), "请在桌面客户端或官网登录 QOVA 通行证"],
      [() => CommandClient.registerQovaAccount("a", "b", "c"), "请在桌面客户端或官网注册 QOVA 通行证"],
      [() => CommandClient.deleteQovaAccount("a"), "请在桌面客户端或官网执行账号注销"],
      [() => CommandClient.submitAppFeedback({ category: "bug", rating: 5, title: "", content: "", contact: "", includeDiagnostics: false }),
        "请在桌面客户端登录或前往官网提交意见反馈"],
    ];
    for (const [run, message] of table) await expect(run()).rejects.toBe(message);
  });

  it("answers queries with neutral values", async () => {
    await expect(CommandClient.getWallpaperStorageInfo()).resolves.toBeNull();
    await expect(CommandClient.checkFfmpeg()).resolves.toBe(false);
    await expect(CommandClient.getQovaAccount()).resolves.toEqual({ loggedIn: false, sub: "", name: "", email: "", role: "" });
    const spectrum = await CommandClient.audioSpectrum();
    expect(spectrum.bands).toHaveLength(16);
    expect(spectrum.bands.every((b) => b === 0)).toBe(true);
    expect((await CommandClient.decoderCaps()).map((c) => [c.codec, c.hardware, c.software])).toEqual([
      ["H.264", true, true], ["HEVC", true, true], ["VP9", true, true], ["AV1", false, true],
    ]);
    const [monitor] = await CommandClient.listMonitors();
    expect(monitor).toMatchObject({ id: "PRIMARY", refreshHz: 60, primary: true });
    await expect(CommandClient.clearCrashLogs()).resolves.toBe(0);
  });

  it("turns a rejection into text", () => {
    expect(errorText(new Error("坏了"))).toBe("坏了");
    expect(errorText("无法打开链接: x")).toBe("无法打开链接: x");
  });
});
