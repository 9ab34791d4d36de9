// The pollers of the main window: one repeating call per source while its
// condition holds. A failed call keeps the last state; a reply that comes in
// after its poller stopped is still handed on.
import { useEffect, useRef } from "react";

export function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/**
 * Runs `tick` every `intervalMs` while `enabled` (and once at start when
 * `immediately`). `tick` is read anew at every run, so it may change freely.
 */
export function usePoller(enabled: boolean, intervalMs: number, tick: () => void, immediately: boolean): void {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!enabled) return;
    if (immediately) latest.current();
    const id = setInterval(() => latest.current(), intervalMs);
    return () => clearInterval(id);
  }, [enabled, intervalMs, immediately]);
}
