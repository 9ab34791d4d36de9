import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { en, zh } from "./strings";

const SECTION_SIZES: Record<string, number> = {
  brand: 3, nav: 6, status: 12, library: 49, studio: 42, schedule: 45,
  monitors: 14, settings: 104, about: 3, harmonyBanner: 2, androidBanner: 2, adjust: 24,
};

function lookup(table: unknown, path: string): unknown {
  return path.split(".").reduce((v, k) => (v as Record<string, unknown>)?.[k], table);
}

describe("string tables", () => {
  it("have the same sections and keys in the same order, with the documented sizes", () => {
    expect(Object.keys(zh)).toEqual(Object.keys(SECTION_SIZES));
    expect(Object.keys(en)).toEqual(Object.keys(SECTION_SIZES));
    for (const [section, size] of Object.entries(SECTION_SIZES)) {
      const zhKeys = Object.keys(zh[section as keyof typeof zh]);
      expect(zhKeys, section).toHaveLength(size);
      expect(Object.keys(en[section as keyof typeof en]), section).toEqual(zhKeys);
    }
  });

  it("hold only non-empty texts with matching placeholders", () => {
    for (const section of Object.keys(zh) as Array<keyof typeof zh>) {
      for (const [key, text] of Object.entries(zh[section])) {
        const other = (en[section] as Record<string, string>)[key];
        expect(text, `${section}.${key}`).not.toBe("");
        expect(other, `${section}.${key}`).not.toBe("");
        const holes = (s: string) => (s.match(/\{\w+\}/g) ?? []).sort();
        expect(holes(other), `${section}.${key}`).toEqual(holes(text));
      }
    }
  });

  // Texts quoted for these keys; they must stay word for word (null: no English text given).
  const quoted: Array<[string, string, string | null]> = [
    ["brand.name", "柯文达尔 Korvendal", "Korvendal"],
    ["brand.shortName", "Korvendal", "Korvendal"],
    ["brand.tagline", "4K / 8K 超高清动态壁纸", "4K / 8K Live Wallpaper Studio"],
    ["nav.library", "壁纸库", "Library"],
    ["nav.studio", "创作工坊", "Studio"],
    ["nav.schedule", "自动切换", "Automation"],
    ["nav.focus", "专注屏保", "Focus Mode"],
    ["nav.monitors", "显示器", "Displays"],
    ["nav.settings", "设置", "Settings"],
    ["status.running", "运行中", "Running"],
    ["status.paused", "已暂停", "Paused"],
    ["status.standby", "待启动", "Standby"],
    ["status.pauseAction", "暂停壁纸", null],
    ["status.resumeAction", "继续播放", null],
    ["status.pauseForAction", "暂停一段时间", "Pause for…"],
    ["status.pauseForToast", "已暂停 {n}，到时自动恢复", "Paused for {n}; resumes automatically"],
    ["status.nextAction", "下一张", null],
    ["status.randomAction", "随机换一张", null],
    ["status.hideIconsAction", "隐藏桌面图标", null],
    ["status.showIconsAction", "显示桌面图标", null],
    ["status.activeRulePrefix", "当前自动规则：", "Active Rule: "],
    ["library.tabLocal", "本地壁纸库", "Local Library"],
    ["library.tabCatalog", "云端精选库", "Curated Cloud"],
    ["library.searchPlaceholder", "搜索标题或标签...", null],
    ["library.filterAll", "全部", null],
    ["library.filterFavorite", "收藏", null],
    ["library.filterVideo", "视频", null],
    ["library.filterImage", "图片", null],
    ["library.filterShader", "动态光影", null],
    ["library.filterScene", "互动场景", null],
    ["library.filterWeb", "网页", null],
    ["library.emptyTitle", "还没有导入本地壁纸", null],
    ["library.emptyDesc", "支持拖拽或选择本地视频、超高清图片、互动网页或 .krp 壁纸包，也可直接使用内置 10 款写实动态壁纸或云端精选。", null],
    ["library.applyDesktop", "设为桌面壁纸", null],
    ["library.applied", "当前使用中", null],
    ["library.preview", "预览", null],
    ["library.exportPackage", "导出壁纸包", null],
    ["library.optimizeResolution", "生成流畅版", null],
    ["library.revealFile", "定位文件", null],
    ["library.delete", "移除", null],
    ["library.dragHint", "松开即可导入到壁纸库", null],
    ["library.builtinTag", "内置", null],
    ["library.catalogInstallBtn", "一键添加到壁纸库", "Add to Library"],
    ["library.catalogInstalledBtn", "已在壁纸库中", "In Library"],
    ["library.catalogRefreshBtn", "刷新云端精选", "Refresh Catalog"],
    ["library.openFolderBtn", "打开壁纸目录", "Open Wallpaper Folder"],
    ["library.scanFolderBtn", "扫描同步目录", "Scan Folder"],
    ["library.healthBtn", "库体检", "Library Check"],
    ["library.healthTitle", "壁纸库体检", "Library Check-up"],
    ["library.healthChecking", "正在检查壁纸库里的文件…", "Checking the files in your library…"],
    ["library.healthClean", "检查了 {n} 个本地壁纸，没有发现失效或重复的条目。", "Checked {n} local wallpapers. Nothing is missing or duplicated."],
    ["library.healthSummary", "检查了 {n} 个本地壁纸", "Checked {n} local wallpapers"],
    ["library.healthMissingTitle", "文件已丢失（{n}）", "Missing files ({n})"],
    ["library.healthRemoveMissing", "移除全部失效条目", "Remove all missing entries"],
    ["library.healthDupTitle", "重复的壁纸（{n} 组）", "Duplicates ({n} groups)"],
    ["library.healthKeep", "保留", "Keep"],
    ["library.healthRemoveDupGroup", "只保留这一条", "Keep only this one"],
    ["library.healthRemoveAllDup", "清理全部重复项", "Clean up all duplicates"],
    ["library.healthRemoved", "已从壁纸库移除 {n} 个条目", "Removed {n} entries from the library"],
    ["library.healthClose", "关闭", "Close"],
    ["studio.modeScene", "互动场景", null],
    ["studio.modeShader", "实时光影", null],
    ["studio.titleLabel", "作品名称", null],
    ["studio.tagsLabel", "标签（逗号分隔）", null],
    ["studio.saveToLibrary", "保存到壁纸库", null],
    ["studio.saveAndApply", "保存并设为壁纸", null],
    ["studio.exportPackage", "导出壁纸包", null],
    ["studio.sceneBgStart", "背景渐变起始色", null],
    ["studio.sceneBgEnd", "背景渐变结束色", null],
    ["studio.sceneBgImage", "自定义背景图", null],
    ["studio.chooseBgImage", "选择图片", null],
    ["studio.clearBgImage", "清除", null],
    ["studio.parallaxLabel", "跟随鼠标视差幅度", null],
    ["studio.particleType", "特效样式", null],
    ["studio.particleCount", "粒子数量", null],
    ["studio.particleSpeed", "流动速度", null],
    ["studio.particleSize", "粒子大小", null],
    ["studio.particleColor", "粒子颜色", null],
    ["studio.widgetClock", "显示桌面时钟", null],
    ["studio.widgetDate", "显示日期与星期", null],
    ["studio.widgetSpectrum", "显示音乐律动条", null],
    ["studio.widgetCountdown", "显示重要日倒计时 / 纪念日", null],
    ["studio.widgetCountdownTitle", "倒计时事件名称", null],
    ["studio.widgetCountdownDate", "目标或纪念日期", null],
    ["studio.widgetSystemStats", "显示系统资源（CPU / 内存）", null],
    ["studio.widgetMediaCard", "显示正在播放音乐卡片（SMTC 歌名 / 歌手）", null],
    ["studio.widgetGreeting", "桌面问候语", null],
    ["studio.widgetPosition", "挂件位置", null],
    ["studio.shaderColorA", "主色调", null],
    ["studio.shaderColorB", "辅色调", null],
    ["studio.shaderColorC", "深色基底", null],
    ["studio.shaderSpeed", "动画速度", null],
    ["studio.shaderIntensity", "光影强度", null],
    ["studio.shaderAudioReactive", "随音乐律动", null],
    ["studio.shaderMouseParallax", "随指针互动", null],
    ["schedule.bannerTitle", "当前生效状态", null],
    ["schedule.bannerDefault", "当前正在使用日常手动壁纸，无自动规则生效。", null],
    ["schedule.bannerActiveRule", "当前命中规则：", null],
    ["schedule.rulesSectionTitle", "按日期与星期自动切换", null],
    ["schedule.enableRules", "启用自动切换规则", null],
    ["schedule.tplBirthday", "生日 / 纪念日", null],
    ["schedule.tplBirthdayDesc", "每年固定月日自动更换专属壁纸", null],
    ["schedule.tplWeekday", "按星期切换（如每周四）", null],
    ["schedule.tplWeekdayDesc", "指定周几自动切换，次日自动恢复", null],
    ["schedule.tplTimeRange", "按每日时段切换", null],
    ["schedule.tplTimeRangeDesc", "早间、工作或夜间自动更换壁纸", null],
    ["schedule.tplExactDate", "指定某一天", null],
    ["schedule.tplExactDateDesc", "一次性特定日期（如考试日、节日）", null],
    ["schedule.noRules", "还没有配置自动切换规则，点击上方快捷模板即可快速添加。", null],
    ["schedule.priorityTip", "同时命中多条规则时，按“指定某一天 > 每年纪念日 > 每月固定日 > 每周固定日”优先。", null],
    ["schedule.ruleName", "规则名称", null],
    ["schedule.ruleTriggerType", "触发方式", null],
    ["schedule.ruleWallpaper", "切换为壁纸", null],
    ["schedule.ruleTargetMonitor", "适用屏幕", null],
    ["schedule.allMonitors", "全部显示器", null],
    ["schedule.allDay", "全天生效", null],
    ["schedule.saveRule", "保存规则", null],
    ["schedule.cancel", "取消", null],
    ["schedule.solarTitle", "跟随日出日落切换", null],
    ["schedule.solarDesc", "根据所在城市每天真实的黎明、白天、黄昏与夜晚自动变换壁纸。", null],
    ["schedule.enableSolar", "启用日出日落切换", null],
    ["schedule.cityLabel", "所在城市", null],
    ["schedule.dawnSlot", "黎明", null],
    ["schedule.daySlot", "白天", null],
    ["schedule.duskSlot", "黄昏", null],
    ["schedule.nightSlot", "夜晚", null],
    ["schedule.unassigned", "不指定（沿用默认）", null],
    ["schedule.playlistTitle", "播放列表定时轮播", null],
    ["schedule.playlistDesc", "在没有命中日期或星期规则时，按设定的时间间隔自动轮换壁纸。", null],
    ["schedule.enablePlaylist", "启用播放列表轮播", null],
    ["schedule.createPlaylist", "新建播放列表", null],
    ["schedule.playlistNamePlaceholder", "例如：专注工作集、夜色风景", null],
    ["schedule.shuffleLabel", "随机顺序", null],
    ["schedule.nextNow", "立即切换下一张", null],
    ["monitors.cloneTitle", "镜像同屏", null],
    ["monitors.cloneDesc", "所有显示器同步显示同一张壁纸", null],
    ["monitors.perMonitorTitle", "每屏独立", null],
    ["monitors.perMonitorDesc", "为每台显示器分别指定不同壁纸", null],
    ["monitors.spanTitle", "跨屏全景", null],
    ["monitors.spanDesc", "将一张超宽高清壁纸无缝横跨全部屏幕", null],
    ["monitors.fitLabel", "画面填充方式", null],
    ["monitors.assignedWallpaper", "当前壁纸", null],
    ["monitors.primaryTag", "主屏", null],
    ["monitors.hdrSupported", "支持 HDR", null],
    ["monitors.hdrActive", "HDR 已开启", null],
    ["settings.themeDark", "深色暗夜", "Dark"],
    ["settings.themeLight", "明亮清透", "Light"],
    ["settings.themeEyecare", "护眼模式", "Eye-Care"],
    ["settings.themeSystem", "跟随系统", "System"],
    ["settings.languageLabel", "界面语言 / Language", "Language / 界面语言"],
    ["settings.playbackTitle", "画面与播放", "Rendering & Playback"],
    ["settings.fpsLabel", "目标帧率上限", null],
    ["settings.audioLabel", "壁纸背景音效", null],
    ["settings.audioReactiveLabel", "桌面音乐律动", null],
    ["settings.mouseParallaxLabel", "指针视差互动", null],
    ["settings.hdrLabel", "高动态范围色彩（HDR）", null],
    ["settings.vramLabel", "显存占用上限", null],
    ["settings.powerTitle", "智能省电与暂停策略", null],
    ["settings.pauseFullscreenLabel", "全屏应用运行时暂停", null],
    ["settings.batteryPolicyLabel", "使用电池供电时", null],
    ["settings.pauseBatterySaverLabel", "系统省电模式开启时暂停", null],
    ["settings.lowBatteryOff", "不暂停", "Never"],
    ["settings.systemTitle", "系统集成与隐私诊断", null],
    ["settings.autostartLabel", "开机自动启动", null],
    ["settings.telemetryLabel", "允许匿名使用统计（默认关闭）", "Anonymous Usage Metrics (Opt-in, Off by Default)"],
    ["settings.crashLogsLabel", "本地崩溃日志保护", "Local Crash Reports"],
    ["settings.videoSupportTitle", "视频格式支持检测", null],
    ["settings.recheckBtn", "重新检测", null],
    ["settings.installHevc", "获取 HEVC 扩展", null],
    ["settings.installAv1", "获取 AV1 扩展", null],
    ["settings.installVp9", "获取 VP9 扩展", null],
    ["settings.desktopBeautifyTitle", "底部任务栏颜色样式与桌面美化（Windows）", "Taskbar Color, Style & Desktop Tools (Windows)"],
    ["settings.extractAccentBtn", "从当前壁纸取色", "Pick from Current Wallpaper"],
    ["settings.backupTitle", "配置备份与恢复", null],
    ["settings.exportBackupBtn", "导出配置备份", null],
    ["settings.importBackupBtn", "导入配置备份", null],
    ["settings.storageTitle", "壁纸存储路径（默认程序同级目录）", "Wallpaper Storage Folder (Exe-Adjacent Default)"],
    ["settings.storageCurrentLabel", "当前壁纸存储目录", "Active Wallpaper Directory"],
    ["settings.storageDefaultBadge", "程序同级默认", "Exe-Adjacent Default"],
    ["settings.storageCustomBadge", "自定义目录", "Custom Folder"],
    ["settings.storageFallbackBadge", "系统数据目录（程序目录只读）", "App Data Fallback (Read-Only Exe Dir)"],
    ["settings.storageChangeBtn", "更改目录", "Change Folder"],
    ["settings.storageResetBtn", "恢复默认（程序同级）", "Reset to Default"],
    ["settings.storageOpenBtn", "打开目录", "Open Folder"],
    ["settings.storageScanBtn", "扫描同步新壁纸", "Scan & Sync"],
    ["settings.storageCopyOnImportLabel", "导入外部壁纸时自动复制到壁纸目录", "Copy imported media into wallpaper folder"],
    ["about.aboutTitle", "关于柯文达尔 Korvendal", "About Korvendal"],
    ["about.versionLabel", "软件版本", "Version"],
    ["about.platformMatrixTitle", "全平台能力对照表", "Cross-Platform Feature Matrix"],
    ["adjust.title", "画面调色、构图与倍速", "Color Grade, Framing & Speed"],
    ["adjust.presetOriginal", "标准原画", "Original"],
    ["adjust.presetEyecare", "护眼暗调", "Eye-Comfort Dim"],
    ["adjust.presetCinema", "电影浓郁", "Cinematic Rich"],
    ["adjust.presetMono", "黑白极简", "Monochrome"],
    ["adjust.presetSlow", "0.5x 舒缓慢放", "0.5x Slow Motion"],
    ["adjust.playbackRate", "播放倍速", "Playback Speed"],
    ["adjust.brightness", "画面亮度", "Brightness"],
    ["adjust.contrast", "对比度", "Contrast"],
    ["adjust.saturation", "色彩饱和度", "Saturation"],
    ["adjust.hueShift", "色相微调", "Hue Shift"],
    ["adjust.vignette", "四周柔和暗角（提升图标清晰度）", "Soft Vignette (improves icon legibility)"],
    ["adjust.zoom", "构图缩放", "Framing Zoom"],
    ["adjust.offsetX", "水平偏移", "Horizontal Offset"],
    ["adjust.offsetY", "垂直偏移", "Vertical Offset"],
    ["adjust.flipH", "水平镜像", "Flip Horizontal"],
    ["adjust.flipV", "垂直翻转", "Flip Vertical"],
    ["adjust.audioPolicy", "单壁纸声音策略", "Per-Wallpaper Audio"],
    ["adjust.audioGlobal", "跟随全局", "Follow Global"],
    ["adjust.audioMute", "独立静音", "Always Muted"],
    ["adjust.audioCustom", "独立开启", "Custom Volume"],
    ["adjust.reset", "恢复默认", "Reset"],
    ["adjust.cancel", "取消", "Cancel"],
    ["adjust.save", "保存并生效", "Save & Apply"],
  ];

  it.each(quoted)("%s keeps its quoted text", (path, zhText, enText) => {
    expect(lookup(zh, path)).toBe(zhText);
    if (enText !== null) expect(lookup(en, path)).toBe(enText);
  });
});

describe("locale store", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
    vi.resetModules();
  });

  async function freshLocale() {
    vi.resetModules();
    return import("./index");
  }

  it.each([
    [null, "zh-TW", "zh"],
    [null, "en-US", "en"],
    [null, "ja-JP", "en"],
    [null, "", "zh"],
    ["fr", "en-GB", "en"],
    ["en", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
  ])("stored %j with browser language %j starts as %s", async (stored, language, expected) => {
    if (stored !== null) localStorage.setItem("korvendal.locale.v1", stored);
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
    const { getLocale } = await freshLocale();
    expect(getLocale()).toBe(expected);
  });

  it("treats unreadable storage as nothing stored", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
    expect((await freshLocale()).getLocale()).toBe("en");
  });

  it("stores a switch, tells every listener even when one throws, and ignores a failing write", async () => {
    const { setLocale, getLocale, stringsFor, onLocaleChange } = await freshLocale();
    const seen: string[] = [];
    onLocaleChange(() => {
      throw new Error("broken view");
    });
    const stop = onLocaleChange((l) => seen.push(l));
    setLocale("en");
    expect(seen).toEqual(["en"]);
    expect(localStorage.getItem("korvendal.locale.v1")).toBe("en");
    expect(stringsFor().nav.settings).toBe("Settings");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    setLocale("zh");
    expect(getLocale()).toBe("zh");
    expect(seen).toEqual(["en", "zh"]);
    stop();
    setLocale("en");
    expect(seen).toEqual(["en", "zh"]);
    expect(stringsFor("fr" as never).nav.settings).toBe("设置");
  });

  it("re-renders every view that uses the hook", async () => {
    const mod = await freshLocale();
    function Title() {
      const { locale } = mod.useLocale();
      return <span>{mod.stringsFor(locale).nav.settings}</span>;
    }
    mod.setLocale("zh");
    render(
      <>
        <Title />
        <Title />
      </>,
    );
    expect(screen.getAllByText("设置")).toHaveLength(2);
    act(() => mod.setLocale("en"));
    expect(screen.getAllByText("Settings")).toHaveLength(2);
    expect(mod.kindLabels().scene).toBe("Scene");
    expect(mod.fitLabels("zh").contain).toBe("完整适应");
    expect(mod.batteryLabels().reduce30).toBe("Cap at 30 FPS");
    expect(mod.taskbarStyleLabels("zh").acrylic).toBe("亚克力毛玻璃（推荐）");
  });
});
