// The library view: the local library with its filters, folders, batch
// actions and cards, and the online catalog. Its state lives in the window.
import { FolderOpen, FolderPlus, RefreshCw, ScanSearch, Sparkles, Stethoscope, Upload, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { stringsFor } from "../../locale";
import type { LanPushInfo, WallpaperItem } from "../../model/types";
import type { MainShell } from "../main/shell";
import { CatalogTab } from "./CatalogTab";
import {
  exportPackage,
  importMediaByDialog,
  loadCatalog,
  openWallpaperFolder,
  optimise,
  removeOne,
  revealFile,
  scanFolder,
  startLanShare,
} from "./flows";
import { LanShareDialog } from "./LanShareDialog";
import { LibraryCard, type CardActions } from "./LibraryCard";
import {
  ALL_FOLDERS,
  KIND_FILTERS,
  SORTS,
  UNSORTED,
  cleanTag,
  filedIds,
  filterItems,
  inUseIds,
  newFolderId,
  sortItems,
  withAddedToFolder,
  withAddedToPlaylist,
  withFavoriteToggled,
  withFavorites,
  withFolder,
  withRemoved,
  withTag,
  withoutFolder,
} from "./model";
import "./library.css";

const zh = stringsFor("zh").library;

const KIND_FILTER_LABELS: Record<(typeof KIND_FILTERS)[number], string> = {
  all: zh.filterAll,
  favorite: zh.filterFavorite,
  video: zh.filterVideo,
  image: zh.filterImage,
  shader: zh.filterShader,
  scene: zh.filterScene,
  web: zh.filterWeb,
};

const SORT_LABELS: Record<(typeof SORTS)[number], string> = {
  newest: "默认排序",
  recent: "最近使用",
  resolution: "分辨率优先",
  favorite: "收藏优先",
  title: "按名称排序",
};

/** Cards drawn at first and added whenever the end of the grid comes into view. */
export const CARD_PAGE = 24;

export function LibraryView({ shell }: { shell: MainShell }) {
  const { t, isEn, config, library, setLibrary, busy } = shell;
  const [lan, setLan] = useState<LanPushInfo | null>(null);
  const [lanItemTitle, setLanItemTitle] = useState("");

  const shellRef = useRef(shell);
  shellRef.current = shell;

  const inUse = useMemo(() => inUseIds(config, shell.status), [config, shell.status]);
  const filed = useMemo(() => filedIds(config.folders), [config.folders]);
  const visible = useMemo(
    () =>
      sortItems(
        filterItems(config.wallpapers, config.folders, {
          kindFilter: library.kindFilter,
          search: library.search,
          folderFilter: library.folderFilter,
        }),
        library.sort,
      ),
    [config.wallpapers, config.folders, library.kindFilter, library.search, library.folderFilter, library.sort],
  );
  const selection = useMemo(() => new Set(library.selection), [library.selection]);

  // Catalog: loaded when its tab shows and nothing is held yet.
  useEffect(() => {
    if (library.tab === "catalog" && library.catalogItems.length === 0 && !library.catalogLoading) {
      void loadCatalog(shellRef.current);
    }
    // only a tab switch starts a load; a failed load is not retried by itself
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [library.tab]);

  const actions = useMemo<CardActions>(() => {
    const s = () => shellRef.current;
    return {
      thumb(item) {
        const shell = s();
        if (shell.library.batchMode) {
          shell.setLibrary((st) => ({
            selection: st.selection.includes(item.id)
              ? st.selection.filter((id) => id !== item.id)
              : [...st.selection, item.id],
          }));
        } else shell.openPreview(item);
      },
      favorite: (item) => void s().commitConfig(withFavoriteToggled(s().configRef.current, item.id)),
      apply: (item) => s().requestApply(item),
      preview: (item) => s().openPreview(item),
      adjust: (item) => s().openAdjustments(item),
      share: async (item) => {
        const info = await startLanShare(s(), item);
        if (info) {
          setLanItemTitle(item.title);
          setLan(info);
        }
      },
      edit: (item) => s().editInStudio(item),
      exportPackage: (item) => void exportPackage(s(), item),
      optimise: (item) => void optimise(s(), item),
      reveal: (item) => void revealFile(item),
      remove: (item) => void removeOne(s(), item),
    };
  }, []);

  // Batch actions
  const selected = library.selection;
  const selectedItems = (): WallpaperItem[] => {
    const ids = new Set(selected);
    return config.wallpapers.filter((w) => ids.has(w.id));
  };
  // By count alone: the selection may hold items the filter hides.
  const allVisibleSelected = selected.length === visible.length;

  const batchFavorite = () => {
    if (selected.length === 0) return;
    void shell.commitConfig(withFavorites(shell.configRef.current, selected), `已批量收藏 ${selected.length} 项壁纸`);
  };
  const batchTag = () => {
    const tag = cleanTag(library.batchTag);
    if (!tag || selected.length === 0) return;
    setLibrary({ batchTag: "" });
    void shell.commitConfig(withTag(shell.configRef.current, selected, tag), `已为 ${selected.length} 项壁纸添加标签 #${tag}`);
  };
  const batchPlaylist = (playlistId: string) => {
    const playlist = config.playlists.find((p) => p.id === playlistId);
    if (!playlist || selected.length === 0) return;
    const name = playlist.name || "播放列表";
    void shell.commitConfig(
      withAddedToPlaylist(shell.configRef.current, playlistId, selected),
      `已将 ${selected.length} 项壁纸加入「${name}」`,
    );
  };
  const batchFolder = (folderId: string) => {
    const folder = config.folders.find((f) => f.id === folderId);
    if (!folder || selected.length === 0) return;
    const n = selected.length;
    void shell.commitConfig(
      withAddedToFolder(shell.configRef.current, folderId, selected),
      isEn ? `Added ${n} wallpaper(s) to "${folder.name}"` : `已将 ${n} 张壁纸归类到「${folder.name}」`,
    );
  };
  const batchRemove = () => {
    const removable = selectedItems().filter((w) => !w.builtin);
    if (removable.length === 0) {
      shell.showToast("内置壁纸不可移除，请选择本地导入或自定义作品", true);
      return;
    }
    setLibrary({ selection: [] });
    void shell.commitConfig(
      withRemoved(
        shell.configRef.current,
        removable.map((w) => w.id),
      ),
      `已移除 ${removable.length} 项壁纸`,
    );
  };
  const createFolder = async () => {
    const name = library.newFolderName.trim();
    if (!name) return;
    const folder = { id: newFolderId(), name, wallpaperIds: [] };
    setLibrary({ newFolderName: "" });
    await shell.commitConfig(
      withFolder(shell.configRef.current, folder),
      isEn ? `Created folder "${name}"` : `已新建文件夹「${name}」`,
    );
    setLibrary({ folderFilter: folder.id });
  };
  const deleteFolder = (folderId: string) => {
    if (library.folderFilter === folderId) setLibrary({ folderFilter: ALL_FOLDERS });
    void shell.commitConfig(
      withoutFolder(shell.configRef.current, folderId),
      isEn ? "Folder removed (wallpapers kept)" : "已删除文件夹（壁纸文件不受影响）",
    );
  };

  const unsortedCount = config.wallpapers.filter((w) => !filed.has(w.id)).length;

  return (
    <div className="library-view">
      <div className="library-top">
        <div className="segmented" role="group" aria-label={t.library.title}>
          <button
            type="button"
            aria-pressed={library.tab === "local"}
            onClick={() => setLibrary({ tab: "local" })}
          >
            {`${t.library.tabLocal} (${config.wallpapers.length})`}
          </button>
          <button
            type="button"
            aria-pressed={library.tab === "catalog"}
            onClick={() => setLibrary({ tab: "catalog" })}
          >
            <Sparkles size={14} />
            {t.library.tabCatalog}
          </button>
        </div>
        <div className="library-top-actions">
          {library.tab === "local" ? (
            <>
              <button
                type="button"
                className="btn"
                title={shell.storage?.currentDir || shell.appInfo.wallpaperDir || undefined}
                onClick={() => void openWallpaperFolder(shell)}
              >
                <FolderOpen size={15} />
                {t.library.openFolderBtn}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void scanFolder(shell)}>
                <ScanSearch size={15} />
                {t.library.scanFolderBtn}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={shell.openHealth}>
                <Stethoscope size={15} />
                {t.library.healthBtn}
              </button>
            </>
          ) : (
            <button
              type="button"
              className="btn"
              disabled={library.catalogLoading}
              onClick={() => void loadCatalog(shell)}
            >
              <RefreshCw size={15} className={library.catalogLoading ? "kr-spin" : undefined} />
              {t.library.catalogRefreshBtn}
            </button>
          )}
        </div>
      </div>

      {library.tab === "catalog" ? (
        <CatalogTab shell={shell} />
      ) : (
        <>
          <div className="library-toolbar">
            <input
              type="search"
              className="input library-search"
              placeholder={zh.searchPlaceholder}
              aria-label={zh.searchPlaceholder}
              value={library.search}
              onChange={(e) => setLibrary({ search: e.target.value })}
            />
            <div className="segmented kind-filters" role="group" aria-label={zh.filterAll}>
              {KIND_FILTERS.map((k) => (
                <button
                  key={k}
                  type="button"
                  aria-pressed={library.kindFilter === k}
                  onClick={() => setLibrary({ kindFilter: k })}
                >
                  {KIND_FILTER_LABELS[k]}
                </button>
              ))}
            </div>
            <select
              className="select"
              aria-label="排序方式"
              value={library.sort}
              onChange={(e) => setLibrary({ sort: e.target.value as (typeof SORTS)[number] })}
            >
              {SORTS.map((s) => (
                <option key={s} value={s}>
                  {SORT_LABELS[s]}
                </option>
              ))}
            </select>
            <button
              type="button"
              className={`btn${library.batchMode ? " on" : ""}`}
              aria-pressed={library.batchMode}
              onClick={() => setLibrary((s) => ({ batchMode: !s.batchMode, selection: [] }))}
            >
              {library.batchMode ? "退出批量" : "批量管理"}
            </button>
          </div>

          <div className="folder-bar" role="group" aria-label={isEn ? "Folders" : "文件夹"}>
            <button
              type="button"
              className={`pill folder-pill${library.folderFilter === ALL_FOLDERS ? " active" : ""}`}
              aria-pressed={library.folderFilter === ALL_FOLDERS}
              onClick={() => setLibrary({ folderFilter: ALL_FOLDERS })}
            >
              {`${isEn ? "All" : "全部"} (${config.wallpapers.length})`}
            </button>
            {config.folders.length > 0 ? (
              <button
                type="button"
                className={`pill folder-pill${library.folderFilter === UNSORTED ? " active" : ""}`}
                aria-pressed={library.folderFilter === UNSORTED}
                onClick={() => setLibrary({ folderFilter: UNSORTED })}
              >
                {`${isEn ? "Unsorted" : "未归类"} (${unsortedCount})`}
              </button>
            ) : null}
            {config.folders.map((f) => (
              <span key={f.id} className={`pill folder-pill with-delete${library.folderFilter === f.id ? " active" : ""}`}>
                <button
                  type="button"
                  className="folder-pill-name"
                  aria-pressed={library.folderFilter === f.id}
                  onClick={() => setLibrary({ folderFilter: f.id })}
                >
                  {`${f.name} (${f.wallpaperIds.length})`}
                </button>
                <button
                  type="button"
                  className="folder-pill-delete"
                  title={isEn ? "Delete folder" : "删除文件夹"}
                  aria-label={`${isEn ? "Delete folder" : "删除文件夹"} ${f.name}`}
                  onClick={() => deleteFolder(f.id)}
                >
                  <X size={12} />
                </button>
              </span>
            ))}
            <span className="folder-new">
              <input
                className="input small-input"
                placeholder={isEn ? "New folder..." : "新建文件夹名..."}
                aria-label={isEn ? "New folder..." : "新建文件夹名..."}
                value={library.newFolderName}
                onChange={(e) => setLibrary({ newFolderName: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void createFolder();
                }}
              />
              <button
                type="button"
                className="btn small"
                disabled={!library.newFolderName.trim()}
                onClick={() => void createFolder()}
              >
                <FolderPlus size={14} />
                {isEn ? "Folder" : "新建分组"}
              </button>
            </span>
          </div>

          {library.batchMode ? (
            <div className="batch-bar" role="group" aria-label="批量管理">
              <span className="batch-count">{`已选 ${selected.length} 项`}</span>
              <button
                type="button"
                className="btn small"
                onClick={() =>
                  setLibrary({ selection: allVisibleSelected ? [] : visible.map((w) => w.id) })
                }
              >
                {allVisibleSelected ? "取消全选" : "全选当前"}
              </button>
              <button type="button" className="btn small" disabled={selected.length === 0} onClick={batchFavorite}>
                批量收藏
              </button>
              {config.folders.length > 0 ? (
                <select
                  className="select"
                  aria-label={isEn ? "Move to folder..." : "归类到文件夹..."}
                  value=""
                  disabled={selected.length === 0}
                  onChange={(e) => batchFolder(e.target.value)}
                >
                  <option value="">{isEn ? "Move to folder..." : "归类到文件夹..."}</option>
                  {config.folders.map((f) => (
                    <option key={f.id} value={f.id}>
                      {f.name}
                    </option>
                  ))}
                </select>
              ) : null}
              {config.playlists.length > 0 ? (
                <select
                  className="select"
                  aria-label="加入播放列表..."
                  value=""
                  disabled={selected.length === 0}
                  onChange={(e) => batchPlaylist(e.target.value)}
                >
                  <option value="">加入播放列表...</option>
                  {config.playlists.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name || "播放列表"}
                    </option>
                  ))}
                </select>
              ) : null}
              <input
                className="input small-input"
                placeholder={zh.tagsPlaceholder}
                aria-label={zh.tagsPlaceholder}
                value={library.batchTag}
                disabled={selected.length === 0}
                onChange={(e) => setLibrary({ batchTag: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") batchTag();
                }}
              />
              <button
                type="button"
                className="btn small"
                disabled={selected.length === 0 || !library.batchTag.trim()}
                onClick={batchTag}
              >
                打标签
              </button>
              <button type="button" className="btn small danger" disabled={selected.length === 0} onClick={batchRemove}>
                批量移除
              </button>
            </div>
          ) : null}

          {visible.length === 0 ? (
            <div className="panel library-empty">
              <h2>{zh.emptyTitle}</h2>
              <p className="muted">{zh.emptyDesc}</p>
              <button type="button" className="btn primary" disabled={busy} onClick={() => void importMediaByDialog(shell)}>
                <Upload size={15} />
                {zh.importMedia}
              </button>
            </div>
          ) : (
            <CardGrid
              items={visible}
              shell={shell}
              inUse={inUse}
              selection={selection}
              actions={actions}
            />
          )}
        </>
      )}

      {lan ? (
        <LanShareDialog
          shell={shell}
          info={lan}
          title={lanItemTitle}
          onClose={() => setLan(null)}
        />
      ) : null}
    </div>
  );
}

interface CardGridProps {
  items: WallpaperItem[];
  shell: MainShell;
  inUse: Set<string>;
  selection: Set<string>;
  actions: CardActions;
}

/** The cards, drawn a page at a time as the end of the grid scrolls into view. */
function CardGrid({ items, shell, inUse, selection, actions }: CardGridProps) {
  const observable = typeof IntersectionObserver !== "undefined";
  const [limit, setLimit] = useState(CARD_PAGE);
  const sentinel = useRef<HTMLDivElement>(null);
  const shown = observable ? items.slice(0, limit) : items;
  const more = shown.length < items.length;

  useEffect(() => {
    if (!observable || !more || !sentinel.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setLimit((n) => n + CARD_PAGE);
      },
      { rootMargin: "600px 0px" },
    );
    observer.observe(sentinel.current);
    return () => observer.disconnect();
  }, [observable, more, limit]);

  const desktop = shell.isDesktop;
  return (
    <>
      <div className="wp-grid">
        {shown.map((item) => (
          <LibraryCard
            key={item.id}
            item={item}
            locale={shell.locale}
            inUse={inUse.has(item.id)}
            batchMode={shell.library.batchMode}
            selected={selection.has(item.id)}
            desktop={desktop}
            ffmpeg={shell.ffmpegAvailable}
            busy={shell.busy}
            transcode={shell.library.transcode?.wallpaperId === item.id ? shell.library.transcode : null}
            actions={actions}
          />
        ))}
      </div>
      {more ? <div ref={sentinel} className="wp-grid-more" aria-hidden="true" /> : null}
    </>
  );
}
