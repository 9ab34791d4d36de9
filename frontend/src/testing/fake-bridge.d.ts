import type { KrBridge } from "../bridge/shell";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBridge extends KrBridge {
  calls: Call[];
  closed: number;
  replies: Record<string, unknown>;
  errors: Record<string, string>;
  emit(event: string, payload: unknown): void;
}

export function createFakeBridge(
  target: object,
  replies: Record<string, unknown>,
  errors: Record<string, string>,
): FakeBridge;
