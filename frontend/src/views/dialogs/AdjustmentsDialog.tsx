import type { Locale } from "../../locale";
import type { SystemStats, WallpaperAdjustments, WallpaperItem } from "../../model/types";
import type { LiveSpectrumRecord } from "../main/flows";

export interface AdjustmentsDialogProps {
  locale: Locale;
  item: WallpaperItem;
  spectrum: LiveSpectrumRecord;
  sysStats: SystemStats;
  onClose: () => void;
  onSave: (id: string, adjustments: WallpaperAdjustments) => Promise<void>;
  overPreview?: boolean;
}

export function AdjustmentsDialog(_: AdjustmentsDialogProps) {
  return null;
}
