// The records of the health checks: one result per checked item, grouped in
// six categories, each with what the user can do about a failure.

import type { SystemTab } from "../../../settings";

/** The categories in the order they are run and shown. */
export const DIAGNOSTIC_CATEGORIES = ["ai-services", "permissions", "mcp", "skills", "network", "app"] as const;

export type DiagnosticCategory = (typeof DIAGNOSTIC_CATEGORIES)[number];

export type DiagnosticStatus = "passed" | "failed" | "warning" | "skipped";

export type DiagnosticAction =
  | { type: "open-settings"; target: SystemTab; label: string }
  | { type: "open-toolbox"; target: "mcp"; label: string }
  | { type: "retry"; target?: undefined; label: string };

export interface DiagnosticResult {
  /** Stable across runs, e.g. "ai-services:openai", "permissions:app-data". */
  id: string;
  category: DiagnosticCategory;
  name: string;
  status: DiagnosticStatus;
  /** A short measure or note: a time in milliseconds, a tool count. */
  metric?: string;
  /** The failure in plain words. */
  errorMessage?: string;
  /** The raw error text. */
  errorDetail?: string;
  suggestedAction?: DiagnosticAction;
  checkedAt: number;
  durationMs: number;
}

export type OverallState = "checking" | "no-data" | "has-failures" | "has-warnings" | "all-passed";

/** The page's banner state: a full run in progress wins, then the worst outcome. */
export function overallState(results: readonly DiagnosticResult[], isChecking: boolean): OverallState {
  if (isChecking) return "checking";
  if (results.length === 0) return "no-data";
  if (results.some((r) => r.status === "failed")) return "has-failures";
  if (results.some((r) => r.status === "warning")) return "has-warnings";
  return "all-passed";
}
