// Generated previews for shader and scene wallpapers that have no stored
// thumbnail: cached page-wide by a signature of what they look like, and
// produced from an idle-time queue so that a grid full of them never blocks
// the page.
import type { WallpaperItem } from "../model/types";

type PreviewItem = Pick<WallpaperItem, "kind" | "shader" | "scene">;
export type ThumbnailListener = (dataUrl: string) => void;

const CACHE_LIMIT = 64;
const IDLE_TIMEOUT_MS = 120;
const FALLBACK_DELAY_MS = 16;
const RUN_BUDGET_MS = 10;

/** Draws one preview as an image data URL; nothing when it cannot be drawn. */
export type PreviewRenderer = (item: PreviewItem) => string | undefined;

// The page draws no shader or scene preview until a renderer is installed.
let renderPreview: PreviewRenderer = () => undefined;

export function setPreviewRenderer(renderer: PreviewRenderer): void {
  renderPreview = renderer;
}

/**
 * The cache key: two items share a preview when these fields agree. Values are
 * written in the page's default text form, a missing one as "undefined".
 */
export function thumbnailSignature(item: PreviewItem): string | undefined {
  if (item.kind === "shader" && item.shader) {
    const s = item.shader;
    return ["sh", s.preset, s.colorA, s.colorB, s.colorC, s.intensity, s.customGlsl?.length ?? 0].map(String).join(":");
  }
  if (item.kind === "scene" && item.scene) {
    const s = item.scene;
    return [
      "sc",
      s.backgroundColorA,
      s.backgroundColorB,
      s.particles?.kind,
      s.particles?.color,
      s.widgets?.showClock,
      s.widgets?.greeting ?? "",
      s.widgets?.showSystemStats,
    ]
      .map(String)
      .join(":");
  }
  return undefined;
}

// Insertion order is eviction order; reads do not refresh an entry.
const cache = new Map<string, string>();

interface Job {
  item: PreviewItem;
  signature: string;
  listeners: Set<ThumbnailListener>;
}
const queue: Job[] = [];
const pending = new Map<string, Job>();
let scheduled = false;

export function cachedThumbnail(item: PreviewItem): string | undefined {
  const signature = thumbnailSignature(item);
  return signature === undefined ? undefined : cache.get(signature);
}

export function generateThumbnail(item: PreviewItem): string | undefined {
  const signature = thumbnailSignature(item);
  if (signature === undefined) return undefined;
  const cached = cache.get(signature);
  if (cached !== undefined) return cached;
  const picture = renderPreview(item);
  if (picture === undefined) return undefined;
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(signature, picture);
  return picture;
}

function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
  else window.setTimeout(run, FALLBACK_DELAY_MS);
}

function run(): void {
  scheduled = false;
  const start = performance.now();
  while (queue.length > 0) {
    const job = queue.shift()!;
    pending.delete(job.signature);
    // rendered and cached even when every listener has withdrawn
    const picture = generateThumbnail(job.item);
    if (picture !== undefined) for (const listener of [...job.listeners]) listener(picture);
    if (performance.now() - start > RUN_BUDGET_MS) break;
  }
  if (queue.length > 0) schedule();
}

/**
 * Hands `listener` the item's preview once: at once when cached, else when the
 * queue has drawn it; never when it cannot be drawn. Returns the withdrawal.
 */
export function requestThumbnail(item: PreviewItem, listener: ThumbnailListener): () => void {
  const signature = thumbnailSignature(item);
  if (signature === undefined) return () => {};
  const cached = cache.get(signature);
  if (cached !== undefined) {
    listener(cached);
    return () => {};
  }
  let job = pending.get(signature);
  if (!job) {
    job = { item, signature, listeners: new Set() };
    queue.push(job);
    pending.set(signature, job);
    schedule();
  }
  const held = job;
  held.listeners.add(listener);
  return () => {
    held.listeners.delete(listener);
  };
}
