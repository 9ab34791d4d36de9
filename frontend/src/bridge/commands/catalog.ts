// The online catalog and the opt-in usage statistics.
import type { CatalogReply } from "../../model/types";
import { readStored, writeStored } from "../../ui/storage";
import { hasDesktopBridge, invoke } from "../shell";
import { NO_LOCAL, desktopOnly, orNull } from "./host";

export const TELEMETRY_OPTIN_KEY = "korvendal.telemetry.optin.v1";

const isTelemetryOptIn = (): boolean => readStored(TELEMETRY_OPTIN_KEY) === "1";

export const catalogCommands = {
  fetchOnlineCatalog: async (category?: string | null): Promise<CatalogReply> => {
    const reply = await desktopOnly<CatalogReply>("fetch_online_catalog", { category: orNull(category) }, NO_LOCAL);
    const items = reply && Array.isArray(reply.items) ? reply.items : [];
    return { ...reply, items };
  },

  isTelemetryOptIn,

  setTelemetryOptIn: (on: boolean): void => writeStored(TELEMETRY_OPTIN_KEY, on ? "1" : "0"),

  /** Never fails: consent off means no call, and a failed call is dropped. */
  sendOptInTelemetry: async (event: string): Promise<void> => {
    if (!isTelemetryOptIn() || !hasDesktopBridge()) return;
    try {
      await invoke("send_optin_telemetry", { event });
    } catch {
      // statistics are best effort
    }
  },
};
