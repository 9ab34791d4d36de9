// The wallpaper library and its storage folder: imports, studio works,
// removals, variants, health, snapshots.
import { loadLocalConfig, neutralAdjustments } from "../../model/config";
import type {
  Config,
  CreativeWallpaperInput,
  ImportReport,
  LibraryHealthReport,
  SetDirResult,
  StorageInfo,
  WallpaperItem,
} from "../../model/types";
import { call, changeLocal, desktopOnly, downloadFile, orNull, textOrNull } from "./host";

const WEB_URL = /^https?:\/\//i;

function emptyReport(): ImportReport {
  return { config: loadLocalConfig(), added: [], skipped: 0, errors: [] };
}

function titleFromUrl(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

/**
 * The library items with these ids go, and with them the assignments and
 * schedule rules that show them and their places in playlists and folders.
 * Profiles keep their assignments; ids not in the library change nothing.
 */
function removeFromLibrary(c: Config, ids: string[]): void {
  const wanted = new Set(ids);
  const found = new Set(c.wallpapers.filter((w) => wanted.has(w.id)).map((w) => w.id));
  if (found.size === 0) return;
  const kept = (id: string) => !found.has(id);
  c.wallpapers = c.wallpapers.filter((w) => kept(w.id));
  c.assignments = c.assignments.filter((a) => kept(a.wallpaperId));
  for (const p of c.playlists) p.wallpaperIds = p.wallpaperIds.filter(kept);
  for (const f of c.folders) f.wallpaperIds = f.wallpaperIds.filter(kept);
  c.schedule.rules = c.schedule.rules.filter((r) => kept(r.wallpaperId));
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? "";
}

function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(",");
  const head = dataUrl.slice(0, comma);
  const body = dataUrl.slice(comma + 1);
  const mime = /^data:([^;,]+)/.exec(head)?.[1] ?? "application/octet-stream";
  if (!head.endsWith(";base64")) return new Blob([decodeURIComponent(body)], { type: mime });
  const bin = atob(body);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

export const libraryCommands = {
  importFiles: (paths: string[]): Promise<ImportReport> =>
    call("import_files", { paths }, emptyReport),

  getWallpaperStorageInfo: (): Promise<StorageInfo | null> =>
    call("get_wallpaper_storage_info", {}, () => null),

  setWallpaperDir: (newDir: string | null, migrateFiles: boolean): Promise<SetDirResult> =>
    desktopOnly("set_wallpaper_dir", { newDir: orNull(newDir), migrateFiles }, "仅桌面端支持自定义壁纸存储目录"),

  openWallpaperDir: (): Promise<void> =>
    desktopOnly("open_wallpaper_dir", {}, "仅桌面端支持打开本地壁纸目录"),

  scanWallpaperDir: (): Promise<ImportReport> => call("scan_wallpaper_dir", {}, emptyReport),

  saveCreativeWallpaper: (input: CreativeWallpaperInput): Promise<[Config, WallpaperItem]> => {
    const args = {
      id: orNull(input.id),
      title: input.title,
      kind: input.kind,
      tags: input.tags,
      shader: orNull(input.shader),
      scene: orNull(input.scene),
      thumbnailBase64: orNull(input.thumbnailBase64),
    };
    return call("save_creative_wallpaper", args, () => {
      let saved: WallpaperItem | undefined;
      const config = changeLocal((c) => {
        const id = args.id && args.id.trim() ? args.id : `custom-${Date.now()}`;
        const index = c.wallpapers.findIndex((w) => w.id === id);
        const previous = index >= 0 ? c.wallpapers[index] : undefined;
        saved = {
          path: "",
          width: 3840,
          height: 2160,
          addedAt: new Date().toISOString(),
          favorite: false,
          builtin: false,
          variants: [],
          adjustments: neutralAdjustments(),
          ...previous,
          id,
          title: args.title,
          kind: args.kind,
          tags: args.tags,
          shader: args.shader,
          scene: args.scene,
          thumbnail: args.thumbnailBase64 ?? previous?.thumbnail ?? null,
        };
        if (index >= 0) c.wallpapers[index] = saved;
        else c.wallpapers.push(saved);
      });
      const item = config.wallpapers.find((w) => w.id === saved!.id)!;
      return [config, item] as [Config, WallpaperItem];
    });
  },

  checkFfmpeg: (): Promise<boolean> => call("check_ffmpeg", {}, () => false),

  transcodeVariant: (wallpaperId: string, targetHeight: number): Promise<Config> =>
    desktopOnly("transcode_variant", { wallpaperId, targetHeight }, "仅桌面端支持转码生成流畅版本"),

  removeWallpaper: (id: string): Promise<Config> =>
    call("remove_wallpaper", { id }, () => changeLocal((c) => removeFromLibrary(c, [id]))),

  removeWallpapers: (ids: string[]): Promise<Config> =>
    call("remove_wallpapers", { ids }, () => changeLocal((c) => removeFromLibrary(c, ids))),

  checkLibraryHealth: (): Promise<LibraryHealthReport> =>
    call("check_library_health", {}, () => ({ checked: 0, missing: [], duplicates: [], duplicateBytes: 0 })),

  importWebUrl: (url: string, title?: string | null): Promise<Config> => {
    const args = { url, title: textOrNull(title) };
    return call("import_web_url", args, () => {
      if (!WEB_URL.test(url)) throw "网页壁纸链接必须以 https:// 或 http:// 开头";
      return changeLocal((c) => {
        c.wallpapers.push({
          id: `web-${Date.now()}`,
          title: args.title ?? titleFromUrl(url),
          path: url,
          kind: "web",
          width: 1920,
          height: 1080,
          addedAt: new Date().toISOString(),
          tags: [],
          favorite: false,
          builtin: false,
          variants: [],
          adjustments: neutralAdjustments(),
        });
      });
    });
  },

  saveSnapshotPng: (dataUrl: string, outPath: string): Promise<void> =>
    call("save_snapshot_png", { dataUrl, outPath }, () => {
      downloadFile(baseName(outPath) || "korvendal-snapshot.png", dataUrlBlob(dataUrl));
    }),
};
