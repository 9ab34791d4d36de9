// Replies of the library and storage-folder commands.
import type { Config } from "./config";
import type { WallpaperItem } from "./wallpaper";

export interface ImportReport {
  config: Config;
  added: WallpaperItem[];
  skipped: number;
  errors: string[];
}

export interface StorageInfo {
  currentDir: string;
  defaultDir: string;
  exeDir: string;
  isCustom: boolean;
  fellBackFromExeDir: boolean;
  copyOnImport: boolean;
  builtinDir: string;
  mediaDir: string;
  exportsDir: string;
  snapshotsDir: string;
  backupsDir: string;
  studioDir: string;
  fileCount: number;
  totalBytes: number;
  builtinCount: number;
}

export interface SetDirResult {
  config: Config;
  storage: StorageInfo;
  migratedFiles: number;
  updatedItems: number;
}

export interface MissingWallpaper {
  id: string;
  title: string;
  path: string;
}

export interface DuplicateGroup {
  size: number;
  keepId: string;
  ids: string[];
}

/** How far `transcode_variant` has come with one copy (the app's progress event). */
export interface TranscodeProgress {
  wallpaperId: string;
  label: string;
  percent: number;
}

export interface LibraryHealthReport {
  checked: number;
  missing: MissingWallpaper[];
  duplicates: DuplicateGroup[];
  duplicateBytes: number;
}
