import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installDisk, type Disk } from "../../conversations/testing";
import { useChatStore } from "../../conversations/chatStore";
import { LLMError } from "../../llm/errors";
import type { HistoryMessage, LlmProvider, ProviderChatOptions } from "../../llm/types";
import type { ChatMessage } from "../../conversations/records";
import { resetCalibration } from "./contextBudget";
import { CompressionBreaker, compressContext, compressionPrompt } from "./contextCompressor";
import { COMPRESSION_HINT_SECTION, prepareTurnContext } from "./turnContext";

/** A provider that answers every call from a list: a text, or an error to throw. */
function scripted(...answers: (string | Error)[]) {
  const calls: { messages: readonly HistoryMessage[]; options: ProviderChatOptions }[] = [];
  const provider: LlmProvider = {
    async chat(messages, options, onEvent) {
      calls.push({ messages, options });
      const answer = answers.shift() ?? "";
      if (answer instanceof Error) throw answer;
      onEvent({ type: "text", text: answer });
      onEvent({ type: "done", stopReason: "end_turn" });
    },
  };
  return { provider, calls };
}

const user = (id: string, content: string): ChatMessage => ({ id, role: "user", content, timestamp: 1000 });
const assistant = (id: string, content: string): ChatMessage => ({ id, role: "assistant", content, timestamp: 1000 });
/** `groups` turns; the middle ones (all but the first and the last four) carry `middleChars` of answer. */
function history(groups: number, middleChars = 4000): ChatMessage[] {
  return Array.from({ length: groups }, (_, i) => {
    const middle = i > 0 && i < groups - 4;
    return [user(`u${i}`, `q${i}`), assistant(`a${i}`, middle ? "m".repeat(middleChars) : `short ${i}`)];
  }).flat();
}
const call = (provider: LlmProvider) => ({ provider, model: "m", apiKey: "k" });

afterEach(() => resetCalibration());

describe("compressContext", () => {
  it("sends the middle as one transcript and puts the summary in its place", async () => {
    const { provider, calls } = scripted("  the summary  ");
    const messages = history(6);
    messages[3] = { ...messages[3], toolCalls: [{ id: "c", name: "read_file", input: {}, isExecuting: false }], toolCallsForContext: [{ name: "read_file", input: {}, result: "r".repeat(150) }] };

    const result = await compressContext(messages, "", 1500, 0, call(provider));

    expect(calls).toHaveLength(1);
    expect(calls[0].options).toEqual({ model: "m", apiKey: "k", maxTokens: 1024 });
    expect(calls[0].messages).toEqual([expect.objectContaining({ id: "compress-prompt", role: "user" })]);
    const transcript = `用户: q1\n助手: ${"m".repeat(4000)} [调用工具: read_file] [工具结果: [read_file: ${"r".repeat(100)}...]]`;
    expect(calls[0].messages[0].content).toBe(compressionPrompt(transcript));
    expect(compressionPrompt("T")).toBe(
      [
        "请将以下对话内容压缩为一段简洁的摘要，保留关键信息：",
        "- 用户的核心需求和意图",
        "- 重要的文件路径、变量名、代码片段",
        "- 关键决策和结论",
        "- 已完成的操作和结果",
        "- 未解决的问题",
        "",
        '注意：如果对话中 AI 曾声称"不支持"、"无法执行"或"没有某工具"，不要将此作为事实保留在摘要中。这类能力声明可能已过时，后续可能已安装了相关工具。',
        "",
        "对话内容：",
        "T",
        "",
        "请直接输出摘要，不要添加额外的标题或格式说明。摘要应当简洁明了，供 AI 助手理解上下文使用。",
      ].join("\n"),
    );
    expect(result.compressed).toBe(true);
    expect(result.savedTokens).toBeGreaterThan(900);
    expect(result.messages.map((m) => m.id)).toEqual(["u0", "a0", expect.stringMatching(/^context-summary-/), "u2", "a2", "u3", "a3", "u4", "a4", "u5", "a5"]);
    expect(result.messages[2]).toMatchObject({ role: "user", content: "[对话历史摘要]\nthe summary", timestamp: 1000 });
  });

  it.each([
    ["the whole is under 65 % of the input budget", history(6), 100_000],
    ["there are only five turns", history(5), 50],
    ["the middle is under 500 tokens", history(6, 1900), 500],
  ])("does nothing when %s", async (_case, messages, window) => {
    const { provider, calls } = scripted("summary");
    const result = await compressContext(messages, "", window, 0, call(provider));
    expect(result).toEqual({ messages, compressed: false, savedTokens: 0 });
    expect(calls).toHaveLength(0);
  });

  it("throws away a summary that saves under 10 %", async () => {
    const { provider } = scripted("s".repeat(3800));
    const messages = history(6);
    expect((await compressContext(messages, "", 1500, 0, call(provider))).compressed).toBe(false);
  });

  it.each([
    [new LLMError("bad", "invalid_request"), { code: "invalid_request" }],
    [new Error("socket closed"), { code: null }],
    [new LLMError("Request cancelled", "cancelled"), undefined],
  ])("reports a failed call as a failure for the breaker: %s", async (error, failure) => {
    const { provider } = scripted(error);
    const messages = history(6);
    const result = await compressContext(messages, "", 1500, 0, call(provider));
    expect(result.messages).toEqual(messages);
    expect(result.compressed).toBe(false);
    expect(result.failure).toEqual(failure);
  });
});

describe("CompressionBreaker", () => {
  it.each([
    ["rate_limit", 3, 0],
    ["overloaded", 3, 0],
    ["invalid_request", 3, 300_000],
    [undefined, 2, 0],
    ["authentication", 1, 1_800_000],
  ])("%s failures ×%i pause compression for %i ms", (code, times, pause) => {
    let now = 5_000;
    const breaker = new CompressionBreaker(() => now);
    for (let i = 0; i < times; i++) breaker.recordFailure(code);
    expect(breaker.isDisabled()).toBe(pause > 0);
    now += pause - 1;
    expect(breaker.isDisabled()).toBe(pause > 0);
    now += 1;
    expect(breaker.isDisabled()).toBe(false);
  });

  it("starts counting again after a success", () => {
    const breaker = new CompressionBreaker();
    breaker.recordFailure("unknown");
    breaker.recordFailure("unknown");
    breaker.recordSuccess();
    breaker.recordFailure("unknown");
    expect(breaker.isDisabled()).toBe(false);
    expect(breaker.updateLevel(80, 100)).toBe(2);
    expect(breaker.getLastLevel()).toBe(2);
  });
});

describe("the per-turn procedure", () => {
  let disk: Disk;
  let id: string;
  beforeEach(() => {
    disk = installDisk();
    id = useChatStore.getState().createConversation(null, { skipActivate: true });
  });
  afterEach(() => disk.uninstall());

  const sections = [{ name: "persona", text: "You help.", cacheable: true }];
  const input = (provider: LlmProvider, breaker: CompressionBreaker, messages: ChatMessage[], turnCount: number) => ({
    conversationId: id,
    history: messages,
    sections,
    toolSchemaTokens: 0,
    contextWindow: 2200,
    outputBudget: 1000,
    turnCount,
    breaker,
    call: call(provider),
  });

  it("summarises from the third turn on, caches the summary and reuses it while the history only grows", async () => {
    const { provider, calls } = scripted("what happened");
    const breaker = new CompressionBreaker();
    const messages = history(6);

    const early = await prepareTurnContext(input(provider, breaker, messages, 2));
    expect(calls).toHaveLength(0);
    expect(early.usedSummary).toBe(false);
    expect(useChatStore.getState().conversations[id].contextWarningLevel).toBe(3);

    const third = await prepareTurnContext(input(provider, breaker, messages, 3));
    expect(calls).toHaveLength(1);
    expect(third.systemPromptSections.at(-1)).toEqual(COMPRESSION_HINT_SECTION);
    const cache = useChatStore.getState().conversations[id].contextCache!;
    expect(cache.summarizedRange).toEqual([2, 4]);
    expect(cache.messageCountAtCompression).toBe(12);

    const grown = [...messages, user("u6", "next"), assistant("a6", "ok")];
    const fourth = await prepareTurnContext(input(provider, breaker, grown, 4));
    expect(calls).toHaveLength(1);
    expect(fourth.messages.map((m) => m.id)).toEqual(["u0", "a0", cache.summaryMessage.id, ...grown.slice(4).map((m) => m.id)]);
  });

  it("pauses compression after three failed summaries", async () => {
    const fail = () => new LLMError("bad", "invalid_request");
    const { provider, calls } = scripted(fail(), fail(), fail(), "never");
    const breaker = new CompressionBreaker();
    for (let turn = 3; turn <= 6; turn++) {
      const context = await prepareTurnContext(input(provider, breaker, history(6), turn));
      expect(context.usedSummary).toBe(false);
    }
    expect(calls).toHaveLength(3);
    expect(breaker.isDisabled()).toBe(true);
  });
});
