// Fixed lists the views offer. These are shown in Chinese in both languages
// unless an English text is given.
import type { ParticleKind, ShaderPreset, WidgetPosition } from "../model/types";

export const PARTICLE_LABELS: Readonly<Record<ParticleKind, string>> = {
  none: "关闭粒子",
  snow: "冬日飘雪",
  rain: "细雨涟漪",
  fireflies: "暖光萤火",
  stars: "静谧星尘",
  sakura: "樱花飘落",
  embers: "余烬微光",
};

export const WIDGET_POSITION_LABELS: Readonly<Record<WidgetPosition, string>> = {
  center: "画面中央",
  topLeft: "左上角",
  topRight: "右上角",
  bottomLeft: "左下角",
  bottomRight: "右下角",
};

export const SHADER_PRESET_LABELS: Readonly<Record<ShaderPreset, string>> = {
  aurora: "极光雪山湖",
  clouds: "云海晨曦",
  rainwindow: "雨夜霓虹窗",
  nebula: "深空星云",
  ocean: "深海光影",
  cybergrid: "雨夜赛博",
  silk: "流光绸缎",
  spectrum: "声学舞台",
};

/** 1 is Monday. */
export const WEEKDAYS: ReadonlyArray<{ day: number; short: string; full: string }> = [
  { day: 1, short: "一", full: "星期一" },
  { day: 2, short: "二", full: "星期二" },
  { day: 3, short: "三", full: "星期三" },
  { day: 4, short: "四", full: "星期四" },
  { day: 5, short: "五", full: "星期五" },
  { day: 6, short: "六", full: "星期六" },
  { day: 7, short: "日", full: "星期日" },
];

export const HOLIDAY_PRESETS: ReadonlyArray<{ name: string; month: number; day: number }> = [
  { name: "元旦新年", month: 1, day: 1 },
  { name: "情人节", month: 2, day: 14 },
  { name: "劳动节", month: 5, day: 1 },
  { name: "儿童节", month: 6, day: 1 },
  { name: "国庆节", month: 10, day: 1 },
  { name: "平安夜", month: 12, day: 24 },
  { name: "圣诞节", month: 12, day: 25 },
];

export const CITY_PRESETS: ReadonlyArray<{ name: string; latitude: number; longitude: number }> = [
  { name: "北京", latitude: 39.9042, longitude: 116.4074 },
  { name: "上海", latitude: 31.2304, longitude: 121.4737 },
  { name: "广州", latitude: 23.1291, longitude: 113.2644 },
  { name: "深圳", latitude: 22.5431, longitude: 114.0579 },
  { name: "杭州", latitude: 30.2741, longitude: 120.1551 },
  { name: "成都", latitude: 30.5728, longitude: 104.0668 },
  { name: "西安", latitude: 34.3416, longitude: 108.9398 },
  { name: "武汉", latitude: 30.5928, longitude: 114.3055 },
  { name: "香港", latitude: 22.3193, longitude: 114.1694 },
  { name: "台北", latitude: 25.033, longitude: 121.5654 },
  { name: "新加坡", latitude: 1.3521, longitude: 103.8198 },
  { name: "东京", latitude: 35.6762, longitude: 139.6503 },
];

/** Store extensions offered when a codec has no decoder at all; label is a settings key. */
export const CODEC_EXTENSIONS: ReadonlyArray<{
  codec: "HEVC" | "AV1" | "VP9";
  labelKey: "installHevc" | "installAv1" | "installVp9";
  storeProductId: string;
}> = [
  { codec: "HEVC", labelKey: "installHevc", storeProductId: "9NMZLZ57R3T7" },
  { codec: "AV1", labelKey: "installAv1", storeProductId: "9MVZQVXJBQ9V" },
  { codec: "VP9", labelKey: "installVp9", storeProductId: "9N4D0MSMP0PT" },
];

/** The about panel's platform table: feature names in both languages, one Chinese text per platform. */
export const PLATFORM_MATRIX: ReadonlyArray<{
  zh: string;
  en: string;
  windows: string;
  macos: string;
  linux: string;
  harmonyos: string;
  android: string;
}> = [
  {
    zh: "4K / 8K 硬件解码与实时光影",
    en: "4K / 8K Video & Realtime Shaders",
    windows: "D3D11 + 硬件解码",
    macos: "WebGL2 + Metal",
    linux: "WebGL2 (X11/Wayland)",
    harmonyos: "WebGL2 预览 + 相册导出",
    android: "GLES 3.0 原生动态壁纸",
  },
  {
    zh: "多显示器每屏独立 / 跨屏全景",
    en: "Multi-Monitor Per-Monitor & Span",
    windows: "完整支持",
    macos: "完整支持",
    linux: "支持（GNOME 助手）",
    harmonyos: "单屏 / 平板适配",
    android: "单屏主屏 + 锁屏",
  },
  {
    zh: "自动切换（星期 / 生日 / 日出日落 / 轮播）",
    en: "Automation (Weekday / Birthday / Solar / Playlist)",
    windows: "完整支持",
    macos: "完整支持",
    linux: "完整支持",
    harmonyos: "应用内排期方案",
    android: "后台自动切换",
  },
  {
    zh: "桌面图标隐藏 / 任务栏透明 / 全局快捷键",
    en: "Hide Desktop Icons / Taskbar Styling / Global Hotkeys",
    windows: "Windows 专属支持",
    macos: "暂不适用",
    linux: "暂不适用",
    harmonyos: "暂不适用",
    android: "暂不适用",
  },
  {
    zh: "系统音频实时律动",
    en: "System Audio Reactive Spectrum",
    windows: "WASAPI 回环采样",
    macos: "平滑律动模拟",
    linux: "平滑律动模拟",
    harmonyos: "平滑律动模拟",
    android: "平滑律动模拟",
  },
];
