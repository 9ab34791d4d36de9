import type { MainShell } from "../main/shell";

export function WebUrlDialog(_: { shell: MainShell; onClose: () => void }) {
  return null;
}
