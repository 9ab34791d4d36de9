// How a command reaches its answer: on the desktop one bridge call whose reply
// or error string comes back unchanged; in a plain browser (development,
// tests) a local answer, so the views are written once.
import { loadLocalConfig, saveLocalConfig } from "../../model/config";
import type { Config } from "../../model/types";
import { hasDesktopBridge, invoke } from "../shell";

export type Platform = "windows" | "macos" | "linux" | "harmonyos" | "android" | "web";

/** The platform the page runs on, probed at every call. */
export function detectPlatform(): Platform {
  if (!hasDesktopBridge()) return "web";
  const ua = (typeof navigator === "undefined" ? "" : navigator.userAgent).toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "windows";
}

/** Text of a rejection: an error object's message, else the value itself. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export type Args = Record<string, unknown>;

/** Desktop: the bridge call as is. Elsewhere: the local answer; a throw becomes a rejection. */
export function call<T>(command: string, args: Args, local: () => T | Promise<T>): Promise<T> {
  if (hasDesktopBridge()) return invoke<T>(command, args);
  return new Promise<T>((resolve) => resolve(local()));
}

/** A command that has no meaning without the desktop; elsewhere it fails with `message`. */
export function desktopOnly<T>(command: string, args: Args, message: string): Promise<T> {
  return call<T>(command, args, () => {
    throw message;
  });
}

// Commands this page cannot answer without the desktop.
export const NO_LOCAL = "desktop bridge unavailable";

export function orNull<T>(v: T | null | undefined): T | null {
  return v ?? null;
}

export function textOrNull(v: string | null | undefined): string | null {
  return v ? v : null;
}

/** The plain-browser host's configuration: loaded, changed and saved locally. */
export function changeLocal(change: (config: Config) => void): Config {
  const config = loadLocalConfig();
  change(config);
  return saveLocalConfig(config);
}

/** The plain-browser stand-in for writing a file: the browser downloads it. */
export function downloadFile(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
