// Raw failures of the checks in plain words, each with what the user can do.
// The first matching rule wins; the raw text always stays on the result as
// its detail, so nothing is lost when a rule guesses wrong.

import type { Messages } from "../../../settings";
import type { DiagnosticAction } from "./types";

export interface Explanation {
  message: string;
  action?: DiagnosticAction;
}

type Errs = Messages["diagnostic"]["errMap"];

const BUDGET = /budget.has.been.exceeded|budget_exceeded|quota_exceeded|insufficient_quota|balance_not_enough/i;
const UNSUPPORTED_MODEL = /UnsupportedModel|does.not.support|model.not.found/i;
const CHECK_TIMEOUT = /^timeout\s*\(/i;

function modelActions(e: Errs) {
  return {
    openServices: { type: "open-settings", target: "ai-services", label: e.actionOpenAIServices } as DiagnosticAction,
    switchModel: { type: "open-settings", target: "ai-services", label: e.actionSwitchModel } as DiagnosticAction,
    fixKey: { type: "open-settings", target: "ai-services", label: e.actionFixApiKey } as DiagnosticAction,
    retry: { type: "retry", label: e.actionRetry } as DiagnosticAction,
  };
}

/** A failed provider check: its raw text, HTTP status and model-error code. */
export function explainModelError(raw: string, t: Messages, statusCode?: number, code?: string): Explanation {
  const e = t.diagnostic.errMap;
  const a = modelActions(e);
  if (BUDGET.test(raw)) return { message: e.aiBudgetExceeded, action: a.openServices };
  if (UNSUPPORTED_MODEL.test(raw)) return { message: e.aiModelUnsupported, action: a.switchModel };
  if (statusCode === 403 && raw.trim().toLowerCase() === "forbidden") return { message: e.aiOllamaForbidden, action: a.openServices };
  if (CHECK_TIMEOUT.test(raw)) return { message: e.aiTimeout, action: a.retry };
  switch (code) {
    case "authentication":
      return { message: e.aiAuth, action: a.fixKey };
    case "rate_limit":
      return { message: e.aiRateLimit, action: a.retry };
    case "quota_exceeded":
      return { message: e.aiBudgetExceeded, action: a.openServices };
    case "model_unavailable":
    case "not_found":
      return { message: e.aiModelUnsupported, action: a.switchModel };
    case "overloaded":
      return { message: e.aiOverloaded, action: a.retry };
    case "server_error":
      return { message: e.aiServerError, action: a.retry };
    case "context_too_long":
      return { message: e.aiContextTooLong };
    case "invalid_request":
      return { message: e.aiInvalidRequest, action: a.openServices };
    case "network_error":
      return { message: e.aiNetworkError, action: a.retry };
  }
  return { message: e.unknown, action: a.retry };
}

const SCOPE_REFUSED = /forbidden\s+path:/i;
const OS_DENIED = /EACCES|permission denied/i;
const DISK_FULL = /ENOSPC|disk\s*full/i;

/** A failed file operation (write probe, bundle export); the unknown-error text when no rule knows it. */
export function explainFileError(raw: string, t: Messages): string {
  return knownFileError(raw, t) ?? t.diagnostic.errMap.unknown;
}

/** The plain words for a file failure a rule recognises, else null. */
export function knownFileError(raw: string, t: Messages): string | null {
  const e = t.diagnostic.errMap;
  if (SCOPE_REFUSED.test(raw)) return e.permShellScope;
  if (OS_DENIED.test(raw)) return e.permOSDenied;
  if (DISK_FULL.test(raw)) return e.permDiskFull;
  return null;
}

// Besides the web view's own fetch texts, the platform's HTTP client (libcurl)
// reports "Operation timed out", "Could not resolve host" and "Couldn't connect".
const NET_TIMEOUT = /timeout|timed\s?out|ETIMEDOUT/i;
const NET_UNREACHABLE =
  /Load failed|Failed to fetch|NetworkError|ENOTFOUND|ECONNREFUSED|connect.*refused|getaddrinfo|dns|Could not resolve|Couldn't connect|Failed to connect/i;

/** A failed reachability request. */
export function explainNetworkError(raw: string, t: Messages): Explanation {
  const e = t.diagnostic.errMap;
  if (NET_TIMEOUT.test(raw)) return { message: e.netTimeout, action: { type: "retry", label: e.actionRetry } };
  if (NET_UNREACHABLE.test(raw)) return { message: e.netUnreachable };
  return { message: e.netGeneric };
}
