import { useEffect, useState } from "react";
import { CommandClient } from "../../bridge/commands";
import { closeWindow } from "../../bridge/shell";
import type { Config, WallpaperItem } from "../../model/types";
import { WallpaperStage } from "../../render/WallpaperStage";

// Input just after start is the click or key that started the screensaver.
export const INPUT_GRACE_MS = 600;
// More than 14 pixels of pointer travel counts as the user coming back.
const MOVE_LIMIT_SQUARED = 196;

function shownItem(config: Config): WallpaperItem | null {
  const first = config.assignments[0];
  return config.wallpapers.find((w) => w.id === first?.wallpaperId) ?? config.wallpapers[0] ?? null;
}

const two = (n: number) => String(n).padStart(2, "0");

export function ScreensaverView() {
  const [config, setConfig] = useState<Config | null>(null);
  const [now, setNow] = useState(() => new Date());

  useEffect(() => {
    let live = true;
    CommandClient.getConfig().then(
      (c) => live && setConfig(c),
      () => {
        // the clock alone on a dark screen
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const timer = window.setInterval(() => setNow(new Date()), 1000);
    return () => window.clearInterval(timer);
  }, []);

  useEffect(() => {
    let first: { x: number; y: number } | null = null;
    const close = () => closeWindow();
    const onMove = (e: MouseEvent) => {
      if (!first) {
        first = { x: e.clientX, y: e.clientY };
        return;
      }
      const dx = e.clientX - first.x;
      const dy = e.clientY - first.y;
      if (dx * dx + dy * dy > MOVE_LIMIT_SQUARED) close();
    };
    const start = window.setTimeout(() => {
      window.addEventListener("keydown", close);
      window.addEventListener("mousedown", close);
      window.addEventListener("mousemove", onMove);
    }, INPUT_GRACE_MS);
    return () => {
      window.clearTimeout(start);
      window.removeEventListener("keydown", close);
      window.removeEventListener("mousedown", close);
      window.removeEventListener("mousemove", onMove);
    };
  }, []);

  const item = config ? shownItem(config) : null;
  const shadow = "0 4px 20px rgba(0,0,0,0.65)";
  return (
    <div className="kr-wallpaper-fullscreen" style={{ cursor: "none" }}>
      {item && (
        <WallpaperStage item={item} muted mouseParallax={false} audioReactive={false} transitionStyle="fade" />
      )}
      <div
        className="kr-screensaver-clock"
        style={{
          position: "fixed",
          right: 54,
          bottom: 42,
          textAlign: "right",
          pointerEvents: "none",
          color: "rgba(241, 245, 249, 0.92)",
          textShadow: shadow,
        }}
      >
        <div style={{ fontSize: 64, fontWeight: 700, fontVariantNumeric: "tabular-nums", lineHeight: 1 }}>
          {`${two(now.getHours())}:${two(now.getMinutes())}`}
        </div>
        <div style={{ marginTop: 6, fontSize: 15, opacity: 0.84 }}>
          {`${now.getFullYear()}年${now.getMonth() + 1}月${now.getDate()}日 · Korvendal 屏保`}
        </div>
      </div>
    </div>
  );
}
