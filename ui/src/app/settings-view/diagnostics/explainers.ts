// Raw failures of the checks in plain words, each with what the user can do.
// The first matching rule wins; the raw text always stays on the result as
// its detail, so nothing is lost when a rule guesses wrong.

import type { Messages } from "../../../settings";
import { dtext, renderDiagnosticText, type DiagnosticAction, type DiagnosticText } from "./types";

export interface Explanation {
  message: DiagnosticText;
  action?: DiagnosticAction;
}

type ErrKey = keyof Messages["diagnostic"]["errMap"];
const err = (key: ErrKey) => dtext(`errMap.${key}`);

const BUDGET = /budget.has.been.exceeded|budget_exceeded|quota_exceeded|insufficient_quota|balance_not_enough/i;
const UNSUPPORTED_MODEL = /UnsupportedModel|does.not.support|model.not.found/i;
const CHECK_TIMEOUT = /^timeout\s*\(/i;

const RETRY: DiagnosticAction = { type: "retry", label: err("actionRetry") };
const MODEL_ACTIONS = {
  openServices: { type: "open-settings", target: "ai-services", label: err("actionOpenAIServices") },
  switchModel: { type: "open-settings", target: "ai-services", label: err("actionSwitchModel") },
  fixKey: { type: "open-settings", target: "ai-services", label: err("actionFixApiKey") },
  retry: RETRY,
} satisfies Record<string, DiagnosticAction>;

/** A failed provider check: its raw text, HTTP status and model-error code. */
export function explainModelError(raw: string, statusCode?: number, code?: string): Explanation {
  const a = MODEL_ACTIONS;
  if (BUDGET.test(raw)) return { message: err("aiBudgetExceeded"), action: a.openServices };
  if (UNSUPPORTED_MODEL.test(raw)) return { message: err("aiModelUnsupported"), action: a.switchModel };
  if (statusCode === 403 && raw.trim().toLowerCase() === "forbidden") return { message: err("aiOllamaForbidden"), action: a.openServices };
  if (CHECK_TIMEOUT.test(raw)) return { message: err("aiTimeout"), action: a.retry };
  switch (code) {
    case "authentication":
      return { message: err("aiAuth"), action: a.fixKey };
    case "rate_limit":
      return { message: err("aiRateLimit"), action: a.retry };
    case "quota_exceeded":
      return { message: err("aiBudgetExceeded"), action: a.openServices };
    case "model_unavailable":
    case "not_found":
      return { message: err("aiModelUnsupported"), action: a.switchModel };
    case "overloaded":
      return { message: err("aiOverloaded"), action: a.retry };
    case "server_error":
      return { message: err("aiServerError"), action: a.retry };
    case "context_too_long":
      return { message: err("aiContextTooLong") };
    case "invalid_request":
      return { message: err("aiInvalidRequest"), action: a.openServices };
    case "network_error":
      return { message: err("aiNetworkError"), action: a.retry };
  }
  return { message: err("unknown"), action: a.retry };
}

const SCOPE_REFUSED = /forbidden\s+path:/i;
const OS_DENIED = /EACCES|permission denied/i;
const DISK_FULL = /ENOSPC|disk\s*full/i;

/** A failed file operation (write probe, bundle export); the unknown-error text when no rule knows it. */
export function explainFileError(raw: string): DiagnosticText {
  return fileErrorText(raw) ?? err("unknown");
}

function fileErrorText(raw: string): DiagnosticText | null {
  if (SCOPE_REFUSED.test(raw)) return err("permShellScope");
  if (OS_DENIED.test(raw)) return err("permOSDenied");
  if (DISK_FULL.test(raw)) return err("permDiskFull");
  return null;
}

/** The plain words for a file failure a rule recognises, else null. */
export function knownFileError(raw: string, t: Messages): string | null {
  const known = fileErrorText(raw);
  return known === null ? null : renderDiagnosticText(known, t);
}

// Besides the web view's own fetch texts, the platform's HTTP client (libcurl)
// reports "Operation timed out", "Could not resolve host" and "Couldn't connect".
const NET_TIMEOUT = /timeout|timed\s?out|ETIMEDOUT/i;
const NET_UNREACHABLE =
  /Load failed|Failed to fetch|NetworkError|ENOTFOUND|ECONNREFUSED|connect.*refused|getaddrinfo|dns|Could not resolve|Couldn't connect|Failed to connect/i;

/** A failed reachability request. */
export function explainNetworkError(raw: string): Explanation {
  if (NET_TIMEOUT.test(raw)) return { message: err("netTimeout"), action: RETRY };
  if (NET_UNREACHABLE.test(raw)) return { message: err("netUnreachable") };
  return { message: err("netGeneric") };
}
