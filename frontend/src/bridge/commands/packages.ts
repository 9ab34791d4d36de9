// Wallpaper packages (.krp): export and import.
import type { Config, WallpaperItem } from "../../model/types";
import { desktopOnly } from "./host";

export const packageCommands = {
  exportKrp: (wallpaperId: string, outPath: string): Promise<void> =>
    desktopOnly("export_krp", { wallpaperId, outPath }, "移动端请使用导出到系统相册功能"),

  importKrp: (krpPath: string): Promise<[Config, WallpaperItem]> =>
    desktopOnly("import_krp", { krpPath }, "请在桌面端导入 .krp 壁纸包"),
};
