// Turning a run's conversation into a message and delivering it: webhooks
// and channel APIs reached over loopback on the recording IM server.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage } from "../../conversations/records";
import { imTokenCache, useIMChannelStore } from "../../channels";
import { startChannelHarness, type ChannelHarness } from "../../channels/testing";
import { inTimeZone } from "../testing";
import { NO_RESULT, TriggerOutputSender, outputTargets, type TriggerOutputContext } from "./output";
import type { TriggerOutputConfig } from "./types";

inTimeZone();

let h: ChannelHarness;
const sender = new TriggerOutputSender();
const message = { content: "结果", title: "告警", color: "info" as const, footer: "Tarvolen AI · 2025/3/15 09:05:07" };

function conversation(messages: Pick<ChatMessage, "role" | "content">[]): string {
  const chat = useChatStore.getState();
  const id = chat.createConversation(null, { skipActivate: true });
  for (const [i, m] of messages.entries()) chat.addMessage(id, { id: `m${i}`, timestamp: i, ...m } as ChatMessage);
  return id;
}

const context = (fields: Partial<TriggerOutputContext> = {}): TriggerOutputContext => ({ triggerName: "Daily", aiResponse: "", timestamp: "2025/3/15 09:05:07", ...fields });

beforeEach(async () => {
  h = await startChannelHarness();
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null });
});
afterEach(async () => {
  await h.dispose();
});

describe("the message", () => {
  it.each<[string, TriggerOutputConfig["extractMode"], string | undefined, string]>([
    ["last reply", "last_message", undefined, "second\npart"],
    ["the whole conversation", "full", undefined, "**事件**: event text\n\n**塔沃AI**: first\n\n**塔沃AI**: second\npart"],
    ["a template", "custom_template", "$TRIGGER_NAME: $AI_RESPONSE", "Daily: second\npart"],
    ["a template left empty", "custom_template", "", "second\npart"],
  ])("%s", (_name, extractMode, customTemplate, content) => {
    const id = conversation([
      { role: "user", content: "event text" },
      { role: "assistant", content: "first" },
      { role: "assistant", content: [{ type: "text", text: "second" }, { type: "text", text: "part" }] },
    ]);
    const ctx = context();
    const built = sender.buildMessage(id, { extractMode, ...(customTemplate !== undefined && { customTemplate }) }, ctx);
    expect(built).toEqual({ content, title: "Daily", color: "info", footer: "Tarvolen AI · 2025/3/15 09:05:07" });
    expect(ctx.aiResponse).toBe(extractMode === "full" ? content : "second\npart");
  });

  it("says so when nothing was answered", () => {
    expect(sender.extractAIResponse(conversation([{ role: "user", content: "x" }]), "last_message")).toBe(NO_RESULT);
  });

  it("fills template variables in order, each value as written", () => {
    const ctx = context({ aiResponse: "at $TIMESTAMP cost $& and $1", eventSummary: "disk", runTime: "3s", eventData: '{"a":1}' });
    expect(sender.replaceVariables("$TRIGGER_NAME|$EVENT_SUMMARY|$AI_RESPONSE|$RUN_TIME|$EVENT_DATA|$UNKNOWN", ctx)).toBe(
      'Daily|disk|at 2025/3/15 09:05:07 cost $& and $1|3s|{"a":1}|$UNKNOWN',
    );
  });

  it("takes chat ids first, then user ids, without blanks", () => {
    expect(outputTargets(" a, ,b ", "u1,")).toEqual([
      { id: "a", type: "chat_id" },
      { id: "b", type: "chat_id" },
      { id: "u1", type: "open_id" },
    ]);
  });
});

describe("webhooks", () => {
  it("posts through the platform's adapter with the custom headers", async () => {
    const result = await sender.send(
      { enabled: true, target: "webhook", platform: "custom", webhookUrl: `${h.server.url}/hook`, customHeaders: { Authorization: "Bearer k" }, extractMode: "last_message" },
      message,
    );
    expect(result).toEqual({ success: true });
    const [request] = h.to("/hook");
    expect(request!.headers.authorization).toBe("Bearer k");
    expect(JSON.parse(request!.body)).toMatchObject({ title: "告警", content: "结果", footer: message.footer });
  });

  it.each<[string, Partial<TriggerOutputConfig>, string]>([
    ["no address", { platform: "custom" }, "Missing platform or webhookUrl"],
    ["no platform", { webhookUrl: "http://127.0.0.1:1/x" }, "Missing platform or webhookUrl"],
    ["an unknown platform", { platform: "pager", webhookUrl: "http://127.0.0.1:1/x" }, "Unknown platform: pager"],
  ])("refuses %s", async (_name, fields, error) => {
    expect(await sender.send({ enabled: true, target: "webhook", extractMode: "full", ...fields }, message)).toEqual({ success: false, error });
  });

  it("reports a refusing webhook as a failed send", async () => {
    h.server.script("POST", "/hook", { status: 500, body: "down" }, { status: 500, body: "down" }, { status: 500, body: "down" });
    const result = await sender.send({ enabled: true, target: "webhook", platform: "custom", webhookUrl: `${h.server.url}/hook`, extractMode: "full" }, message);
    expect(result.success).toBe(false);
    expect(result.error).toContain("HTTP 500");
  });

  it("sends the fixed test message", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 2, 15, 9, 5, 7));
    try {
      expect(await sender.testSend("dingtalk", `${h.server.url}/robot`)).toEqual({ success: true });
      expect(await sender.testSend("pager", `${h.server.url}/robot`)).toEqual({ success: false, error: "Unknown platform: pager" });
    } finally {
      vi.useRealTimers();
    }
    expect(JSON.parse(h.to("/robot")[0]!.body)).toEqual({
      msgtype: "markdown",
      markdown: { title: "测试消息", text: "### 测试消息\n\nTarvolen AI 连接测试成功\n\n---\nTarvolen AI · 2025/3/15 09:05:07" },
    });
  });
});

describe("channels", () => {
  const channel = (platform = "feishu") => useIMChannelStore.getState().addChannel({ platform, name: "bot", appId: "cli_1", appSecret: "s-1" });
  const viaChannel = (fields: Partial<TriggerOutputConfig>): TriggerOutputConfig => ({ enabled: true, target: "im_channel", extractMode: "last_message", ...fields });

  it.each<[string, () => Partial<TriggerOutputConfig>, string]>([
    ["no channel", () => ({}), "No output channel ID configured"],
    ["a channel that is gone", () => ({ outputChannelId: "gone" }), "IM channel not found: gone"],
    ["no target at all", () => ({ outputChannelId: channel() }), "No target chat/user ID available"],
    ["a platform without an API", () => ({ outputChannelId: channel("custom"), outputChatIds: "x" }), "Platform custom does not support API-based message sending"],
  ])("refuses %s", async (_name, fields, error) => {
    expect(await sender.send(viaChannel(fields()), message)).toEqual({ success: false, error });
  });

  it("answers the source chat when no ids are given, and a DingTalk chat through its session webhook", async () => {
    expect(await sender.send(viaChannel({ outputChannelId: channel() }), message, { platform: "feishu", chatId: "oc_src" })).toEqual({ success: true });
    expect(JSON.parse(h.to("/open-apis/im/v1/messages")[0]!.body).receive_id).toBe("oc_src");
    const ding = channel("dingtalk");
    expect(await sender.send(viaChannel({ outputChannelId: ding }), message, { platform: "dingtalk", sessionWebhook: `${h.server.url}/session` })).toEqual({
      success: true,
    });
    expect(h.to("/session")).toHaveLength(1);
  });

  it("sends to one id with the id type asked for", async () => {
    await sender.send(viaChannel({ outputChannelId: channel(), outputChatId: "ou_9" }), message, undefined, "open_id");
    expect(h.to("/open-apis/im/v1/messages")[0]!.query).toBe("?receive_id_type=open_id");
  });

  it("counts a partial failure as sent, and drops the cached token after a refusal that names it", async () => {
    const id = channel();
    h.server.script("POST", "/open-apis/im/v1/messages", { status: 401, body: { code: 99991663, msg: "invalid token" } });
    const invalidate = vi.spyOn(imTokenCache, "invalidate");
    const result = await sender.send(viaChannel({ outputChannelId: id, outputChatIds: "oc_a,oc_b" }), message);
    expect(result.success).toBe(true);
    expect(result.error).toMatch(/^1\/2 sent\. Error: \[Feishu\] Reply failed: HTTP 401/);
    expect(invalidate).toHaveBeenCalledWith("feishu", "cli_1");
  });

  it("fails whole when no token can be had", async () => {
    h.server.script("POST", "/open-apis/auth/v3/tenant_access_token/internal", { status: 200, body: { code: 10003, msg: "invalid app_secret" } });
    const result = await sender.send(viaChannel({ outputChannelId: channel(), outputChatIds: "oc_a" }), message);
    expect(result).toEqual({ success: false, error: "[Feishu] Token error: invalid app_secret" });
    expect(h.to("/open-apis/im/v1/messages")).toEqual([]);
  });
});
