import { afterEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { llmCall } from "../../llm";
import type { Conversation } from "../../conversations/records";
import { parseReviewVerdict, reviewPermission, REVIEWER_SYSTEM_PROMPT } from "./smartReviewer";

vi.mock("../../llm", () => ({ llmCall: vi.fn() }));
const answer = vi.mocked(llmCall);

afterEach(() => {
  vi.useRealTimers();
  answer.mockReset();
});

describe("parseReviewVerdict", () => {
  it.each([
    ['{"risk":"low","reason":"与意图一致"}', { risk: "low", decision: "allow", reason: "与意图一致" }],
    ['{"risk":" Medium ","reason":"可控"}', { risk: "medium", decision: "allow", reason: "可控" }],
    ['{"risk":"高","reason":"需要确认"}', { risk: "high", decision: "escalate", reason: "需要确认" }],
    ['{"risk":"极高"}', { risk: "critical", decision: "deny", reason: "" }],
    ["{“risk”：“critical”，“reason”：“凭证探测”}", { risk: "critical", decision: "deny", reason: "凭证探测" }],
    [
      '<think>{"risk":"critical","reason":"draft"}</think>\n```json\n{"risk":"low","reason":"只是列目录"}\n```',
      { risk: "low", decision: "allow", reason: "只是列目录" },
    ],
    ['先给 {"risk":"low","reason":"a"}，再改为 {"risk":"high","reason":"b"}', { risk: "high", decision: "escalate", reason: "b" }],
    ['{"risk":"high","reason":"b"} {"risk":"whatever"}', { risk: "high", decision: "escalate", reason: "b" }],
    ["这是高风险操作，建议确认", { risk: "high", decision: "escalate", reason: "这是高风险操作，建议确认" }],
    ["Risk: LOW. Fine.", { risk: "low", decision: "allow", reason: "Risk: LOW. Fine." }],
    ["", { risk: "high", decision: "escalate", reason: "审核服务未返回内容，转人工确认" }],
    ["我不确定", { risk: "high", decision: "escalate", reason: "审核结果无法解析，转人工确认" }],
  ])("%j", (text, verdict) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(parseReviewVerdict(text)).toEqual(verdict);
  });
});

describe("reviewPermission", () => {
  const request = { kind: "file-write" as const, detail: "/etc/hosts", staticReason: "", conversationId: "conv-1" };

  it("asks with the last user message as the intent, in at most 200 tokens", async () => {
    const conversation = {
      id: "conv-1",
      messages: [
        { id: "m1", role: "user", content: "旧的请求", timestamp: 1 },
        { id: "m2", role: "assistant", content: "好的", timestamp: 2 },
        {
          id: "m3",
          role: "user",
          content: [
            { type: "text", text: "  把 hosts" },
            { type: "text", text: "里的测试域名删掉  " },
          ],
          timestamp: 3,
        },
      ],
    } as unknown as Conversation;
    useChatStore.setState({ conversations: { "conv-1": conversation } });
    answer.mockResolvedValue({ text: '{"risk":"medium","reason":"符合意图"}', toolCalls: [] });

    await expect(reviewPermission(request)).resolves.toEqual({ risk: "medium", decision: "allow", reason: "符合意图" });
    const call = answer.mock.calls[0]![0];
    expect(call.system).toBe(REVIEWER_SYSTEM_PROMPT);
    expect(call.maxTokens).toBe(200);
    expect(call.messages).toEqual([
      {
        role: "user",
        content: "用户最近意图：把 hosts 里的测试域名删掉\n操作类型：写入文件\n操作内容：/etc/hosts\n静态分析提示：无\n请判断风险并按要求输出 JSON。",
      },
    ]);
  });

  it("escalates when the reviewer does not answer within 15 s", async () => {
    vi.useFakeTimers();
    answer.mockImplementation(() => new Promise(() => undefined));
    const verdict = reviewPermission(request);
    await vi.advanceTimersByTimeAsync(15_000);
    await expect(verdict).resolves.toEqual({ risk: "high", decision: "escalate", reason: "审核未完成，转人工确认" });
  });

  it("escalates when the run is cancelled or the call fails", async () => {
    const parent = new AbortController();
    answer.mockImplementation(() => new Promise(() => undefined));
    const cancelled = reviewPermission(request, parent.signal);
    parent.abort();
    await expect(cancelled).resolves.toMatchObject({ decision: "escalate", reason: "审核未完成，转人工确认" });

    answer.mockRejectedValue(new Error("no model configured"));
    await expect(reviewPermission(request)).resolves.toMatchObject({ decision: "escalate", reason: "审核未完成，转人工确认" });
  });
});
