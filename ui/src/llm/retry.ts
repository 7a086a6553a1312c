import { LLMError } from "./errors";

export interface RetryOptions {
  maxRetries?: number;
  baseDelayMs?: number;
  maxDelayMs?: number;
}

export type OnRetry = (attempt: number, error: LLMError, delayMs: number) => void;

const DEFAULTS: Required<RetryOptions> = { maxRetries: 3, baseDelayMs: 1000, maxDelayMs: 30000 };

/** A rate limit clears by itself, so it earns a few more tries than the caller asked for. */
const RATE_LIMIT_MIN_RETRIES = 5;
/** An overloaded server is not pressed harder than this. */
const OVERLOADED_MAX_RETRIES = 3;

const cancelled = () => new LLMError("Request cancelled", "cancelled");

/** How many retries an error of this code gets under `maxRetries` (the tries are one more). */
export function retryLimitFor(code: LLMError["code"], maxRetries: number): number {
  if (code === "rate_limit") return Math.max(maxRetries, RATE_LIMIT_MIN_RETRIES);
  if (code === "overloaded") return Math.min(maxRetries, OVERLOADED_MAX_RETRIES);
  return maxRetries;
}

function retryDelay(error: LLMError, attempt: number, options: Required<RetryOptions>): number {
  // A fixed hint (the server's, or the classifier's) is kept with a little
  // jitter; without one the wait doubles per attempt.
  const delay =
    error.retryAfterMs !== undefined
      ? error.retryAfterMs * (0.9 + Math.random() * 0.2)
      : options.baseDelayMs * 2 ** attempt * (0.5 + Math.random());
  return Math.min(delay, options.maxDelayMs);
}

function wait(ms: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(cancelled());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(cancelled());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/**
 * Runs `operation`, and runs it again after a back-off when it fails with a
 * retryable `LLMError`. Every other failure, and the last one, is passed on;
 * an abort of `signal` ends the call with the "cancelled" error at once.
 */
export async function retryWithBackoff<T>(
  operation: () => Promise<T>,
  options?: RetryOptions,
  signal?: AbortSignal,
  onRetry?: OnRetry,
): Promise<T> {
  const settings: Required<RetryOptions> = {
    maxRetries: options?.maxRetries ?? DEFAULTS.maxRetries,
    baseDelayMs: options?.baseDelayMs ?? DEFAULTS.baseDelayMs,
    maxDelayMs: options?.maxDelayMs ?? DEFAULTS.maxDelayMs,
  };
  for (let attempt = 0; ; attempt += 1) {
    if (signal?.aborted) throw cancelled();
    try {
      return await operation();
    } catch (error) {
      if (!(error instanceof LLMError) || !error.retryable || error.code === "cancelled") throw error;
      // A stop by the user ends as a stop, even when the request died of
      // something that would otherwise be worth another try.
      if (signal?.aborted) throw cancelled();
      if (attempt >= retryLimitFor(error.code, settings.maxRetries)) throw error;
      const delay = retryDelay(error, attempt, settings);
      onRetry?.(attempt + 1, error, delay);
      await wait(delay, signal);
    }
  }
}
