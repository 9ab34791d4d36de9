// The update preferences kept in local storage and the page-wide record of
// the last update check, which the start-up check fills and the card shows.
import type { UpdateCheckResult } from "../../model/types";
import { readStored, writeStored } from "../../ui/storage";

export const AUTO_CHECK_KEY = "korvendal.update.autoCheck";
export const SKIP_VERSION_KEY = "korvendal.update.skipVersion";
export const CHANNEL_KEY = "korvendal.update.channel";

export type UpdateChannel = "stable" | "beta";

export const autoCheckEnabled = (): boolean => readStored(AUTO_CHECK_KEY) !== "0";
export const setAutoCheck = (on: boolean): void => writeStored(AUTO_CHECK_KEY, on ? "1" : "0");
export const skippedVersion = (): string => readStored(SKIP_VERSION_KEY) ?? "";
export const skipVersion = (version: string): void => writeStored(SKIP_VERSION_KEY, version);
export const storedChannel = (): UpdateChannel => (readStored(CHANNEL_KEY) === "beta" ? "beta" : "stable");
export const setStoredChannel = (channel: UpdateChannel): void => writeStored(CHANNEL_KEY, channel);

let lastCheck: UpdateCheckResult | null = null;
const listeners = new Set<(result: UpdateCheckResult | null) => void>();

export function lastUpdateCheck(): UpdateCheckResult | null {
  return lastCheck;
}

export function publishUpdateCheck(result: UpdateCheckResult | null): void {
  lastCheck = result;
  for (const listener of [...listeners]) {
    try {
      listener(result);
    } catch {
      // one failing listener must not keep the result from the others
    }
  }
}

export function onUpdateCheck(listener: (result: UpdateCheckResult | null) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** "12.3 MB" for a size above 0, else the empty text. */
export function sizeText(bytes: number | null | undefined): string {
  return bytes && bytes > 0 ? `${(bytes / 1024 / 1024).toFixed(1)} MB` : "";
}

/** Opens an address through the system; where that fails, in a new browsing context. */
export async function openLink(url: string, open: (url: string) => Promise<void>): Promise<void> {
  try {
    await open(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}
