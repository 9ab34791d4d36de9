import type { Locale } from "../../locale";
import type { Config, WallpaperItem } from "../../model/types";

export interface LibraryHealthDialogProps {
  locale: Locale;
  wallpapers: WallpaperItem[];
  onClose: () => void;
  onConfigChange: (config: Config) => void;
  onToast: (message: string, error?: boolean) => void;
}

export function LibraryHealthDialog(_: LibraryHealthDialogProps) {
  return null;
}
