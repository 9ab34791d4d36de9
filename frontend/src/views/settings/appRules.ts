// Per-program rules as the settings edit them: the program-name normal form
// that decides when two rules name the same program, and the list changes.
import type { AppRule } from "../../model/types";

export const MAX_APP_RULES = 64;

/** Trimmed, unquoted, the file name only, lower case, without ".exe". */
export function normalizeProcessName(text: string): string {
  let name = text.trim();
  name = name.replace(/^"+/, "").replace(/"+$/, "");
  const cut = Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\"));
  if (cut >= 0) name = name.slice(cut + 1);
  name = name.trim().toLowerCase();
  return name.endsWith(".exe") ? name.slice(0, -4) : name;
}

export function hasRuleFor(rules: AppRule[], program: string): boolean {
  const name = normalizeProcessName(program);
  return rules.some((r) => normalizeProcessName(r.process) === name);
}

/**
 * The list with a rule for `text` appended, or null when nothing is added:
 * an empty name, a full list, or the same program with the same condition
 * and action already listed.
 */
export function withRuleAdded(
  rules: AppRule[],
  text: string,
  nowMs: number,
  condition: AppRule["condition"] = "foreground",
  action: AppRule["action"] = "pause",
): AppRule[] | null {
  const process = text.trim();
  const name = normalizeProcessName(process);
  if (!name || rules.length >= MAX_APP_RULES) return null;
  if (rules.some((r) => normalizeProcessName(r.process) === name && r.condition === condition && r.action === action)) {
    return null;
  }
  const id = `app-rule-${nowMs.toString(36)}-${name}`;
  return [...rules, { id, process, condition, action, enabled: true }];
}

/** The list after a name edit ends; null when the rule keeps its process. */
export function withProcessEdited(rules: AppRule[], id: string, pending: string): AppRule[] | null {
  const rule = rules.find((r) => r.id === id);
  const process = pending.trim();
  if (!rule || !normalizeProcessName(process) || process === rule.process) return null;
  return rules.map((r) => (r.id === id ? { ...r, process } : r));
}

export function withRuleChanged(rules: AppRule[], id: string, change: Partial<AppRule>): AppRule[] {
  return rules.map((r) => (r.id === id ? { ...r, ...change } : r));
}

/** The program file name of a running program's path. */
export function programFileName(exe: string): string {
  const cut = Math.max(exe.lastIndexOf("/"), exe.lastIndexOf("\\"));
  return cut >= 0 ? exe.slice(cut + 1) : exe;
}
