// The library's flows that reach the native side: imports, scans, exports,
// optimised copies, removals, the catalog, the LAN share and snapshots.
// Each reports through the window's toast and leaves the state as it was on
// failure.
import { CommandClient } from "../../bridge/commands";
import { onTranscodeProgress, openDialog, saveDialog } from "../../bridge/shell";
import type { CatalogItem, LanPushInfo, WallpaperItem } from "../../model/types";
import { joinFolderPath } from "../../ui/format";
import type { MainShell } from "../main/shell";
import { importToast, snapshotName, transcodeTarget } from "./model";

export const MEDIA_EXTENSIONS = [
  "mp4", "mkv", "webm", "mov", "wmv", "avi", "jpg", "jpeg", "png", "bmp", "webp", "html", "htm", "krp",
];
const PACKAGE_FILTER = { name: "Korvendal 壁纸包", extensions: ["krp"] };

function pathsOf(choice: string | string[] | null): string[] {
  if (!choice) return [];
  return Array.isArray(choice) ? choice : [choice];
}

/** Runs `work` with the window's busy flag set; a failure becomes an error toast. */
async function whileBusy(shell: MainShell, work: () => Promise<void>): Promise<void> {
  shell.setBusy(true);
  try {
    await work();
  } catch (error) {
    shell.toastError(error);
  } finally {
    shell.setBusy(false);
  }
}

async function reported(shell: MainShell, work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (error) {
    shell.toastError(error);
  }
}

export async function importPaths(shell: MainShell, paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  await whileBusy(shell, async () => {
    const report = await CommandClient.importFiles(paths);
    shell.storeConfig(report.config);
    void shell.refreshStorageInfo();
    const toast = importToast(report);
    shell.showToast(toast.msg, toast.error);
  });
}

export async function importMediaByDialog(shell: MainShell): Promise<void> {
  await reported(shell, async () => {
    const chosen = await openDialog({
      multiple: true,
      defaultPath: shell.storage?.currentDir || undefined,
      filters: [{ name: "壁纸文件", extensions: MEDIA_EXTENSIONS }],
    });
    await importPaths(shell, pathsOf(chosen));
  });
}

export async function importPackageByDialog(shell: MainShell): Promise<void> {
  await reported(shell, async () => {
    const chosen = await openDialog({
      multiple: false,
      defaultPath: shell.storage?.exportsDir || shell.storage?.currentDir || undefined,
      filters: [PACKAGE_FILTER],
    });
    const path = pathsOf(chosen)[0];
    if (!path) return;
    await whileBusy(shell, async () => {
      const [config, item] = await CommandClient.importKrp(path);
      shell.storeConfig(config);
      void shell.refreshStorageInfo();
      shell.showToast(`已导入壁纸包「${item.title}」`);
    });
  });
}

export const openWallpaperFolder = (shell: MainShell) =>
  reported(shell, () => CommandClient.openWallpaperDir());

export const scanFolder = (shell: MainShell) =>
  whileBusy(shell, async () => {
    const report = await CommandClient.scanWallpaperDir();
    shell.storeConfig(report.config);
    await shell.refreshStorageInfo();
    const n = report.added?.length ?? 0;
    if (n > 0) shell.showToast(shell.isEn ? `Synced ${n} new wallpaper(s) from folder` : `扫描同步完成：发现并导入 ${n} 个新壁纸`);
    else shell.showToast(shell.isEn ? "Wallpaper folder is already up to date" : "当前壁纸目录已同步，暂无新增文件");
  });

export const exportPackage = (shell: MainShell, item: WallpaperItem) =>
  reported(shell, async () => {
    const folder = shell.storage?.exportsDir || shell.storage?.currentDir || "";
    const outPath = await saveDialog({ defaultPath: joinFolderPath(folder, `${item.title}.krp`), filters: [PACKAGE_FILTER] });
    if (!outPath) return;
    await CommandClient.exportKrp(item.id, outPath);
    void shell.refreshStorageInfo();
    shell.showToast(`已导出「${item.title}.krp」`);
  });

export const optimise = (shell: MainShell, item: WallpaperItem) =>
  whileBusy(shell, async () => {
    // An encode can take minutes: the card shows how far it has come.
    const stop = onTranscodeProgress((progress) => {
      if (progress.wallpaperId === item.id) shell.setLibrary({ transcode: progress });
    });
    try {
      const config = await CommandClient.transcodeVariant(item.id, transcodeTarget(item));
      shell.storeConfig(config);
      shell.showToast(`已为「${item.title}」生成流畅播放版本`);
    } finally {
      stop();
      shell.setLibrary({ transcode: null });
    }
  });

export const removeOne = (shell: MainShell, item: WallpaperItem) =>
  reported(shell, async () => {
    const config = await CommandClient.removeWallpaper(item.id);
    shell.storeConfig(config);
    void shell.refreshEngineStatus(false);
    shell.showToast("已从壁纸库移除");
  });

export const revealFile = (item: WallpaperItem) => CommandClient.revealInFolder(item.path).catch(() => undefined);

export async function loadCatalog(shell: MainShell): Promise<void> {
  shell.setLibrary({ catalogLoading: true });
  try {
    const reply = await CommandClient.fetchOnlineCatalog(null);
    shell.setLibrary({ catalogItems: reply.items ?? [] });
  } catch (error) {
    shell.toastError(error);
  } finally {
    shell.setLibrary({ catalogLoading: false });
  }
}

export const installCatalogItem = (shell: MainShell, item: CatalogItem) =>
  whileBusy(shell, async () => {
    const title = shell.isEn ? item.titleEn || item.title : item.title;
    const [config] = await CommandClient.saveCreativeWallpaper({
      id: item.id,
      title,
      kind: item.kind as "shader" | "scene",
      tags: item.tags,
      shader: item.shader ?? null,
      scene: item.scene ?? null,
    });
    shell.storeConfig(config);
    void CommandClient.sendOptInTelemetry("catalog_install");
    shell.showToast(shell.isEn ? `Added "${item.titleEn || item.title}" to your library` : `已将「${item.title}」添加到本地壁纸库`);
  });

export async function startLanShare(shell: MainShell, item: WallpaperItem): Promise<LanPushInfo | null> {
  try {
    return await CommandClient.startLanPush(item.id);
  } catch (error) {
    shell.toastError(error);
    return null;
  }
}

/** Saves what the preview shows as a PNG through the save dialog. */
export const saveSnapshot = (shell: MainShell, item: WallpaperItem, picture: string | undefined) =>
  reported(shell, async () => {
    if (!picture) {
      shell.showToast("当前壁纸画面暂不支持直接截帧", true);
      return;
    }
    const folder = shell.storage?.snapshotsDir || shell.storage?.currentDir || "";
    const outPath = await saveDialog({
      defaultPath: joinFolderPath(folder, `${snapshotName(item.title)}.png`),
      filters: [{ name: "PNG 高清图片", extensions: ["png"] }],
    });
    if (!outPath) return;
    await CommandClient.saveSnapshotPng(picture, outPath);
    void shell.refreshStorageInfo();
    shell.showToast("已保存高清快照 PNG");
  });
