// Local storage may be missing or refuse access (private mode, quota, a
// sandboxed frame): a failed read counts as absent, a failed write is ignored.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: the value simply is not kept
  }
}
