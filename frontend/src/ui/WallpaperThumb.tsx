import { Film, Globe, Image as PictureIcon, Sparkles, WandSparkles } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { mediaUrl } from "../model/config";
import type { WallpaperItem } from "../model/types";
import { cachedThumbnail, requestThumbnail } from "../render/thumbnails";
import { fallbackGradient } from "./format";

export interface WallpaperThumbProps {
  item: WallpaperItem;
  /** Class of the image element. */
  imageClass?: string;
  /** Without a picture, render nothing instead of the gradient and kind icon. */
  hideFallback?: boolean;
}

function KindIcon({ kind }: { kind: WallpaperItem["kind"] }) {
  const size = 28;
  switch (kind) {
    case "video":
      return <Film size={size} />;
    case "shader":
      return <Sparkles size={size} color="#f0f9ff" />;
    case "scene":
      return <WandSparkles size={size} color="#fde68a" />;
    case "web":
      return <Globe size={size} />;
    default:
      return <PictureIcon size={size} />;
  }
}

/**
 * A wallpaper's picture: its stored thumbnail, else for shader and scene items
 * a generated preview (from the cache at once, or when the queue has drawn it),
 * else the item's gradient with an icon for its kind.
 */
export const WallpaperThumb = memo(function WallpaperThumb({
  item,
  imageClass = "wp-thumb",
  hideFallback = false,
}: WallpaperThumbProps) {
  const stored = mediaUrl(item.thumbnail);
  const [arrived, setArrived] = useState<{ item: WallpaperItem; url: string } | null>(null);

  useEffect(() => {
    if (stored || cachedThumbnail(item) !== undefined) return;
    // withdrawn when the item changes or the thumb goes away
    return requestThumbnail(item, (url) => setArrived({ item, url }));
  }, [item, stored]);

  const picture = stored ?? cachedThumbnail(item) ?? (arrived?.item === item ? arrived.url : undefined);
  if (picture) {
    return (
      <img
        src={picture}
        className={imageClass}
        loading="lazy"
        decoding="async"
        alt={hideFallback ? "" : item.title}
      />
    );
  }
  if (hideFallback) return null;
  return (
    <div className="wp-thumb-fallback" style={{ background: fallbackGradient(item) }}>
      <KindIcon kind={item.kind} />
    </div>
  );
});
