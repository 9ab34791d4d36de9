import type { Config, SystemStats } from "../../model/types";
import type { LiveSpectrumRecord } from "../main/flows";

export interface FocusViewProps {
  config: Config;
  spectrum: LiveSpectrumRecord;
  sysStats: SystemStats;
  onToast: (message: string, error?: boolean) => void;
}

export function FocusView(_: FocusViewProps) {
  return null;
}
