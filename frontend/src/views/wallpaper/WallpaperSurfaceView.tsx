import { useEffect, useRef, useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { hasDesktopBridge, listen } from "../../bridge/shell";
import type { NowPlaying, SystemStats, WallpaperSurface } from "../../model/types";
import { WallpaperStage } from "../../render/WallpaperStage";

export const WALLPAPER_STATE_EVENT = "kr://wallpaper-state";

/** Polls `load` at once and then every `ms` while `active`; failures keep the last value. */
function usePoll<T>(active: boolean, ms: number, load: () => Promise<T>): T | undefined {
  const [value, setValue] = useState<T>();
  useEffect(() => {
    if (!active) return;
    let live = true;
    const tick = () =>
      load().then(
        (v) => live && setValue(v),
        () => {},
      );
    tick();
    const timer = window.setInterval(tick, ms);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [active, ms, load]);
  return value;
}

export function WallpaperSurfaceView({ monitorId }: { monitorId: string }) {
  const [surface, setSurface] = useState<WallpaperSurface | null>(null);
  const lastText = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    const take = (next: WallpaperSurface | null) => {
      if (!live || !next) return;
      const text = JSON.stringify(next);
      if (text === lastText.current) return;
      lastText.current = text;
      setSurface(next);
    };
    CommandClient.getWallpaperSurface(monitorId).then(take, () => {});
    const stop = hasDesktopBridge()
      ? listen<WallpaperSurface | null>(WALLPAPER_STATE_EVENT, (payload) => {
          if (payload?.monitorId && payload.monitorId !== monitorId) return;
          take(payload);
        })
      : () => {};
    return () => {
      live = false;
      stop();
    };
  }, [monitorId]);

  const widgets = surface?.item?.kind === "scene" ? surface.item.scene?.widgets : undefined;
  const sysStats = usePoll<SystemStats>(Boolean(widgets?.showSystemStats), 2000, CommandClient.systemStats);
  const mediaInfo = usePoll<NowPlaying>(Boolean(widgets?.showMediaCard), 3000, CommandClient.mediaNowPlaying);

  if (!surface?.item) return <div className="kr-wallpaper-blank" />;
  return (
    <div className="kr-wallpaper-fullscreen">
      <WallpaperStage
        item={surface.item}
        fit={surface.fit}
        layout={surface.layout}
        paused={surface.paused}
        fpsCap={surface.fpsCap}
        muted={surface.muted}
        volume={surface.volume}
        mouseParallax={surface.mouseParallax}
        audioReactive={surface.audioReactive}
        spanBounds={surface.spanBounds}
        monitorRect={surface.monitorRect}
        sysStats={sysStats}
        mediaInfo={mediaInfo}
      />
    </div>
  );
}
