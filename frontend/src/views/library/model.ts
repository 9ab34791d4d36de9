// The library's pure rules: which items a filter shows, in which order, and
// how the batch and folder actions change the configuration.
import type { Config, EngineStatus, ImportReport, Playlist, WallpaperFolder, WallpaperItem } from "../../model/types";
import type { LibraryState } from "../main/shell";

export const ALL_FOLDERS = "__all__";
export const UNSORTED = "__unsorted__";

export const KIND_FILTERS = ["all", "favorite", "video", "image", "shader", "scene", "web"] as const;
export const SORTS = ["newest", "recent", "resolution", "favorite", "title"] as const;

export function initialLibraryState(): LibraryState {
  return {
    tab: "local",
    catalogItems: [],
    catalogLoading: false,
    kindFilter: "all",
    search: "",
    folderFilter: ALL_FOLDERS,
    sort: "newest",
    batchMode: false,
    selection: [],
    batchTag: "",
    newFolderName: "",
    transcode: null,
  };
}

/** Ids the desktop uses: every assignment plus what the engine reports per monitor. */
export function inUseIds(config: Config, status: EngineStatus | null): Set<string> {
  const ids = new Set(config.assignments.map((a) => a.wallpaperId));
  for (const m of status?.monitors ?? []) if (m.wallpaperId) ids.add(m.wallpaperId);
  return ids;
}

export function filedIds(folders: WallpaperFolder[]): Set<string> {
  const ids = new Set<string>();
  for (const f of folders) for (const id of f.wallpaperIds) ids.add(id);
  return ids;
}

// Items are replaced, never changed in place, so an item's text can be kept.
const searchTexts = new WeakMap<WallpaperItem, string>();

/** The title, tags and codec, lower-cased: what the search box matches. */
export function searchText(item: WallpaperItem): string {
  let text = searchTexts.get(item);
  if (text === undefined) {
    text = `${item.title} ${item.tags.join(" ")} ${item.codec ?? ""}`.toLowerCase();
    searchTexts.set(item, text);
  }
  return text;
}

export interface FilterInput {
  kindFilter: LibraryState["kindFilter"];
  search: string;
  folderFilter: string;
}

export function filterItems(items: WallpaperItem[], folders: WallpaperFolder[], filter: FilterInput): WallpaperItem[] {
  const q = filter.search.trim().toLowerCase();
  const folder =
    filter.folderFilter === ALL_FOLDERS || filter.folderFilter === UNSORTED
      ? undefined
      : folders.find((f) => f.id === filter.folderFilter);
  const inFolder = folder ? new Set(folder.wallpaperIds) : null;
  const filed = filter.folderFilter === UNSORTED ? filedIds(folders) : null;
  const kind = filter.kindFilter;
  return items.filter((item) => {
    if (filed && filed.has(item.id)) return false;
    if (inFolder && !inFolder.has(item.id)) return false;
    if (kind === "favorite" && !item.favorite) return false;
    if (kind !== "all" && kind !== "favorite" && item.kind !== kind) return false;
    if (q && !searchText(item).includes(q)) return false;
    return true;
  });
}

const collator = typeof Intl !== "undefined" ? new Intl.Collator("zh-CN") : null;

export function sortItems(items: WallpaperItem[], sort: LibraryState["sort"]): WallpaperItem[] {
  const list = [...items];
  switch (sort) {
    case "recent":
      return list.sort((a, b) => {
        const x = a.lastUsedAt ?? "";
        const y = b.lastUsedAt ?? "";
        return x < y ? 1 : x > y ? -1 : 0;
      });
    case "resolution":
      return list.sort((a, b) => b.width * b.height - a.width * a.height);
    case "title":
      return list.sort((a, b) => (collator ? collator.compare(a.title, b.title) : a.title.localeCompare(b.title)));
    case "favorite":
      return list.sort((a, b) => Number(b.favorite) - Number(a.favorite));
    default:
      return list;
  }
}

/** The import toast: the added, skipped and failed parts, or "未导入新文件". */
export function importToast(report: Pick<ImportReport, "added" | "skipped" | "errors">): { msg: string; error: boolean } {
  const added = report.added?.length ?? 0;
  const errors = report.errors?.length ?? 0;
  const parts: string[] = [];
  if (added > 0) parts.push(`已导入 ${added} 个壁纸`);
  if (report.skipped > 0) parts.push(`跳过重复 ${report.skipped} 个`);
  if (errors > 0) parts.push(`失败 ${errors} 个`);
  return { msg: parts.length ? parts.join("，") : "未导入新文件", error: errors > 0 && added === 0 };
}

/** Target height of an optimised copy: 2160 lines for taller videos, else 1080. */
export function transcodeTarget(item: Pick<WallpaperItem, "height">): number {
  return item.height > 2160 ? 2160 : 1080;
}

/** The snapshot's file name without extension: the title with unsafe characters replaced. */
export function snapshotName(title: string): string {
  const name = title.replace(/[\\/:*?"<>|]/g, "_");
  return name || "korvendal-snapshot";
}

function mapSelected(config: Config, ids: Iterable<string>, change: (item: WallpaperItem) => WallpaperItem): Config {
  const set = new Set(ids);
  return { ...config, wallpapers: config.wallpapers.map((w) => (set.has(w.id) ? change(w) : w)) };
}

export function withFavoriteToggled(config: Config, id: string): Config {
  return mapSelected(config, [id], (w) => ({ ...w, favorite: !w.favorite }));
}

export function withFavorites(config: Config, ids: string[]): Config {
  return mapSelected(config, ids, (w) => ({ ...w, favorite: true }));
}

/** The batch tag as typed: trimmed, one leading "#" dropped. */
export function cleanTag(text: string): string {
  return text.trim().replace(/^#/, "");
}

export function withTag(config: Config, ids: string[], tag: string): Config {
  return mapSelected(config, ids, (w) => (w.tags.includes(tag) ? w : { ...w, tags: [...w.tags, tag] }));
}

export function withAddedToPlaylist(config: Config, playlistId: string, ids: string[]): Config {
  const playlists = config.playlists.map((p: Playlist) => {
    if (p.id !== playlistId) return p;
    const have = new Set(p.wallpaperIds);
    const added = ids.filter((id) => !have.has(id) && (have.add(id), true));
    return { ...p, wallpaperIds: [...p.wallpaperIds, ...added] };
  });
  return { ...config, playlists };
}

export function withAddedToFolder(config: Config, folderId: string, ids: string[]): Config {
  const folders = config.folders.map((f) =>
    f.id === folderId ? { ...f, wallpaperIds: [...new Set([...f.wallpaperIds, ...ids])] } : f,
  );
  return { ...config, folders };
}

/**
 * The library without `ids`: their items, the assignments and schedule rules
 * that name them and their playlist entries go. Folders, profiles and the
 * sun's slots are left as they are.
 */
export function withRemoved(config: Config, ids: string[]): Config {
  const gone = new Set(ids);
  return {
    ...config,
    wallpapers: config.wallpapers.filter((w) => !gone.has(w.id)),
    assignments: config.assignments.filter((a) => !gone.has(a.wallpaperId)),
    schedule: { ...config.schedule, rules: config.schedule.rules.filter((r) => !gone.has(r.wallpaperId)) },
    playlists: config.playlists.map((p) => ({ ...p, wallpaperIds: p.wallpaperIds.filter((id) => !gone.has(id)) })),
  };
}

export function newFolderId(now = Date.now(), random = Math.random()): string {
  return `fld-${now}-${random.toString(36).slice(2, 6).padEnd(4, "0")}`;
}

export function withFolder(config: Config, folder: WallpaperFolder): Config {
  return { ...config, folders: [...config.folders, folder] };
}

export function withoutFolder(config: Config, folderId: string): Config {
  return { ...config, folders: config.folders.filter((f) => f.id !== folderId) };
}
