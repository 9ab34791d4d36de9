import { createFakeBridge, type FakeBridge } from "./fake-bridge.js";

export type { FakeBridge };

export function installFakeBridge(): FakeBridge {
  return createFakeBridge(window, {}, {});
}

export function removeFakeBridge(): void {
  delete window.__KR_BRIDGE__;
}
