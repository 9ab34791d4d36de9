import type { MainShell } from "../main/shell";

export function LibraryView({ shell }: { shell: MainShell }) {
  return <div className="library-view" data-count={shell.config.wallpapers.length} />;
}
