// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AnthropicProvider, buildAnthropicRequest, toAnthropicMessages } from "./anthropic";
import { hello, runChat, startFakeModelServer, type FakeModelServer, type FakeReply } from "./testing/fakeModel";
import type { HistoryMessage, ProviderChatOptions } from "./types";


let server: FakeModelServer;
beforeAll(async () => {
  server = await startFakeModelServer();
});
afterAll(() => server.close());

// Generous limits for answers that flow; a short one where a test waits for the watchdog.
const provider = (idleTimeoutMs = 10_000) => new AnthropicProvider({ idleTimeoutMs, fetch: globalThis.fetch });
const options = (extra: Partial<ProviderChatOptions> = {}): ProviderChatOptions => ({
  model: "claude-test",
  apiKey: "sk-test",
  baseUrl: server.url,
  maxTokens: 1024,
  ...extra,
});
const script = (...replies: FakeReply[]) => server.setScript({ replies });

describe("Anthropic request", () => {
  const tool = (name: string) => ({ name, description: `${name} tool`, inputSchema: { type: "object", properties: {} } });
  const search = { type: "web_search_20250305", name: "web_search", max_uses: 5 };

  it("sends one streaming request to the server root's Messages path with the cache marks in place", async () => {
    script({ turn: { text: "ok" } });
    await runChat(
      provider(),
      hello,
      options({
        systemPromptSections: [
          { name: "a", text: "A", cacheable: true },
          { name: "b", text: "B", cacheable: true },
          { name: "c", text: "C", cacheable: false },
        ],
        tools: [tool("t1"), tool("t2")],
        builtinWebSearch: { type: "tool", toolSpec: search },
        toolChoice: { type: "tool", name: "t1" },
        topP: 0.9,
        stopSequences: ["END"],
        metadata: { userId: "u-1" },
      }),
    );
    expect(server.requests).toHaveLength(1);
    const [request] = server.requests;
    expect(request!.path).toBe("/v1/messages");
    expect(request!.headers["anthropic-dangerous-direct-browser-access"]).toBe("true");
    expect(request!.body).toEqual({
      model: "claude-test",
      max_tokens: 1024,
      stream: true,
      messages: [{ role: "user", content: [{ type: "text", text: "Hello" }] }],
      system: [
        { type: "text", text: "A" },
        { type: "text", text: "B", cache_control: { type: "ephemeral" } },
        { type: "text", text: "C" },
      ],
      tools: [
        { name: "t1", description: "t1 tool", input_schema: { type: "object", properties: {} } },
        { name: "t2", description: "t2 tool", input_schema: { type: "object", properties: {} }, cache_control: { type: "ephemeral" } },
        search,
      ],
      tool_choice: { type: "tool", name: "t1" },
      top_p: 0.9,
      stop_sequences: ["END"],
      metadata: { user_id: "u-1" },
    });
  });

  it.each([
    ["no cacheable section: no mark", { systemPromptSections: [{ name: "a", text: "A", cacheable: false }] }, { system: [{ type: "text", text: "A" }] }],
    ["a plain system prompt is marked", { systemPrompt: "S" }, { system: [{ type: "text", text: "S", cache_control: { type: "ephemeral" } }] }],
    ["an empty system prompt sends none", { systemPrompt: "" }, { system: undefined }],
    ["a search tool alone, and no tool choice", { builtinWebSearch: { type: "tool" as const, toolSpec: search }, toolChoice: { type: "any" as const } }, { tools: [search], tool_choice: undefined }],
    ["the parameter form of search is ignored", { builtinWebSearch: { type: "parameter" as const, paramName: "enable_search", paramValue: true } }, { tools: undefined, enable_search: undefined }],
    ["thinking forces temperature 1 and a default budget", { enableThinking: true, temperature: 0.2 }, { temperature: 1, thinking: { type: "enabled", budget_tokens: 10000 } }],
    ["temperature passes without thinking", { temperature: 0.2 }, { temperature: 0.2, thinking: undefined }],
    ["an empty stop list is not sent", { stopSequences: [] }, { stop_sequences: undefined }],
  ])("%s", (_name, extra, expected) => {
    const body = buildAnthropicRequest(hello, { model: "m", apiKey: "", maxTokens: 10, ...extra });
    for (const [key, value] of Object.entries(expected)) expect(body[key]).toEqual(value);
  });

  it("turns tool calls into a tool_use message and a tool_result message", () => {
    const history: HistoryMessage[] = [
      hello[0]!,
      {
        id: "a1",
        role: "assistant",
        content: "Looking.",
        thinking: "plan",
        thinkingSignature: "sig-1",
        timestamp: 2,
        toolCalls: [
          { name: "computer", input: { action: "screenshot" }, result: "shot", resultContent: [{ type: "image", source: { type: "base64", media_type: "image/png", data: "PNG" } }] },
          { name: "run", input: { cmd: "false" }, result: "Error: exit 1", isError: true },
        ],
      },
      { id: "a2", role: "assistant", content: "Final.", thinking: "not sent", thinkingSignature: "sig-2", timestamp: 3 },
    ];
    const messages = toAnthropicMessages(history) as { role: string; content: unknown }[];
    expect(messages.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    const calls = messages[1]!.content as { type: string; id?: string }[];
    expect(calls.map((b) => b.type)).toEqual(["thinking", "text", "tool_use", "tool_use"]);
    expect(calls[0]).toEqual({ type: "thinking", thinking: "plan", signature: "sig-1" });
    expect(messages[2]!.content).toEqual([
      {
        type: "tool_result",
        tool_use_id: calls[2]!.id,
        content: [
          { type: "text", text: "shot" },
          { type: "image", source: { type: "base64", media_type: "image/png", data: "PNG" } },
        ],
      },
      { type: "tool_result", tool_use_id: calls[3]!.id, content: "Error: exit 1", is_error: true },
    ]);
    expect(messages[3]).toEqual({ role: "assistant", content: "Final." });
  });

  it("leaves out thinking that has no signature", () => {
    const history: HistoryMessage[] = [
      { id: "a", role: "assistant", content: "", thinking: "plan", timestamp: 1, toolCalls: [{ name: "x", input: {}, result: "r" }] },
    ];
    const [message] = toAnthropicMessages(history) as { content: { type: string }[] }[];
    expect(message!.content.map((b) => b.type)).toEqual(["tool_use"]);
  });
});

describe("Anthropic stream", () => {
  beforeEach(() => server.setScript({ replies: [] }));

  it("streams a text answer with its usage", async () => {
    script({ turn: { text: ["Hel", "lo ", "世界"], usage: { input: 12, output: 7, cacheRead: 3 } } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toBeUndefined();
    expect(run.events).toEqual([
      { type: "usage", usage: { inputTokens: 12, outputTokens: 1, cacheReadInputTokens: 3 } },
      { type: "text", text: "Hel" },
      { type: "text", text: "lo " },
      { type: "text", text: "世界" },
      { type: "done", stopReason: "end_turn", usage: { inputTokens: 0, outputTokens: 7 } },
    ]);
  });

  it("gives a thinking block once, whole, with its signature", async () => {
    script({ turn: { thinking: ["Let me ", "think."], signature: "sig-xyz", text: "Answer" } });
    const run = await runChat(provider(), hello, options({ enableThinking: true }));
    expect(run.events.filter((e) => e.type === "thinking")).toEqual([
      { type: "thinking", thinking: "Let me think.", signature: "sig-xyz" },
    ]);
    expect(run.text).toBe("Answer");
  });

  it("gives no thinking event for a thinking block without text", async () => {
    script({ turn: { thinking: [], text: "A" } });
    const run = await runChat(provider(), hello, options());
    expect(run.events.some((e) => e.type === "thinking")).toBe(false);
  });

  it("assembles a tool call whose arguments arrive in five pieces", async () => {
    script({
      turn: { text: "Reading.", toolCalls: [{ id: "toolu_1", name: "read_file", arguments: ['{"pa', 'th": "', "docs/", "a.md", '"}'] }] },
    });
    const run = await runChat(provider(), hello, options());
    expect(run.events.slice(-2)).toEqual([
      { type: "tool_use", id: "toolu_1", name: "read_file", input: { path: "docs/a.md" } },
      { type: "done", stopReason: "tool_use", usage: { inputTokens: 0, outputTokens: 5 } },
    ]);
  });

  it("reports a truncated answer: the cut-off call with a parse error, then max_tokens", async () => {
    script({ turn: { toolCalls: [{ name: "write_file", arguments: ['{"content": "half'] }], stopReason: "max_tokens" } });
    const run = await runChat(provider(), hello, options());
    expect(run.events.slice(-2)).toEqual([
      { type: "tool_use", id: "toolu_fake_1", name: "write_file", input: { _parse_error: 'Failed to parse tool input: {"content": "half' } },
      expect.objectContaining({ type: "done", stopReason: "max_tokens" }),
    ]);
  });

  it("reads a stream cut at every third byte", async () => {
    script({ turn: { text: ["你好，", "世界"] }, chunkBytes: 3, chunkDelayMs: 0 });
    const run = await runChat(provider(), hello, options());
    expect(run.text).toBe("你好，世界");
    expect(run.events.at(-1)).toMatchObject({ type: "done", stopReason: "end_turn" });
  });

  it.each([
    ["rate_limit_error", "rate_limit", true],
    ["overloaded_error", "unknown", false],
  ])("maps an in-stream %s error by its type", async (type, code, retryable) => {
    script({ turn: { text: "partial", error: { type, message: "stream failed" } } });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ name: "LLMError", code, retryable, message: "stream failed" });
    expect(run.events.some((e) => e.type === "done")).toBe(false);
  });

  it.each([
    ["a stream that goes silent", { turn: { text: ["a", "b"] }, stallAfterFrames: 4 }],
    ["a server that never answers", { hang: true }],
  ])("fails with the idle error on %s", async (_name, reply) => {
    script(reply);
    const run = await runChat(provider(300), hello, options());
    expect(run.error).toMatchObject({ code: "network_error", retryable: true, message: "连接空闲超时：1 秒未收到任何数据" });
    expect(run.error!.retryAfterMs).toBeUndefined();
  });

  it("does not time out a stream that keeps coming, however long it runs in all", async () => {
    // Pieces far closer together than the time-out (a busy machine stays well inside it), longer in all.
    const pieces = [..."abcdefghijklmnopqrstuvwx"];
    script({ turn: { text: pieces }, frameDelayMs: 60 });
    const run = await runChat(provider(1000), hello, options());
    expect(run.error).toBeUndefined();
    expect(run.text).toBe(pieces.join(""));
  });

  it("ends with done 'cancelled' and no error when the caller aborts mid-stream", async () => {
    script({ turn: { text: ["one ", "two ", "three"] }, frameDelayMs: 30 });
    const controller = new AbortController();
    const run = await runChat(provider(), hello, options({ signal: controller.signal }), (event) => {
      if (event.type === "text") controller.abort();
    });
    expect(run.error).toBeUndefined();
    expect(run.text).toBe("one ");
    expect(run.events.at(-1)).toEqual({ type: "done", stopReason: "cancelled" });
  });

  it("maps error answers after the library's own retries", async () => {
    const overloaded = {
      status: 529,
      headers: { "retry-after-ms": "1" },
      body: { type: "error", error: { type: "overloaded_error", message: "Overloaded" } },
    };
    script(overloaded, overloaded, overloaded);
    const busy = await runChat(provider(), hello, options());
    expect(busy.error).toMatchObject({ code: "overloaded", retryAfterMs: 5000, statusCode: 529, message: "Overloaded" });
    expect(server.requests).toHaveLength(3);

    script({ status: 401, body: { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } } });
    const denied = await runChat(provider(), hello, options());
    expect(denied.error).toMatchObject({ code: "authentication", statusCode: 401, message: "invalid x-api-key" });
    expect(denied.error!.rawBody).toContain("authentication_error");
    expect(server.requests).toHaveLength(1);
  });

  it("reads a non-JSON error answer as its text", async () => {
    script({ status: 400, body: "prompt is too long for this model" });
    const run = await runChat(provider(), hello, options());
    expect(run.error).toMatchObject({ code: "context_too_long", message: "prompt is too long for this model" });
  });
});
