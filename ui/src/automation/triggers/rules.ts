// The rules that decide whether an event runs a trigger: quiet hours, the
// filter, the fingerprint that recognises a repeated event, the listen
// scope of IM sources, and the wildcard patterns of file names and commands.

import { createLogger } from "../../base/logger";
import type { ListenScope, QuietHours, TriggerFilter, TriggerSource } from "./types";

const log = createLogger("Trigger");

function minutesOfDay(hhmm: string): number {
  const [h, m] = hhmm.split(":").map((part) => Number.parseInt(part, 10));
  return (Number.isFinite(h) ? h! : 0) * 100 + (Number.isFinite(m) ? m! : 0);
}

/** Whether events are dropped now; a period whose start is later than its end runs across midnight. */
export function isQuietTime(quiet: QuietHours | undefined, now: number = Date.now()): boolean {
  if (!quiet?.enabled) return false;
  const d = new Date(now);
  const current = d.getHours() * 100 + d.getMinutes();
  const start = minutesOfDay(quiet.start);
  const end = minutesOfDay(quiet.end);
  if (start > end) return current >= start || current < end;
  return current >= start && current < end;
}

function compactJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return String(value);
  }
}

/** Follows "a.b.0.c" from `data`; undefined where the path leads nowhere. */
function followPath(data: unknown, path: string): unknown {
  let current: unknown = data;
  for (const step of path.split(".")) {
    if (current === null || typeof current !== "object") return undefined;
    if (Array.isArray(current)) {
      const index = /^\d+$/.test(step) ? Number(step) : NaN;
      current = Number.isInteger(index) ? current[index] : undefined;
    } else {
      current = Object.hasOwn(current, step) ? (current as Record<string, unknown>)[step] : undefined;
    }
    if (current === undefined) return undefined;
  }
  return current;
}

/** The text a filter tests: the field's value, or the whole data's JSON text when there is none. */
export function filterText(data: unknown, field: string | undefined): string {
  if (!field) return compactJson(data);
  const value = followPath(data, field);
  if (value === undefined) return compactJson(data);
  if (value === null) return "null";
  // An object or list is tested as its JSON text, as the whole data would be.
  return typeof value === "object" ? compactJson(value) : String(value);
}

const asText = (value: unknown) => (value === undefined || value === null ? "" : String(value));

/** Whether the event's data passes the trigger's filter (and, for IM sources, its sender match). */
export function matchFilter(filter: TriggerFilter, source: TriggerSource, data: unknown): boolean {
  if (source.type === "im" && source.senderMatch) {
    const record = data && typeof data === "object" ? (data as Record<string, unknown>) : {};
    // The sender's name or id must hold it.
    if (!asText(record.sender).includes(source.senderMatch) && !asText(record.senderId).includes(source.senderMatch)) return false;
  }
  const text = filterText(data, filter.field);
  switch (filter.type) {
    case "always":
      return true;
    case "keyword":
      return (filter.keywords ?? []).some((keyword) => text.includes(keyword));
    case "regex": {
      const pattern = filter.pattern ?? "";
      let expression: RegExp;
      try {
        expression = new RegExp(pattern);
      } catch {
        log.warn(`Invalid regex: ${pattern}`);
        return false;
      }
      return expression.test(text);
    }
    default:
      return false;
  }
}

/** The 32-bit string hash (h × 31 + unit, wrapped) in base 36: two equal events share it. */
export function fingerprint(text: string): string {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return hash.toString(36);
}

export function eventFingerprint(data: unknown): string {
  return fingerprint(compactJson(data));
}

export function passesScope(scope: ListenScope | string, message: { isDirect: boolean; isMention: boolean }): boolean {
  switch (scope) {
    case "all":
      return true;
    case "mention_only":
      return message.isMention || message.isDirect;
    case "direct_only":
      return message.isDirect;
    default:
      return false;
  }
}

const escapeRegex = (c: string) => c.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

/**
 * A wildcard pattern as a whole-text, case-insensitive expression: "*" any
 * run of characters, "?" one, everything else itself. `wildcard` is what a
 * wildcard may stand for.
 */
function wildcardExpression(pattern: string, wildcard: { one: string; run: string }): RegExp {
  let source = "";
  for (const c of pattern) {
    if (c === "*") source += wildcard.run;
    else if (c === "?") source += wildcard.one;
    else source += escapeRegex(c);
  }
  return new RegExp(`^${source}$`, "is");
}

/** Whether a file name (the last path segment) fits a pattern like "*.pdf"; letter case is ignored. */
export function fileNameMatches(pattern: string, name: string): boolean {
  return wildcardExpression(pattern, { one: ".", run: ".*" }).test(name);
}

// In a command pattern a wildcard never stands for what joins or redirects
// commands (";", "&", "|", "`", "$(", "<", ">", a line break): "npm run *"
// must not admit "npm run x; rm -rf ~". A command with one of those fits
// only a pattern that writes it out.
const COMMAND_CHAR = "(?:(?!\\$\\()[^;&|`<>\\n\\r])";

/** Whether a whole command fits a whitelist pattern; letter case is ignored. */
export function commandMatches(pattern: string, command: string): boolean {
  return wildcardExpression(pattern, { one: COMMAND_CHAR, run: `${COMMAND_CHAR}*` }).test(command);
}
