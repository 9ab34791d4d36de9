// A stand-in for the native bridge that records every command call.
import type { KrBridge } from "../shell";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBridge extends KrBridge {
  calls: Call[];
  closed: number;
  /** Replies by command name; a function gets the arguments. */
  replies: Record<string, unknown>;
  /** Errors by command name: the call rejects with this string. */
  errors: Record<string, string>;
  emit(event: string, payload: unknown): void;
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    calls: [],
    closed: 0,
    replies: {},
    errors: {},
    invoke(command, args) {
      bridge.calls.push({ command, args });
      if (command in bridge.errors) return Promise.reject(bridge.errors[command]);
      const reply = bridge.replies[command];
      return Promise.resolve(typeof reply === "function" ? reply(args) : (reply ?? null));
    },
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    openDialog: async () => null,
    saveDialog: async () => null,
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    closeWindow() {
      bridge.closed += 1;
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
  };
  window.__KR_BRIDGE__ = bridge;
  return bridge;
}

export function removeFakeBridge(): void {
  delete window.__KR_BRIDGE__;
}
