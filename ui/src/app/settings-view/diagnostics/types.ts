// The records of the health checks: one result per checked item, grouped in
// six categories, each with what the user can do about a failure.

import { formatCount, formatMessage, type Messages, type SystemTab } from "../../../settings";
import { productNameForDisplay } from "../../../settings/i18n";

/** The categories in the order they are run and shown. */
export const DIAGNOSTIC_CATEGORIES = ["ai-services", "permissions", "mcp", "skills", "network", "app"] as const;

export type DiagnosticCategory = (typeof DIAGNOSTIC_CATEGORIES)[number];

export type DiagnosticStatus = "passed" | "failed" | "warning" | "skipped";

type TextPaths<T, P extends string = ""> = {
  [K in keyof T & string]: T[K] extends string ? `${P}${K}` : T[K] extends readonly unknown[] ? never : TextPaths<T[K], `${P}${K}.`>;
}[keyof T & string];

/** A text of the diagnostics dictionary by its path ("errMap.aiAuth"). */
export type DiagnosticKey = TextPaths<Messages["diagnostic"]>;

/**
 * A text of a result. Results are kept across restarts and language changes, so a dictionary text is
 * kept as its key (with its values) and drawn in the language of the moment; a plain string is shown
 * as it is (a server's name, a measure, a raw error, or a result kept by an older version).
 */
export type DiagnosticText = string | { key: DiagnosticKey; values?: Record<string, string | number> };

/** A dictionary text of the diagnostics, to be drawn later. */
export const dtext = (key: DiagnosticKey, values?: Record<string, string | number>): DiagnosticText => (values ? { key, values } : { key });

/** The text in the given dictionary's language; a plain one as given, a service's stored name as the interface names it. */
export function renderDiagnosticText(text: DiagnosticText, t: Messages): string {
  if (typeof text === "string") return productNameForDisplay(text);
  let node: unknown = t.diagnostic;
  for (const part of text.key.split(".")) node = (node as Record<string, unknown> | undefined)?.[part];
  if (typeof node !== "string") return text.key;
  const n = text.values?.n;
  return typeof n === "number" ? formatCount(node, n, text.values) : formatMessage(node, text.values);
}

export type DiagnosticAction =
  | { type: "open-settings"; target: SystemTab; label: DiagnosticText }
  | { type: "open-toolbox"; target: "mcp"; label: DiagnosticText }
  | { type: "retry"; target?: undefined; label: DiagnosticText };

export interface DiagnosticResult {
  /** Stable across runs, e.g. "ai-services:openai", "permissions:app-data". */
  id: string;
  category: DiagnosticCategory;
  name: DiagnosticText;
  status: DiagnosticStatus;
  /** A short measure or note: a time in milliseconds, a tool count. */
  metric?: DiagnosticText;
  /** The failure in plain words. */
  errorMessage?: DiagnosticText;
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
