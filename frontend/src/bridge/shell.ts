/**
 * The only module that touches the native web-view shell. Tests replace it
 * (or install a fake `window.__KR_BRIDGE__`).
 *
 * Contract the native side provides, injected before the page's scripts run:
 *
 *   window.__KR_BRIDGE__ = {
 *     // Runs one app command. `args` is a JSON object (never null; {} for
 *     // commands without arguments; optional values are present as null).
 *     // Resolves with the command's JSON reply (null for none); rejects with
 *     // the command's error as one plain string, exactly as the command
 *     // produced it.
 *     invoke(command: string, args: object): Promise<unknown>,
 *
 *     // Local file path -> address the page can load: "asset://localhost/"
 *     // followed by encodeURIComponent(path). The page's security policy
 *     // admits the scheme "asset:" and http(s)://asset.localhost.
 *     assetUrl(path: string): string,
 *
 *     // Native open dialog. Resolves with the chosen path, a list of paths
 *     // when `multiple` is set, or null when cancelled.
 *     openDialog(options: OpenDialogOptions): Promise<string | string[] | null>,
 *
 *     // Native save dialog. Resolves with the chosen path or null.
 *     saveDialog(options: SaveDialogOptions): Promise<string | null>,
 *
 *     // Subscribes to a named app event; the handler gets the event's JSON
 *     // payload. Returns a function that ends the subscription. The window's
 *     // file drag-and-drop arrives as the event "kr://drag-drop" with the
 *     // payload { type: "enter" | "over" | "drop" | "leave", paths: string[] }
 *     // (paths may be empty for "over" and "leave"). While an installer
 *     // downloads (download_and_verify_update), "kr://update-progress"
 *     // arrives with { bytesDone, bytesTotal } (bytesTotal 0 when unknown):
 *     // at the start, every MiB and at the end, before the command's reply.
 *     // While transcode_variant makes a copy, "kr://transcode-progress"
 *     // arrives with { wallpaperId, label, percent }: 0 at the start, rising
 *     // values while the length of the video is known, 100 at the end.
 *     listen(event: string, handler: (payload: unknown) => void): () => void,
 *
 *     // Closes window "main" (the screensaver ends on user input this way).
 *     closeWindow(): void,
 *   }
 *
 * The host is probed at every call, never cached, so a bridge installed after
 * this module loaded is still found.
 */

import type { TranscodeProgress, UpdateDownloadProgress } from "../model/types";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
}

export interface KrBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  assetUrl(path: string): string;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  closeWindow(): void;
}

declare global {
  interface Window {
    __KR_BRIDGE__?: KrBridge;
  }
}

export const DRAG_DROP_EVENT = "kr://drag-drop";
export const UPDATE_PROGRESS_EVENT = "kr://update-progress";
export const TRANSCODE_PROGRESS_EVENT = "kr://transcode-progress";

function bridge(): KrBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KR_BRIDGE__;
}

function requireBridge(): KrBridge {
  const b = bridge();
  if (!b) throw new Error("desktop bridge unavailable");
  return b;
}

/** True when the page runs inside the desktop web view. */
export function hasDesktopBridge(): boolean {
  return bridge() !== undefined;
}

/** One command call; the reply or the native error string, unchanged. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireBridge().invoke(command, args) as Promise<T>;
}

export function convertFileSrc(path: string): string {
  return requireBridge().assetUrl(path);
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return requireBridge().openDialog(options);
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return requireBridge().saveDialog(options);
}

/** Subscribes to an app event; the returned function unsubscribes. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return requireBridge().listen(event, handler as (payload: unknown) => void);
}

/** A subscription that is a no-op outside the desktop. */
function onDesktopEvent<T>(event: string, handler: (payload: T) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => handler(payload as T));
}

/** The window's file drag-and-drop; a no-op outside the desktop. */
export function onDragDrop(handler: (event: DragDropEvent) => void): () => void {
  return onDesktopEvent(DRAG_DROP_EVENT, handler);
}

/** An installer download's progress; a no-op outside the desktop. */
export function onUpdateProgress(handler: (progress: UpdateDownloadProgress) => void): () => void {
  return onDesktopEvent(UPDATE_PROGRESS_EVENT, handler);
}

/** An optimised copy's progress; a no-op outside the desktop. */
export function onTranscodeProgress(handler: (progress: TranscodeProgress) => void): () => void {
  return onDesktopEvent(TRANSCODE_PROGRESS_EVENT, handler);
}

/** Closes the page's window; a plain browser closes the tab where it may. */
export function closeWindow(): void {
  const b = bridge();
  if (b) b.closeWindow();
  else window.close();
}
