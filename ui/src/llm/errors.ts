// One error record for every failed model call, and the classifier that turns
// a server's error answer into it. The code says what went wrong; `retryable`
// says whether sending the same request again can help.

import type { ServiceFailure } from "../conversations/records";

export type LLMErrorCode =
  | "quota_exceeded"
  | "rate_limit"
  | "authentication"
  | "model_unavailable"
  | "overloaded"
  | "server_error"
  | "not_found"
  | "context_too_long"
  | "invalid_request"
  | "unknown"
  | "network_error"
  | "cancelled";

export interface LLMErrorOptions {
  retryable?: boolean;
  retryAfterMs?: number;
  statusCode?: number;
  rawBody?: string;
}

/**
 * Why a request to a service (a model provider, a search or image service,
 * the update server) failed, in the terms a user can act on: the key was
 * refused, the server could not be reached, its name could not be looked up
 * (usually no network), nothing answers at that address, it is limiting
 * requests, it failed on its own side, or the address is not one requests
 * may go to (not http or https).
 */
export type ServiceErrorCause = ServiceFailure["kind"];

const ADDRESS_REFUSED = /url not allowed on the configured scope/i;
const NO_NETWORK =
  /could not resolve host|couldn't resolve host|resolving timed out|failed to lookup address|name or service not known|temporary failure in name resolution|getaddrinfo|ENOTFOUND|EAI_AGAIN|network is unreachable|ENETUNREACH|no route to host/i;
const UNREACHABLE =
  /error sending request for url|couldn't connect|failed to connect|connection refused|ECONNREFUSED|connection reset|ECONNRESET|fetch failed|load failed|networkerror|operation timed out|timed out after|no response head/i;
// A status named in a text: "HTTP 401", "status 404", or a client's "Brave Search API error: 429 {...}".
const STATUS_IN_TEXT = /\b(?:HTTP\/?[\d.]*|status(?: code)?)\s+(\d{3})\b|\berror:\s+(\d{3})\b/i;

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : "";

/** The cause an answer's status names, or null for one that names none a user can act on. */
export function causeOfStatus(status: number): ServiceErrorCause | null {
  if (status === 401 || status === 403) return "wrong-key";
  if (status === 404 || status === 410) return "not-found";
  if (status === 429) return "rate-limited";
  if (status >= 500 && status <= 599) return "server-error";
  return null;
}

function statusOf(error: unknown): number | undefined {
  if (error instanceof LLMError) return error.statusCode;
  if (error !== null && typeof error === "object") {
    const { status, statusCode } = error as { status?: unknown; statusCode?: unknown };
    if (typeof status === "number") return status;
    if (typeof statusCode === "number") return statusCode;
  }
  const named = STATUS_IN_TEXT.exec(messageOf(error));
  return named ? Number(named[1] ?? named[2]) : undefined;
}

/**
 * The one classifier of failed service requests, for every screen that shows
 * one: an `LLMError`, any error carrying a `status`, or the transport's own
 * text. Null when the failure is none of the causes above; the screen then
 * shows the failure's own words.
 */
export function serviceErrorCause(error: unknown): ServiceErrorCause | null {
  const message = messageOf(error);
  if (ADDRESS_REFUSED.test(message)) return "address-refused";
  if (error instanceof LLMError) {
    switch (error.code) {
      case "authentication":
        return "wrong-key";
      case "rate_limit":
        return "rate-limited";
      case "not_found":
        return "not-found";
      case "server_error":
      case "overloaded":
        return "server-error";
      case "network_error":
        break;
      default:
        return null;
    }
  }
  const status = statusOf(error);
  if (status !== undefined) return causeOfStatus(status);
  if (NO_NETWORK.test(message)) return "no-network";
  if (UNREACHABLE.test(message)) return "unreachable";
  return null;
}

export class LLMError extends Error {
  readonly code: LLMErrorCode;
  readonly retryable: boolean;
  readonly retryAfterMs?: number;
  readonly statusCode?: number;
  readonly rawBody?: string;

  constructor(message: string, code: LLMErrorCode, options: LLMErrorOptions = {}) {
    super(message);
    this.name = "LLMError";
    this.code = code;
    this.retryable = options.retryable ?? false;
    if (options.retryAfterMs !== undefined) this.retryAfterMs = options.retryAfterMs;
    if (options.statusCode !== undefined) this.statusCode = options.statusCode;
    if (options.rawBody !== undefined) this.rawBody = options.rawBody;
  }
}

export function isLLMError(value: unknown): value is LLMError {
  return value instanceof LLMError;
}

/** Fixed waits for errors whose cause passes at its own pace. */
const UNAVAILABLE_RETRY_MS = 5000;
const SERVER_ERROR_RETRY_MS = 2000;
const RAW_BODY_LIMIT = 1000;

// Some clients report an error answer as "429 {...}": the status, blanks, then the body.
const STATUS_PREFIX = /^\d{3}\s+/;

const QUOTA = /quota_exceeded|insufficient_quota|billing_hard_limit_reached|balance_not_enough/i;
const RATE_LIMIT = /rate_limited|rate_limit/i;
const AUTH = /unauthorized|invalid_token|token_expired/i;
const UNAVAILABLE = /model_unavailable|model_overloaded|route_unavailable/i;
const PROMPT_TOO_LONG =
  /prompt.is.too.long|token.*exceed|too.many.tokens|max.tokens.exceeded|context.window|context.length/i;
const RETRY_HINT = /retry.after[:\s]*(\d+)/i;

interface ServerError {
  message: string;
  code?: string;
  retryAfterMs?: number;
}

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value.length > 0;

function readJsonObject(text: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

/** Reads the readable message, the server's own error code and a retry hint out of an error answer. */
export function readServerError(body: string): ServerError {
  const text = body.replace(STATUS_PREFIX, "");
  const json = readJsonObject(text);
  const inner = json?.error !== null && typeof json?.error === "object" ? (json.error as Record<string, unknown>) : undefined;

  let message: string;
  if (nonEmptyText(inner?.message)) message = inner.message;
  else if (nonEmptyText(json?.message)) message = json.message;
  else message = text.length > 0 ? text : body;

  const code = [inner?.code, inner?.type, json?.code].find(nonEmptyText);
  const hint = RETRY_HINT.exec(message);
  return {
    message,
    ...(code !== undefined && { code }),
    ...(hint && { retryAfterMs: Number(hint[1]) * 1000 }),
  };
}

/** Turns an error answer of a model server (status, answer text) into an `LLMError`. */
export function classifyHttpError(status: number | undefined, body: string): LLMError {
  const { message, code, retryAfterMs } = readServerError(body);
  const base = { statusCode: status, rawBody: body.slice(0, RAW_BODY_LIMIT) };
  const make = (errorCode: LLMErrorCode, extra: LLMErrorOptions = {}) =>
    new LLMError(message, errorCode, { ...base, ...extra });
  const codeOrMessage = code ?? message;

  if (QUOTA.test(codeOrMessage) || status === 402) return make("quota_exceeded");
  if (code !== undefined && RATE_LIMIT.test(code)) return make("rate_limit", { retryable: true, retryAfterMs });
  if (code !== undefined && AUTH.test(code)) return make("authentication");
  if (UNAVAILABLE.test(codeOrMessage)) {
    return make("model_unavailable", { retryable: true, retryAfterMs: UNAVAILABLE_RETRY_MS });
  }
  switch (status) {
    case 429:
      return make("rate_limit", { retryable: true, retryAfterMs });
    case 529:
    case 503:
      return make("overloaded", { retryable: true, retryAfterMs: UNAVAILABLE_RETRY_MS });
    case 500:
    case 502:
      return make("server_error", { retryable: true, retryAfterMs: SERVER_ERROR_RETRY_MS });
    case 401:
    case 403:
      return make("authentication");
    case 404:
      return make("not_found");
    case 400:
      return make(PROMPT_TOO_LONG.test(message) ? "context_too_long" : "invalid_request");
    default:
      return make("unknown");
  }
}
