// The library check's report after a removal, and its size text.
import type { LibraryHealthReport } from "../../model/types";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** "0 B" for nothing; whole numbers from 100 up and for bytes, else one decimal. */
export function healthSize(bytes: number): string {
  if (!Number.isFinite(bytes) || !(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

/** The report without `removed`: groups keep only while they still pair their kept entry with another. */
export function pruneReport(report: LibraryHealthReport, removed: string[]): LibraryHealthReport {
  const gone = new Set(removed);
  return {
    ...report,
    missing: report.missing.filter((m) => !gone.has(m.id)),
    duplicates: report.duplicates
      .map((g) => ({ ...g, ids: g.ids.filter((id) => !gone.has(id)) }))
      .filter((g) => g.ids.length > 1 && g.ids.includes(g.keepId)),
  };
}

/** Every id of every group except the one each group keeps. */
export function duplicateIdsToRemove(report: LibraryHealthReport): string[] {
  return report.duplicates.flatMap((g) => g.ids.filter((id) => id !== g.keepId));
}
