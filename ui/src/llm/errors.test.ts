import { describe, expect, it } from "vitest";
import { classifyHttpError, LLMError, readServerError, serviceErrorCause } from "./errors";

const json = (value: unknown) => JSON.stringify(value);

describe("classifyHttpError", () => {
  // status, body, code, retryable, retryAfterMs
  it.each([
    ["quota code beats 429", 429, json({ error: { code: "insufficient_quota", message: "You exceeded your quota" } }), "quota_exceeded", false, undefined],
    ["quota named only in the message", 400, json({ message: "balance_not_enough for this call" }), "quota_exceeded", false, undefined],
    ["402 is quota", 402, "Payment Required", "quota_exceeded", false, undefined],
    ["rate-limit code whatever the status", 400, json({ error: { code: "rate_limit_exceeded", message: "slow down" } }), "rate_limit", true, undefined],
    ["rate-limit code in error.type (in-stream form)", undefined, json({ type: "error", error: { type: "rate_limit_error", message: "x" } }), "rate_limit", true, undefined],
    ["auth code", 400, json({ error: { code: "token_expired", message: "expired" } }), "authentication", false, undefined],
    ["unavailable model by code", 400, json({ code: "model_overloaded", message: "busy" }), "model_unavailable", true, 5000],
    ["429 with a hint", 429, json({ error: { message: "Please retry after 20 seconds" } }), "rate_limit", true, 20000],
    ["429 with the hint written retry-after: 7", 429, json({ error: { message: "Retry-After: 7" } }), "rate_limit", true, 7000],
    ["429 without a hint", 429, json({ error: { message: "Too many requests" } }), "rate_limit", true, undefined],
    ["529", 529, json({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } }), "overloaded", true, 5000],
    ["503", 503, "busy", "overloaded", true, 5000],
    ["500", 500, "oops", "server_error", true, 2000],
    ["502", 502, "bad gateway", "server_error", true, 2000],
    ["401", 401, json({ error: { type: "authentication_error", message: "invalid x-api-key" } }), "authentication", false, undefined],
    ["403", 403, "forbidden", "authentication", false, undefined],
    ["404", 404, "no such model", "not_found", false, undefined],
    ["400 prompt too long", 400, json({ error: { message: "prompt is too long: 210000 tokens > 200000 maximum" } }), "context_too_long", false, undefined],
    ["400 context length", 400, json({ error: { message: "This model's maximum context length is 8192 tokens" } }), "context_too_long", false, undefined],
    ["400 bad image", 400, json({ error: { message: "Could not process image" } }), "invalid_request", false, undefined],
    ["504", 504, "gateway timeout", "unknown", false, undefined],
    ["413", 413, "too large", "unknown", false, undefined],
    ["no status, unknown type", undefined, json({ type: "error", error: { type: "overloaded_error", message: "x" } }), "unknown", false, undefined],
  ] as const)("%s", (_name, status, body, code, retryable, retryAfterMs) => {
    const error = classifyHttpError(status, body);
    expect(error).toBeInstanceOf(LLMError);
    expect(error.name).toBe("LLMError");
    expect(error.code).toBe(code);
    expect(error.retryable).toBe(retryable);
    expect(error.retryAfterMs).toBe(retryAfterMs);
    expect(error.statusCode).toBe(status);
  });

  it("reads a body that begins with the status, as client libraries report it", () => {
    const error = classifyHttpError(503, "503 upstream connect error");
    expect(error.message).toBe("upstream connect error");
    expect(error.code).toBe("overloaded");
    const fromJson = classifyHttpError(400, `400 ${json({ error: { message: "prompt is too long" } })}`);
    expect(fromJson.code).toBe("context_too_long");
    expect(fromJson.message).toBe("prompt is too long");
  });

  it("keeps the first 1000 characters of the body", () => {
    const body = "x".repeat(1500);
    const error = classifyHttpError(500, body);
    expect(error.rawBody).toHaveLength(1000);
    expect(error.message).toBe(body);
  });
});

describe("readServerError", () => {
  it.each([
    ["error.message first", json({ error: { message: "inner" }, message: "outer" }), "inner", undefined],
    ["then message", json({ message: "outer", code: "c1" }), "outer", "c1"],
    ["code order: error.code, error.type, code", json({ error: { type: "t", code: "c" }, code: "top" }), json({ error: { type: "t", code: "c" }, code: "top" }), "c"],
    ["a non-JSON text as it is", "plain failure", "plain failure", undefined],
    ["only a status: the whole text", "503 ", "503 ", undefined],
  ])("%s", (_name, body, message, code) => {
    const read = readServerError(body);
    expect(read.message).toBe(message);
    expect(read.code).toBe(code);
  });
});

describe("serviceErrorCause", () => {
  const network = (message: string) => new LLMError(message, "network_error", { retryable: true, retryAfterMs: 2000 });
  const withStatus = (message: string, status: number) => Object.assign(new Error(message), { status });
  it.each([
    // transport texts, as the native HTTP service and the page's fetch word them
    [network("error sending request for url (http://127.0.0.1:9/v1/responses): Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"), "unreachable"],
    [network("error sending request for url (http://nowhere.invalid/v1/messages): Could not resolve host: nowhere.invalid"), "no-network"],
    [network("error sending request for url (https://api.x.com/v1): Failed to connect to api.x.com port 443: Network is unreachable"), "no-network"],
    ["update server: Could not resolve host: updates.example", "no-network"],
    [new TypeError("NetworkError when attempting to fetch resource."), "unreachable"],
    [network("fetch failed"), "unreachable"],
    [network("error sending request for url (http://127.0.0.1:1/x): Operation timed out after 30000 milliseconds"), "unreachable"],
    [network("url not allowed on the configured scope: localhost:8080/v1/responses"), "address-refused"],
    ["url not allowed on the configured scope: ftp://x", "address-refused"],
    [network("连接超时：90 秒未收到服务器响应头"), null],
    // model errors, by their code; a server's words never turn a code into a transport failure
    [new LLMError("Couldn't connect to server", "server_error"), "server-error"],
    [new LLMError("Unauthorized", "authentication", { statusCode: 401 }), "wrong-key"],
    [new LLMError("Not Found", "not_found", { statusCode: 404 }), "not-found"],
    [new LLMError("slow down", "rate_limit", { statusCode: 429 }), "rate-limited"],
    [new LLMError("Overloaded", "overloaded", { statusCode: 529 }), "server-error"],
    [new LLMError("You exceeded your quota", "quota_exceeded", { statusCode: 429 }), null],
    [new LLMError("prompt is too long", "context_too_long", { statusCode: 400 }), null],
    // statuses carried by other errors or named in their text
    [withStatus("Brave Search API error: 401 {}", 401), "wrong-key"],
    ["HTTP 403", "wrong-key"],
    ["HTTP 404", "not-found"],
    ["SearXNG error: 429 Too Many Requests", "rate-limited"],
    ["update server: the server answered status 502", "server-error"],
    ["HTTP 400", null],
    ["something else went wrong", null],
  ])("case %#", (error, cause) => {
    expect(serviceErrorCause(error)).toBe(cause);
  });
});
