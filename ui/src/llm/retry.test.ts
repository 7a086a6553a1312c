import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LLMError, type LLMErrorCode } from "./errors";
import { retryWithBackoff, type RetryOptions } from "./retry";

const retryable = (code: LLMErrorCode, retryAfterMs?: number) =>
  new LLMError(code, code, { retryable: true, ...(retryAfterMs !== undefined && { retryAfterMs }) });

/** Runs `retryWithBackoff` over an operation that always fails with `error`; gives the runs and the delays. */
async function failAlways(error: unknown, options?: RetryOptions) {
  let runs = 0;
  const delays: number[] = [];
  const call = retryWithBackoff(
    () => {
      runs += 1;
      return Promise.reject(error);
    },
    options,
    undefined,
    (_attempt, _error, delay) => delays.push(delay),
  );
  const settled = call.then(
    () => undefined,
    (reason: unknown) => reason,
  );
  await vi.runAllTimersAsync();
  return { runs, delays, failure: await settled };
}

describe("retryWithBackoff", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.5); // jitter factor exactly 1
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // error, options, runs in all
  it.each([
    ["server error under the defaults", retryable("server_error", 2000), undefined, 4],
    ["network error without a hint", retryable("network_error"), undefined, 4],
    ["rate limit under maxRetries 2", retryable("rate_limit"), { maxRetries: 2 }, 6],
    ["rate limit under maxRetries 8", retryable("rate_limit"), { maxRetries: 8 }, 9],
    ["overloaded under maxRetries 5", retryable("overloaded", 5000), { maxRetries: 5 }, 4],
    ["overloaded under maxRetries 1", retryable("overloaded", 5000), { maxRetries: 1 }, 2],
    ["a non-retryable LLMError", new LLMError("bad key", "authentication"), undefined, 1],
    ["a plain error", new Error("boom"), undefined, 1],
    ["a retryable-flagged cancellation", new LLMError("stop", "cancelled", { retryable: true }), undefined, 1],
  ] as const)("%s runs %i times and passes the last error on", async (_name, error, options, expected) => {
    const { runs, failure } = await failAlways(error, options);
    expect(runs).toBe(expected);
    expect(failure).toBe(error);
  });

  it("backs off exponentially without a hint and keeps a fixed hint without growth", async () => {
    expect((await failAlways(retryable("rate_limit"))).delays).toEqual([1000, 2000, 4000, 8000, 16000]);
    expect((await failAlways(retryable("server_error", 2000))).delays).toEqual([2000, 2000, 2000]);
  });

  it("caps every delay at maxDelayMs", async () => {
    expect((await failAlways(retryable("rate_limit", 60000))).delays[0]).toBe(30000);
    expect((await failAlways(retryable("rate_limit"), { maxDelayMs: 3000 })).delays).toEqual([1000, 2000, 3000, 3000, 3000]);
  });

  it.each([
    [0, 18000],
    [0.999999, 22000],
  ])("jitters a server hint by ±10%% (random %f)", async (random, expected) => {
    vi.mocked(Math.random).mockReturnValue(random);
    const { delays } = await failAlways(retryable("rate_limit", 20000));
    expect(delays[0]).toBeCloseTo(expected, 0);
  });

  it("returns the result of a later success and numbers the attempts from 1", async () => {
    const attempts: number[] = [];
    let runs = 0;
    const call = retryWithBackoff(
      async () => {
        runs += 1;
        if (runs < 3) throw retryable("network_error");
        return "answer";
      },
      undefined,
      undefined,
      (attempt) => attempts.push(attempt),
    );
    await vi.runAllTimersAsync();
    await expect(call).resolves.toBe("answer");
    expect(attempts).toEqual([1, 2]);
  });

  it("ends a wait at once with 'cancelled' when the signal is aborted", async () => {
    const controller = new AbortController();
    let runs = 0;
    const call = retryWithBackoff(
      () => {
        runs += 1;
        return Promise.reject(retryable("overloaded", 5000));
      },
      undefined,
      controller.signal,
    );
    const outcome = call.catch((reason: unknown) => reason);
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    const failure = (await outcome) as LLMError;
    expect(failure.code).toBe("cancelled");
    expect(failure.message).toBe("Request cancelled");
    expect(runs).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("reports a stop as 'cancelled', not as the retryable error it caused, and does not call onRetry", async () => {
    const controller = new AbortController();
    const onRetry = vi.fn();
    const call = retryWithBackoff(
      () => {
        controller.abort(); // the user stops while the request is failing
        return Promise.reject(retryable("network_error"));
      },
      undefined,
      controller.signal,
      onRetry,
    );
    await expect(call).rejects.toMatchObject({ code: "cancelled", message: "Request cancelled" });
    expect(onRetry).not.toHaveBeenCalled();
  });

  it("does not start when the signal is already aborted", async () => {
    const operation = vi.fn(() => Promise.resolve(1));
    const controller = new AbortController();
    controller.abort();
    await expect(retryWithBackoff(operation, undefined, controller.signal)).rejects.toMatchObject({ code: "cancelled" });
    expect(operation).not.toHaveBeenCalled();
  });
});
