// One card of the local library. Re-renders only when its own inputs change,
// so a grid of thousands stays quick when one card is favoured or selected.
import {
  Check,
  FileDown,
  FolderSearch,
  Pencil,
  Play,
  SlidersHorizontal,
  Smartphone,
  Star,
  Trash2,
  Zap,
} from "lucide-react";
import { memo } from "react";
import { kindLabels, stringsFor, type Locale } from "../../locale";
import { isAdjusted } from "../../model/config";
import type { TranscodeProgress, WallpaperItem } from "../../model/types";
import { exceedsQhd, formatDuration, resolutionLabel } from "../../ui/format";
import { IconButton } from "../../ui/IconButton";
import { WallpaperThumb } from "../../ui/WallpaperThumb";

const zh = stringsFor("zh").library;

export interface CardActions {
  thumb(item: WallpaperItem): void;
  favorite(item: WallpaperItem): void;
  apply(item: WallpaperItem): void;
  preview(item: WallpaperItem): void;
  adjust(item: WallpaperItem): void;
  share(item: WallpaperItem): void;
  edit(item: WallpaperItem): void;
  exportPackage(item: WallpaperItem): void;
  optimise(item: WallpaperItem): void;
  reveal(item: WallpaperItem): void;
  remove(item: WallpaperItem): void;
}

export interface LibraryCardProps {
  item: WallpaperItem;
  locale: Locale;
  inUse: boolean;
  batchMode: boolean;
  selected: boolean;
  desktop: boolean;
  ffmpeg: boolean;
  busy: boolean;
  /** This item's optimised copy while it is being made. */
  transcode: TranscodeProgress | null;
  actions: CardActions;
}

export const LibraryCard = memo(function LibraryCard({
  item,
  locale,
  inUse,
  batchMode,
  selected,
  desktop,
  ffmpeg,
  busy,
  transcode,
  actions,
}: LibraryCardProps) {
  const isEn = locale === "en";
  const share = isEn ? "Send to Phone via LAN QR" : "局域网扫码推送到手机";
  const adjustLabel = "画面调色、构图与倍速";
  const meta = [`${item.width}×${item.height}`];
  if (item.codec) meta.push(item.codec);
  if (item.variants?.length) meta.push(`含 ${item.variants.map((v) => v.label).join("/")} 优化版`);
  const classes = ["wp-card", inUse ? "assigned" : "", batchMode && selected ? "selected-batch" : ""].filter(Boolean);
  const duration = formatDuration(item.durationMs);

  return (
    <article className={classes.join(" ")} data-id={item.id}>
      <button
        type="button"
        className="wp-card-picture"
        aria-label={batchMode ? `${item.title}（${selected ? "取消选择" : "选择"}）` : `${zh.preview}：${item.title}`}
        aria-pressed={batchMode ? selected : undefined}
        onClick={() => actions.thumb(item)}
      >
        <WallpaperThumb item={item} />
        <span className="wp-badges">
          <span className={`wp-badge${exceedsQhd(item.width, item.height) ? " uhd8k" : ""}`}>
            {resolutionLabel(item.width, item.height)}
          </span>
          <span className="wp-badge">{kindLabels(locale)[item.kind]}</span>
          {item.builtin ? <span className="wp-badge">{zh.builtinTag}</span> : null}
          {inUse ? <span className="wp-badge in-use">使用中</span> : null}
        </span>
        {batchMode ? (
          <span className={`wp-check${selected ? " checked" : ""}`} aria-hidden="true">
            <Check size={13} />
          </span>
        ) : null}
        {duration ? <span className="wp-duration">{duration}</span> : null}
      </button>
      <div className="wp-card-body">
        <div className="wp-title-row">
          <span className="wp-title" title={item.title}>
            {item.title}
          </span>
          <IconButton
            label="收藏"
            className={`wp-star${item.favorite ? " on" : ""}`}
            pressed={item.favorite}
            onClick={() => actions.favorite(item)}
          >
            <Star size={15} fill={item.favorite ? "currentColor" : "none"} />
          </IconButton>
        </div>
        <div className="wp-meta">{meta.join(" · ")}</div>
        {transcode ? (
          <div
            className="wp-transcode progress-strip"
            role="progressbar"
            aria-label="生成流畅版进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={transcode.percent}
          >
            <span style={{ width: `${Math.min(100, Math.max(0, transcode.percent))}%` }} />
            <em>{`正在生成 ${transcode.label} 流畅版 ${transcode.percent}%`}</em>
          </div>
        ) : null}
        {item.tags.length ? (
          <div className="wp-tags">
            {item.tags.slice(0, 4).map((tag) => (
              <span key={tag} className="wp-tag">
                #{tag}
              </span>
            ))}
          </div>
        ) : null}
        <div className="wp-actions">
          <button type="button" className={`btn small${inUse ? " on" : " primary"}`} onClick={() => actions.apply(item)}>
            {inUse ? <Check size={14} /> : <Play size={14} />}
            {inUse ? zh.applied : zh.applyDesktop}
          </button>
          <button type="button" className="btn small" onClick={() => actions.preview(item)}>
            {zh.preview}
          </button>
          <IconButton
            label={adjustLabel}
            className={isAdjusted(item.adjustments) ? "active-adj on" : undefined}
            onClick={() => actions.adjust(item)}
          >
            <SlidersHorizontal size={15} />
          </IconButton>
          {desktop ? (
            <IconButton label={share} onClick={() => actions.share(item)}>
              <Smartphone size={15} />
            </IconButton>
          ) : null}
          {item.kind === "shader" || item.kind === "scene" ? (
            <IconButton label={zh.editInStudio} onClick={() => actions.edit(item)}>
              <Pencil size={15} />
            </IconButton>
          ) : null}
          {desktop ? (
            <IconButton label={zh.exportPackage} onClick={() => actions.exportPackage(item)}>
              <FileDown size={15} />
            </IconButton>
          ) : null}
          {desktop && ffmpeg && item.kind === "video" ? (
            <IconButton label={zh.optimizeResolution} disabled={busy} onClick={() => actions.optimise(item)}>
              <Zap size={15} />
            </IconButton>
          ) : null}
          {desktop && item.path ? (
            <IconButton label={zh.revealFile} onClick={() => actions.reveal(item)}>
              <FolderSearch size={15} />
            </IconButton>
          ) : null}
          {!item.builtin ? (
            <IconButton label={zh.delete} className="danger" onClick={() => actions.remove(item)}>
              <Trash2 size={15} />
            </IconButton>
          ) : null}
        </div>
      </div>
    </article>
  );
});
