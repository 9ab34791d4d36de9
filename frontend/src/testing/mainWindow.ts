// A fake desktop for the main window's tests: the bridge with replies for the
// start-up calls, a library of a few items and a running engine.
import { defaultConfig } from "../model/config";
import type { Config, EngineStatus, WallpaperItem } from "../model/types";
import { PROGRAM_VERSION } from "../model/version";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

export function testItem(id: string, over: Partial<WallpaperItem> = {}): WallpaperItem {
  return {
    id,
    title: id,
    path: `/media/${id}.mp4`,
    kind: "video",
    width: 1920,
    height: 1080,
    addedAt: "2026-12-01T00:00:00Z",
    thumbnail: "data:image/png;base64,AA==",
    tags: [],
    favorite: false,
    builtin: false,
    variants: [],
    ...over,
  };
}

export function testConfig(items: WallpaperItem[], over: Partial<Config> = {}): Config {
  return { ...defaultConfig(), wallpapers: items, assignments: [], ...over };
}

export const RUNNING: EngineStatus = {
  paused: false,
  pausedUntilMs: null,
  activeRule: null,
  iconsHidden: false,
  policyNote: null,
  monitors: [],
};

export const APP_INFO = {
  version: PROGRAM_VERSION,
  eula: "EULA TEXT",
  dataDir: "/data",
  wallpaperDir: "/walls",
  defaultWallpaperDir: "/walls",
  exeDir: "/opt",
  platform: "windows",
};

/** The bridge as the window finds it at start; `replies` and `errors` override. */
export function installMainBridge(
  config: Config,
  replies: Record<string, unknown> = {},
  errors: Record<string, string> = {},
): FakeBridge {
  const bridge = installFakeBridge();
  Object.assign(bridge.replies, {
    app_info: APP_INFO,
    get_config: config,
    list_monitors: [
      { id: "M1", name: "M1", x: 0, y: 0, w: 1920, h: 1080, refreshHz: 60, primary: true, hdrSupported: false },
    ],
    decoder_caps: [],
    check_ffmpeg: true,
    get_wallpaper_storage_info: null,
    list_crash_logs: [],
    engine_status: RUNNING,
    get_qova_account: { loggedIn: false, sub: "", name: "", email: "", role: "" },
    save_config: (args: { config: Config }) => args.config,
    ...replies,
  });
  Object.assign(bridge.errors, errors);
  return bridge;
}

export function callsOf(bridge: FakeBridge, command: string) {
  return bridge.calls.filter((c) => c.command === command);
}
