// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getRecentLogs } from "../base/logger";
import {
  buildChatCompletionsRequest,
  buildResponsesRequest,
  isOllamaBaseUrl,
  normalizeOpenAIBaseUrl,
  OpenAICompatibleProvider,
  readUsage,
  SCREENSHOT_NOTE,
  toChatMessages,
  toResponsesInput,
  type EndpointMemory,
} from "./openaiCompatible";
import { retryWithBackoff } from "./retry";
import { hello, runChat, startFakeModelServer, type FakeModelServer, type FakeReply } from "./testing/fakeModel";
import type { HistoryMessage, ProviderChatOptions, ProviderStreamEvent } from "./types";


let server: FakeModelServer;
beforeAll(async () => {
  server = await startFakeModelServer();
});
afterAll(() => server.close());
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

/** The addresses found to speak chat-completions only, for one test at a time. */
function endpointMemory(): EndpointMemory & { bases: Set<string> } {
  const bases = new Set<string>();
  return { bases, usesChatCompletions: (base) => bases.has(base), recordChatCompletionsOnly: (base) => void bases.add(base) };
}
let endpoints = endpointMemory();
beforeEach(() => {
  endpoints = endpointMemory();
});

// Generous limits for answers that flow; short ones where a test waits for a watchdog.
const provider = (timeoutMs = 10_000) =>
  new OpenAICompatibleProvider({ headerTimeoutMs: timeoutMs, idleTimeoutMs: timeoutMs, fetch: globalThis.fetch, endpoints });
const options = (extra: Partial<ProviderChatOptions> = {}): ProviderChatOptions => ({
  model: "gpt-test",
  apiKey: "sk-test",
  baseUrl: `${server.url}/v1`,
  maxTokens: 2048,
  ...extra,
});
const script = (...replies: FakeReply[]) => server.setScript({ replies });
const tool = { name: "read_file", description: "Reads a file", inputSchema: { type: "object", properties: { path: { type: "string" } } } };
const withoutUsage = (events: ProviderStreamEvent[]) => events.filter((e) => e.type !== "usage");

describe("base URL and request", () => {
  it.each([
    ["http://127.0.0.1:11434", "http://127.0.0.1:11434/v1", true],
    ["https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4", false],
    ["https://api.example.com/v1///", "https://api.example.com/v1", false],
    ["  ", "https://api.openai.com/v1", false],
    [undefined, "https://api.openai.com/v1", false],
    ["http://ollama.lan:8080", "http://ollama.lan:8080/v1", true],
    ["http://my-ollama.lan:8080", "http://my-ollama.lan:8080/v1", false],
    ["http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1", false],
  ])("%s gives %s (Ollama: %s)", (base, normalized, ollama) => {
    expect(normalizeOpenAIBaseUrl(base)).toBe(normalized);
    expect(isOllamaBaseUrl(normalized)).toBe(ollama);
  });

  it("builds the Responses body from the options", () => {
    const body = buildResponsesRequest(
      hello,
      {
        model: "m",
        apiKey: "",
        maxTokens: 100,
        systemPrompt: "be brief",
        systemPromptSections: [{ name: "x", text: "ignored", cacheable: true }],
        reasoningEffort: "medium",
        thinkingBudget: 500,
        temperature: 0.3,
        topP: 0.8,
        metadata: { userId: "u", trace: "t" },
        tools: [tool],
        toolChoice: { type: "any" },
        stopSequences: ["x"],
        enableThinking: true,
        builtinWebSearch: { type: "parameter", paramName: "enable_search", paramValue: true },
      },
      true,
    );
    expect(body).toEqual({
      model: "m",
      input: [{ role: "user", content: "Hello" }],
      max_output_tokens: 100,
      stream: true,
      instructions: "be brief",
      reasoning: { effort: "medium" },
      temperature: 0.3,
      top_p: 0.8,
      metadata: { userId: "u", trace: "t" },
      tools: [{ type: "function", name: "read_file", description: "Reads a file", parameters: tool.inputSchema }],
      enable_search: true,
    });
    const budget = buildResponsesRequest(hello, { model: "m", apiKey: "", maxTokens: 1, thinkingBudget: 500, builtinWebSearch: { type: "tool", toolSpec: { type: "web_search" } } }, true);
    expect(budget.thinking_budget).toBe(500);
    expect(budget.tools).toEqual([{ type: "web_search" }]);
  });

  it("converts history into Responses input items", () => {
    const png = { type: "base64" as const, media_type: "image/png", data: "PNG" };
    const history: HistoryMessage[] = [
      { id: "u1", role: "user", content: [{ type: "image", source: png }, { type: "document", source: { ...png, media_type: "application/pdf" } }], timestamp: 1 },
      {
        id: "a1",
        role: "assistant",
        content: "Taking a look.",
        thinking: "never sent",
        timestamp: 2,
        toolCalls: [{ name: "computer", input: { action: "screenshot" }, result: "done", resultContent: [{ type: "image", source: png }] }],
      },
      { id: "u2", role: "user", content: [{ type: "text", text: "a" }, { type: "text", text: "b" }], timestamp: 3 },
    ];
    const items = toResponsesInput(history) as Record<string, unknown>[];
    expect(items[0]).toEqual({
      role: "user",
      content: [
        { type: "input_text", text: " " },
        { type: "input_image", image_url: "data:image/png;base64,PNG" },
      ],
    });
    expect(items[1]).toEqual({ role: "assistant", content: [{ type: "output_text", text: "Taking a look." }] });
    expect(items[2]).toMatchObject({ type: "function_call", name: "computer", arguments: '{"action":"screenshot"}' });
    expect(items[3]).toEqual({ type: "function_call_output", call_id: items[2]!.call_id, output: "done" });
    expect(items[4]).toEqual({
      role: "user",
      content: [
        { type: "input_text", text: SCREENSHOT_NOTE },
        { type: "input_image", image_url: "data:image/png;base64,PNG" },
      ],
    });
    expect(items[5]).toEqual({ role: "user", content: "ab" });
    expect(JSON.stringify(items)).not.toContain("never sent");
  });

  it.each([
    [{ input_tokens: 5, output_tokens: 6, input_tokens_details: { cached_tokens: 2 } }, { inputTokens: 5, outputTokens: 6, cacheReadInputTokens: 2 }],
    [{ prompt_tokens: 7, completion_tokens: 8, prompt_tokens_details: { cached_tokens: 3 } }, { inputTokens: 7, outputTokens: 8, cacheReadInputTokens: 3 }],
    [{ prompt_tokens: 7, completion_tokens: 8, prompt_cache_hit_tokens: 4 }, { inputTokens: 7, outputTokens: 8, cacheReadInputTokens: 4 }],
    [{}, { inputTokens: 0, outputTokens: 0 }],
  ])("reads usage %j", (usage, expected) => {
    expect(readUsage(usage)).toEqual(expected);
  });
});

describe.each([["responses"], ["chat"]] as const)("%s stream", (format) => {
  it("streams a text answer", async () => {
    script({ format, turn: { text: ["Hel", "lo, ", "世界"] } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toBeUndefined();
    expect(withoutUsage(run.events)).toEqual([
      { type: "text", text: "Hel" },
      { type: "text", text: "lo, " },
      { type: "text", text: "世界" },
      { type: "done", stopReason: "end_turn" },
    ]);
    const [request] = server.requests;
    expect(request!.path).toBe("/v1/responses");
    expect(request!.headers.authorization).toBe("Bearer sk-test");
    expect(request!.body).toMatchObject({ model: "gpt-test", stream: true, max_output_tokens: 2048 });
  });

  it("streams reasoning as thinking", async () => {
    script({ format, turn: { thinking: ["Weigh ", "options."], text: "Go." } });
    const run = await runChat(provider(), hello, options());
    expect(run.thinking).toBe("Weigh options.");
    expect(run.text).toBe("Go.");
  });

  it("assembles a tool call whose arguments arrive in five pieces", async () => {
    script({ format, turn: { toolCalls: [{ id: "call_9", name: "read_file", arguments: ['{"pa', 'th": "', "docs/", "a.md", '"}'] }] } });
    const run = await runChat(provider(), hello, options({ tools: [tool] }));
    expect(withoutUsage(run.events)).toEqual([
      { type: "tool_use", id: "call_9", name: "read_file", input: { path: "docs/a.md" } },
      { type: "done", stopReason: "tool_use" },
    ]);
  });

  it("reports a truncated answer as max_tokens without the half-written call", async () => {
    script({ format, turn: { text: "Writing", toolCalls: [{ name: "write_file", arguments: ['{"content": "ha'] }], stopReason: "max_tokens" } });
    const run = await runChat(provider(), hello, options({ tools: [tool] }));
    expect(run.events.some((e) => e.type === "tool_use")).toBe(false);
    expect(withoutUsage(run.events).at(-1)).toEqual({ type: "done", stopReason: "max_tokens" });
  });

  it("fails with the idle error when the stream goes silent", async () => {
    script({ format, turn: { text: ["a", "b", "c"] }, stallAfterFrames: 2 });
    const run = await runChat(provider(300), hello, options());
    expect(run.error).toMatchObject({ code: "network_error", retryable: true, message: "连接空闲超时：1 秒未收到任何数据" });
  });

  it("ends as 'cancelled' under the retry routine when the caller aborts mid-stream", async () => {
    script({ format, turn: { text: ["one ", "two ", "three"] }, frameDelayMs: 30 });
    const controller = new AbortController();
    const events: ProviderStreamEvent[] = [];
    const call = retryWithBackoff(
      () =>
        provider().chat(hello, options({ signal: controller.signal }), (event) => {
          events.push(event);
          if (event.type === "text") controller.abort();
        }),
      undefined,
      controller.signal,
    );
    await expect(call).rejects.toMatchObject({ code: "cancelled" });
    expect(events.filter((e) => e.type === "text")).toEqual([{ type: "text", text: "one " }]);
    expect(server.requests).toHaveLength(1);
  });

  it("reads a stream cut at every byte, across UTF-8 sequences and tags", async () => {
    script({
      format,
      turn: { text: ["<think>先想", "一想</think>答案：", '<tool_call>{"name":"read_file","arguments":{"path":"文件.md"}}</tool_call>'] },
      chunkBytes: 1,
      chunkDelayMs: 0,
    });
    const run = await runChat(provider(), hello, options());
    expect(run.thinking).toBe("先想一想");
    expect(run.text).toBe("答案：");
    expect(withoutUsage(run.events).slice(-2)).toEqual([
      { type: "tool_use", id: expect.stringMatching(/^text-tc-/), name: "read_file", input: { path: "文件.md" } },
      { type: "done", stopReason: "tool_use" },
    ]);
  });
});

describe("OpenAI-compatible stream details", () => {
  it("takes the final usage from response.completed", async () => {
    script({ turn: { text: "ok", usage: { input: 30, output: 4, cacheRead: 10 } } });
    const run = await runChat(provider(), hello, options());
    expect(run.events.filter((e) => e.type === "usage")).toEqual([
      { type: "usage", usage: { inputTokens: 30, outputTokens: 4, cacheReadInputTokens: 10 } },
    ]);
  });

  it("passes a call with broken arguments on with a parse error, and logs it", async () => {
    script({ turn: { toolCalls: [{ id: "c7", name: "edit_file", arguments: ['{"path": "a', '.md", oops}'] }] } });
    const run = await runChat(provider(), hello, options({ tools: [tool] }));
    expect(withoutUsage(run.events)).toEqual([
      { type: "tool_use", id: "c7", name: "edit_file", input: { _parse_error: 'Failed to parse tool input: {"path": "a.md", oops}' } },
      { type: "done", stopReason: "tool_use" },
    ]);
    expect(getRecentLogs({ module: "openai-compatible", level: "error" }).at(-1)).toMatchObject({
      message: "tool args JSON parse failed",
      data: { source: "response.completed", tool: "edit_file", argsLength: 22 },
    });
  });

  it("fails a failed Responses stream with a retryable server error", async () => {
    script({ turn: { text: "par", error: { code: "server_error", message: "boom" } } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ code: "server_error", retryable: true, message: "Responses API request failed" });
    expect(run.error!.retryAfterMs).toBeUndefined();
  });

  it("reads data lines without the blank after the colon", async () => {
    const chunk = (content: string, finish: string | null = null) => ({
      dataPrefix: "data:",
      data: { choices: [{ index: 0, delta: { content }, finish_reason: finish }] },
    });
    script({ frames: [chunk("Hi"), chunk(" there", "stop"), { raw: "data:[DONE]\n\n" }] });
    const run = await runChat(provider(), hello, options());
    expect(run.text).toBe("Hi there");
    expect(run.events.at(-1)).toEqual({ type: "done", stopReason: "end_turn" });
  });

  const chunk = (content: string) => ({ data: { choices: [{ index: 0, delta: { content }, finish_reason: null }] } });

  it("finishes a stream that ends after text without saying so: held-back text, text calls, done", async () => {
    script({ frames: [chunk("Sure. "), chunk('<tool_call>{"name":"list_dir","parameters":{}}</tool_call>'), chunk("Bye <")] });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toBeUndefined();
    expect(run.events).toEqual([
      { type: "text", text: "Sure. " },
      { type: "text", text: "Bye " },
      { type: "text", text: "<" },
      { type: "tool_use", id: expect.stringMatching(/^text-tc-/), name: "list_dir", input: {} },
      { type: "done", stopReason: "tool_use" },
    ]);
  });

  it("fails a connection dropped mid-answer with a retryable network error", async () => {
    script({ frames: [chunk("Sure. "), chunk("and then")], closeAfterFrames: 1 });
    const run = await runChat(provider(), hello, options());
    expect(run.text).toBe("Sure. ");
    expect(run.error).toMatchObject({ code: "network_error", retryable: true });
    expect(run.events.some((e) => e.type === "done")).toBe(false);
  });

  it("drops a half-written call on finish_reason length and says so", async () => {
    script({ format: "chat", turn: { toolCalls: [{ name: "write_file", arguments: ['{"a":', '"b'] }], stopReason: "max_tokens" } });
    const run = await runChat(provider(), hello, options({ tools: [tool] }));
    expect(withoutUsage(run.events)).toEqual([{ type: "done", stopReason: "max_tokens" }]);
    expect(getRecentLogs({ module: "openai-compatible", level: "warn" }).at(-1)).toMatchObject({
      message: "finish_reason=length, dropping tool calls for escalation",
      data: { toolCallCount: 1, partials: [{ name: "write_file", argsLength: 7, argsPreview: '{"a":"b' }] },
    });
  });

  it("resends once with the output limit the server names, and reports it before the first event", async () => {
    const limitError = { error: { message: "This model supports at most 8192 output tokens", param: "max_tokens", type: "invalid_request_error" } };
    script({ status: 400, body: limitError }, { turn: { text: "fine" } });
    const order: string[] = [];
    const run = await runChat(
      provider(),
      hello,
      options({ maxTokens: 32768, onMaxTokensLimitDiscovered: (limit) => order.push(`limit ${limit}`) }),
      (event) => order.push(event.type),
    );
    expect(run.error).toBeUndefined();
    expect(order[0]).toBe("limit 8192");
    expect(server.requests.map((r) => r.body.max_output_tokens)).toEqual([32768, 8192]);
    expect(getRecentLogs({ module: "openai-compatible" }).at(-1)).toMatchObject({
      message: "max_tokens too large, retrying with model limit",
      data: { requested: 32768, limit: 8192 },
    });

    // a second refusal is not resent again
    script({ status: 400, body: limitError }, { status: 400, body: limitError });
    const again = await runChat(provider(), hello, options({ maxTokens: 32768, onMaxTokensLimitDiscovered: () => order.push("wrong") }));
    expect(again.error).toMatchObject({ code: "invalid_request", statusCode: 400 });
    expect(server.requests).toHaveLength(2);
    expect(order).not.toContain("wrong");
  });

  it.each([
    [{ status: 429, body: { error: { message: "Rate limited, retry after 3s", code: "rate_limit_exceeded" } } }, "rate_limit", 3000],
    [{ status: 401, body: { error: { message: "Incorrect API key" } } }, "authentication", undefined],
    [{ status: 502, body: "bad gateway" }, "server_error", 2000],
  ])("classifies the error answer %#", async (reply, code, retryAfterMs) => {
    script(reply);
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ code, retryAfterMs });
    expect(server.requests).toHaveLength(1);
  });

  it("times out a server that sends no response headers", async () => {
    script({ hang: true });
    const run = await runChat(provider(300), hello, options());
    expect(run.error).toMatchObject({ code: "network_error", retryAfterMs: 2000, message: "连接超时：1 秒未收到服务器响应头" });
  });

  it("reports a failed send as a retryable network error", async () => {
    const run = await runChat(provider(), hello, options({ baseUrl: "http://127.0.0.1:1/v1" }));
    expect(run.error).toMatchObject({ code: "network_error", retryable: true, retryAfterMs: 2000 });
  });

  it("sends no Authorization header without a key", async () => {
    script({ turn: { text: "ok" } });
    await runChat(provider(), hello, options({ apiKey: "" }));
    expect(server.requests[0]!.headers.authorization).toBeUndefined();
  });
});

describe("servers without a Responses endpoint", () => {
  const chatOnly = (...replies: FakeReply[]) => server.setScript({ chatCompletionsOnly: true, replies });
  const paths = () => server.requests.map((request) => request.path);

  it("asks chat-completions once after a 404, with the same turn, tools and limit, and goes there directly from then on", async () => {
    chatOnly({ turn: { text: "Hello from chat" } }, { turn: { toolCalls: [{ name: "read_file", input: { path: "/a" } }] } });
    const first = await runChat(provider(), hello, options({ systemPrompt: "be brief", tools: [tool], maxTokens: 1234 }));
    expect(first.error).toBeUndefined();
    expect(first.text).toBe("Hello from chat");
    expect(paths()).toEqual(["/v1/responses", "/v1/chat/completions"]);
    expect(server.requests[1]!.body).toMatchObject({
      model: "gpt-test",
      messages: [
        { role: "system", content: "be brief" },
        { role: "user", content: "Hello" },
      ],
      max_tokens: 1234,
      stream: true,
      tools: [{ type: "function", function: { name: "read_file", description: "Reads a file", parameters: tool.inputSchema } }],
    });
    expect(server.requests[1]!.headers.authorization).toBe("Bearer sk-test");
    expect([...endpoints.bases]).toEqual([`${server.url}/v1`]);

    const second = await runChat(provider(), hello, options({ tools: [tool] }));
    expect(withoutUsage(second.events)).toEqual([
      { type: "tool_use", id: "call_fake_1", name: "read_file", input: { path: "/a" } },
      { type: "done", stopReason: "tool_use" },
    ]);
    expect(paths()).toEqual(["/v1/responses", "/v1/chat/completions", "/v1/chat/completions"]);
  });

  it("also falls back on 405, and keeps the output-limit resend on chat-completions", async () => {
    const limitError = { error: { message: "This model supports at most 8192 output tokens", param: "max_tokens" } };
    script({ status: 405, body: "Method Not Allowed" }, { status: 400, body: limitError }, { turn: { text: "ok" } });
    const limits: number[] = [];
    const run = await runChat(provider(), hello, options({ maxTokens: 32768, onMaxTokensLimitDiscovered: (limit) => limits.push(limit) }));
    expect(run.text).toBe("ok");
    expect(paths()).toEqual(["/v1/responses", "/v1/chat/completions", "/v1/chat/completions"]);
    expect(server.requests.slice(1).map((request) => request.body.max_tokens)).toEqual([32768, 8192]);
    expect(limits).toEqual([8192]);
    expect(endpoints.bases.size).toBe(1);
  });

  it("reports the chat-completions answer when that fails too, and remembers nothing", async () => {
    script({ status: 404, body: { error: { message: "Not Found" } } }, { status: 404, body: { error: { message: "The model `gpt-test` does not exist" } } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ code: "not_found", statusCode: 404, message: "The model `gpt-test` does not exist" });
    expect(server.requests).toHaveLength(2);
    expect(endpoints.bases.size).toBe(0);
  });

  it.each([
    [400, "invalid_request"],
    [500, "server_error"],
  ])("does not fall back on %i", async (status, code) => {
    script({ status, body: { error: { message: "no" } } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ code });
    expect(paths()).toEqual(["/v1/responses"]);
  });

  it("converts history into chat-completions messages: tool calls with their results, images as image parts", () => {
    const png = { type: "base64" as const, media_type: "image/png", data: "PNG" };
    const history: HistoryMessage[] = [
      { id: "u1", role: "user", content: [{ type: "text", text: "see" }, { type: "image", source: png }], timestamp: 1 },
      {
        id: "a1",
        role: "assistant",
        content: "",
        thinking: "never sent",
        timestamp: 2,
        toolCalls: [{ name: "computer", input: { action: "screenshot" }, result: "done", resultContent: [{ type: "image", source: png }] }],
      },
      { id: "a2", role: "assistant", content: "Done.", timestamp: 3 },
    ];
    const messages = toChatMessages(history) as Record<string, unknown>[];
    const callId = (messages[1]!.tool_calls as { id: string }[])[0]!.id;
    expect(messages).toEqual([
      { role: "user", content: [{ type: "text", text: "see" }, { type: "image_url", image_url: { url: "data:image/png;base64,PNG" } }] },
      { role: "assistant", content: null, tool_calls: [{ id: callId, type: "function", function: { name: "computer", arguments: '{"action":"screenshot"}' } }] },
      { role: "tool", tool_call_id: callId, content: "done" },
      { role: "user", content: [{ type: "text", text: SCREENSHOT_NOTE }, { type: "image_url", image_url: { url: "data:image/png;base64,PNG" } }] },
      { role: "assistant", content: "Done." },
    ]);
    const body = buildChatCompletionsRequest(history, { model: "m", apiKey: "", maxTokens: 9, reasoningEffort: "low", builtinWebSearch: { type: "parameter", paramName: "enable_search", paramValue: true } }, false);
    expect(body).toMatchObject({ model: "m", max_tokens: 9, stream: false, reasoning_effort: "low", enable_search: true });
    expect(body.stream_options).toBeUndefined();
  });
});

describe("Ollama with tools", () => {
  // The fake's address stands in for an Ollama host: the path names it.
  const ollama = () => options({ baseUrl: `${server.url}/ollama`, tools: [tool] });

  it("asks for a whole answer and reads chat-completions tool calls", async () => {
    script({ format: "chat", turn: { text: "Let me check.", toolCalls: [{ name: "read_file", input: { path: "a" } }, { id: "", name: "list_dir", input: {} }] } });
    const run = await runChat(provider(), hello, ollama());
    expect(server.requests[0]!.path).toBe("/ollama/v1/responses");
    expect(server.requests[0]!.body.stream).toBe(false);
    expect(run.events).toEqual([
      { type: "text", text: "Let me check." },
      { type: "usage", usage: { inputTokens: 10, outputTokens: 5 } },
      { type: "tool_use", id: "call_fake_1", name: "read_file", input: { path: "a" } },
      { type: "tool_use", id: expect.stringMatching(/^ollama-/), name: "list_dir", input: {} },
      { type: "done", stopReason: "tool_use" },
    ]);
  });

  it("finds calls written into the text of a whole answer", async () => {
    script({
      format: "chat",
      turn: { text: 'A <tool_call>{"name":"a","arguments":"{\\"x\\":1}"}</tool_call> B <|FunctionCallBegin|>[{"name":"b","parameters":{"y":2}}]<|FunctionCallEnd|>' },
    });
    const run = await runChat(provider(), hello, ollama());
    expect(run.events.filter((e) => e.type === "tool_use")).toEqual([
      { type: "tool_use", id: expect.stringMatching(/^text-tc-/), name: "a", input: { x: 1 } },
      { type: "tool_use", id: expect.stringMatching(/^doubao-tc-/), name: "b", input: { y: 2 } },
    ]);
    expect(run.text).toContain("<tool_call>");
    expect(run.events.at(-1)).toEqual({ type: "done", stopReason: "tool_use" });
  });

  it("reads a whole answer in the Responses form", async () => {
    script({ format: "responses", turn: { thinking: "hm", text: "Done", toolCalls: [{ id: "c1", name: "read_file", arguments: "{bad" }] } });
    const run = await runChat(provider(), hello, ollama());
    expect(withoutUsage(run.events)).toEqual([
      { type: "thinking", thinking: "hm" },
      { type: "text", text: "Done" },
      { type: "tool_use", id: "c1", name: "read_file", input: { _parse_error: "Failed to parse tool input: {bad" } },
      { type: "done", stopReason: "tool_use" },
    ]);
  });

  it("still streams when no tools are offered", async () => {
    script({ turn: { text: "hi" } });
    await runChat(provider(), hello, options({ baseUrl: `${server.url}/ollama` }));
    expect(server.requests[0]!.body.stream).toBe(true);
  });
});
