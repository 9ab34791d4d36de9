// A stand-in for the native bridge that records every command call. Plain,
// self-contained JavaScript: the browser tests inject its source text into
// the page, the unit tests call it directly.

/**
 * Installs the fake as `target.__KR_BRIDGE__` and returns it.
 * `replies` maps command names to replies (a function gets the arguments);
 * `errors` maps command names to the string the call rejects with.
 */
export function createFakeBridge(target, replies, errors) {
  const listeners = new Map();
  const bridge = {
    calls: [],
    closed: 0,
    replies,
    errors,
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
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  target.__KR_BRIDGE__ = bridge;
  return bridge;
}
