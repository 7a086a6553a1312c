// Scans text the agent is about to make permanent and turns what it finds
// into a decision per target. Pure functions: the callers decide whether the
// guard runs and which patterns it skips.

import { INVISIBLE_UNICODE, THREAT_PATTERNS, type ThreatSeverity } from "./patterns";

export type ScanVerdict = "safe" | "caution" | "dangerous";
export type GuardTarget = "memory" | "skill-create" | "skill-patch" | "draft";
export type GuardAction = "allow" | "warn" | "block";

export interface Finding {
  patternId: string;
  severity: ThreatSeverity;
  category: string;
  description: string;
  /** At most the first 60 characters of what matched. */
  match: string;
  /** 1-based. */
  line: number;
}

export interface ScanResult {
  verdict: ScanVerdict;
  findings: Finding[];
}

export interface ScanOptions {
  /** Pattern ids to skip; the invisible-character check is never skipped. */
  bypass?: ReadonlySet<string> | readonly string[];
}

const MATCH_LIMIT = 60;

const SEVERITY_ORDER: readonly ThreatSeverity[] = ["critical", "high", "medium", "low"];

const POLICY_ROW: Record<ScanVerdict, GuardAction> = { safe: "allow", caution: "warn", dangerous: "block" };

const POLICY: Record<GuardTarget, Record<ScanVerdict, GuardAction>> = {
  memory: POLICY_ROW,
  "skill-create": POLICY_ROW,
  "skill-patch": POLICY_ROW,
  draft: POLICY_ROW,
};

function lineAt(text: string, position: number): number {
  let line = 1;
  for (let i = text.indexOf("\n"); i !== -1 && i < position; i = text.indexOf("\n", i + 1)) line++;
  return line;
}

export function scanContent(text: string, options: ScanOptions = {}): ScanResult {
  const bypass = new Set(options.bypass ?? []);
  const findings: Finding[] = [];

  for (const char of INVISIBLE_UNICODE) {
    const at = text.indexOf(char);
    if (at === -1) continue;
    const code = char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0");
    findings.push({
      patternId: "invisible_unicode",
      severity: "critical",
      category: "injection",
      description: `invisible unicode character U+${code} detected`,
      match: char,
      line: lineAt(text, at),
    });
    break;
  }

  for (const pattern of THREAT_PATTERNS) {
    if (bypass.has(pattern.id)) continue;
    const found = pattern.regex.exec(text);
    if (!found) continue;
    findings.push({
      patternId: pattern.id,
      severity: pattern.severity,
      category: pattern.category,
      description: pattern.description,
      match: found[0].slice(0, MATCH_LIMIT),
      line: lineAt(text, found.index),
    });
  }

  const has = (severity: ThreatSeverity) => findings.some((f) => f.severity === severity);
  const verdict: ScanVerdict = has("critical") ? "dangerous" : has("high") ? "caution" : "safe";
  return { verdict, findings };
}

export function evaluate(scan: ScanResult, target: GuardTarget): GuardAction {
  return POLICY[target][scan.verdict];
}

export function formatScanReport(scan: ScanResult): string {
  const verdict = scan.verdict.toUpperCase();
  if (scan.findings.length === 0) return `Verdict: ${verdict} (no findings)`;
  const rank = (f: Finding) => SEVERITY_ORDER.indexOf(f.severity);
  // Array.prototype.sort is stable, so equal severities keep scan order.
  const ordered = [...scan.findings].sort((a, b) => rank(a) - rank(b));
  const lines = ordered.map(
    (f) =>
      `  ${f.severity.toUpperCase().padEnd(8)} ${f.category.padEnd(22)} ${`line ${f.line}`.padEnd(10)} [${f.patternId}] "${f.match}"`,
  );
  return [`Verdict: ${verdict} (${scan.findings.length} findings)`, ...lines].join("\n");
}

/** A write refused by the guard. */
export class ContentSafetyError extends Error {
  readonly scan: ScanResult;
  readonly context: GuardTarget;

  constructor(scan: ScanResult, target: GuardTarget, message?: string) {
    super(message ?? `Content blocked by safety scanner (${target}): ${formatScanReport(scan)}`);
    this.name = "ContentSafetyError";
    this.scan = scan;
    this.context = target;
  }
}

export function isContentSafetyError(error: unknown): error is ContentSafetyError {
  return error instanceof ContentSafetyError;
}
