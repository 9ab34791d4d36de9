import { StrictMode, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./views/main/App";
import { ErrorBoundary } from "./ui/ErrorBoundary";
import { ScreensaverView } from "./views/screensaver/ScreensaverView";
import { WallpaperSurfaceView } from "./views/wallpaper/WallpaperSurfaceView";

export const DEFAULT_MONITOR = "DISPLAY-1";

/** The root view the query string asks for; read once per page load. */
export function rootView(search: string): ReactElement {
  const params = new URLSearchParams(search);
  const mode = params.get("mode");
  if (mode === "wallpaper") return <WallpaperSurfaceView monitorId={params.get("monitor") || DEFAULT_MONITOR} />;
  if (mode === "screensaver") return <ScreensaverView />;
  return <App />;
}

export function boot(container: HTMLElement, search: string): void {
  createRoot(container).render(
    <StrictMode>
      <ErrorBoundary>{rootView(search)}</ErrorBoundary>
    </StrictMode>,
  );
}
