// Inbound messages from parsing to the answer in the chat: the agent run is
// a stand-in that answers at once (or when told), everything else is real,
// and the replies reach the recording IM server over loopback.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { getMessages } from "../../settings";
import { runAgentLoop } from "../../agent/loop/agentLoop";
import { grantPermission } from "../../agent/tools/permissionStore";
import { startChannelHarness, type ChannelHarness } from "../testing";
import { useIMChannelStore, type NewChannel } from "../store";
import { registerIMPlugin } from "../plugins/registry";
import { GenericPluginAdapter, parsePluginInbound } from "../plugins/generic";
import type { IMCapability } from "../types";
import { checkIMAccess, imCapabilityPolicy } from "./access";
import { dispatchInboundEvent } from "./dispatcher";
import { parseInboundEvent } from "./parsers";
import { imChannelRouter, recoveredSessionText } from "./router";
import { isReadableName } from "./sessionManager";

vi.mock("../../agent/loop/agentLoop", () => ({ runAgentLoop: vi.fn() }));
vi.mock("../../agent/memory/extractor", () => ({ extractMemoriesFromConversation: vi.fn(async () => undefined) }));

const run = vi.mocked(runAgentLoop);
let h: ChannelHarness;
/** Runs held open by the test: their conversation ids, and the functions that finish them. */
let held: { id: string; finish: () => void }[];
let holding = false;

function answer(conversationId: string, text: string): void {
  const chat = useChatStore.getState();
  chat.addMessage(conversationId, { id: `a-${Math.random()}`, role: "assistant", content: text, timestamp: Date.now() });
}

beforeEach(async () => {
  h = await startChannelHarness({ names: { ou_0123456789abcdef0123456789abcdef: "张三" } });
  held = [];
  holding = false;
  imChannelRouter.stop();
  imChannelRouter.start();
  imChannelRouter.agentTimeoutMs = 180_000;
  run.mockReset();
  run.mockImplementation(async (conversationId, input) => {
    useChatStore.getState().addMessage(conversationId, { id: `u-${Math.random()}`, role: "user", content: input, timestamp: Date.now() });
    if (holding) await new Promise<void>((resolve) => held.push({ id: conversationId, finish: resolve }));
    answer(conversationId, `答：${input}`);
    return { reason: "completed" };
  });
});

afterEach(async () => {
  imChannelRouter.stop();
  vi.useRealTimers();
  await h.dispose();
});

const addChannel = (input: Partial<NewChannel> & { platform: string }) =>
  useIMChannelStore.getState().addChannel({ name: "bot", appId: "cli_1", appSecret: "secret-1", ...input });
const channelOf = (id: string) => useIMChannelStore.getState().channels[id]!;
const bodyTexts = (path: string) => h.to(path).map((r) => JSON.parse(r.body) as Record<string, unknown>);
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 5));
};

function feishuEvent(text: string, extra: { messageId?: string; chatType?: string; chatId?: string; mentions?: unknown[]; senderId?: string } = {}) {
  return {
    schema: "2.0",
    header: { event_type: "im.message.receive_v1", create_time: String(Date.now()) },
    event: {
      sender: { sender_id: { open_id: extra.senderId ?? "ou_0123456789abcdef0123456789abcdef" } },
      message: {
        message_id: extra.messageId ?? "om_1",
        chat_id: extra.chatId ?? "oc_1",
        chat_type: extra.chatType ?? "p2p",
        content: JSON.stringify({ text }),
        mentions: extra.mentions,
      },
    },
  };
}

function dingTalk(text: string, chat: string, sender = "u1") {
  return { text: { content: text }, senderStaffId: sender, senderNick: "李四", conversationType: "1", conversationId: chat, sessionWebhook: `${h.server.url}/ding/${chat}` };
}
const webhookTexts = (chat: string) =>
  bodyTexts(`/ding/${chat}`).map((b) => (b.markdown as { text: string }).text);

describe("a Feishu message end to end", () => {
  it("marks the message, runs the agent with the channel's limits, answers with the footer and names the conversation", async () => {
    const id = addChannel({ platform: "feishu" });
    await dispatchInboundEvent("feishu", feishuEvent("帮我总结今天的日程"));
    await h.server.waitFor((r) => r.path.endsWith("/reply"));
    await h.server.waitFor((r) => r.method === "DELETE");
    await settle();

    expect(run).toHaveBeenCalledTimes(1);
    const [conversationId, prompt, options] = run.mock.calls[0]!;
    expect(prompt).toBe("帮我总结今天的日程");
    expect(options).toMatchObject({ blockedTools: ["request_workspace"], imContext: { platform: "feishu", workspacePath: null, capability: "safe_tools" } });
    expect(h.to("/open-apis/im/v1/messages/om_1/reactions")).toHaveLength(1);
    const [reply] = h.to("/open-apis/im/v1/messages/om_1/reply");
    expect(reply!.headers.authorization).toBe("Bearer t-im-token");
    const card = JSON.parse((JSON.parse(reply!.body) as { content: string }).content) as { elements: { content?: string; elements?: { content: string }[] }[] };
    expect(card.elements[0]!.content).toBe("答：帮我总结今天的日程");
    expect(card.elements[1]!.elements![0]!.content).toMatch(/^Tarvolen AI · \d{4}\/\d{1,2}\/\d{1,2}/);

    const session = Object.values(useIMChannelStore.getState().sessions)[0]!;
    expect(session).toMatchObject({ key: "feishu:oc_1:window", channelId: id, conversationId, messageCount: 1, capability: "safe_tools" });
    const entry = useChatStore.getState().conversationIndex[conversationId]!;
    expect(entry).toMatchObject({ imPlatform: "feishu", imChannelId: id });
    // The open id is no name: the text titled the conversation until the name lookup answered.
    expect(entry.title).toBe("张三");
    expect(useChatStore.getState().activeConversationId).not.toBe(conversationId);
    expect(channelOf(id).status).toBe("connected");
  });

  it("drops a group message without a mention but remembers it, so it is a duplicate later", async () => {
    const id = addChannel({ platform: "feishu" });
    await dispatchInboundEvent("feishu", feishuEvent("大家好", { chatType: "group", messageId: "om_g" }));
    useIMChannelStore.getState().updateChannel(id, { responseMode: "all_messages" });
    await dispatchInboundEvent("feishu", feishuEvent("大家好", { chatType: "group", messageId: "om_g" }));
    await dispatchInboundEvent("feishu", feishuEvent("@_user_1 在吗", { chatType: "group", messageId: "om_h", mentions: [{ key: "@_user_1" }] }));
    await h.server.waitFor((r) => r.path.endsWith("/reply"));
    await h.server.waitFor((r) => r.method === "DELETE");
    await settle();
    expect(run.mock.calls.map((c) => c[1])).toEqual(["在吗"]);
  });
});

describe("access", () => {
  it.each<[IMCapability, string[], string, string | null]>([
    ["safe_tools", ["u1"], "u2", null],
    ["full", [], "u2", "safe_tools"],
    ["full", ["u1"], "u1", "full"],
    ["full", ["u1"], "u2", null],
    ["chat_only", [], "anyone", "chat_only"],
  ])("a %s channel allowing %j: %s runs with %s", (capability, allowedUsers, sender, granted) => {
    const id = addChannel({ platform: "dingtalk", capability, allowedUsers });
    const access = checkIMAccess(sender, channelOf(id));
    expect(access.allowed ? access.capability : null).toBe(granted);
  });

  it("runs nothing for a sender off the list", async () => {
    addChannel({ platform: "dingtalk", allowedUsers: ["boss"] });
    await dispatchInboundEvent("dingtalk", dingTalk("删掉所有文件", "c1", "stranger"));
    await settle();
    expect(run).not.toHaveBeenCalled();
    expect(h.server.requests.filter((r) => r.path.startsWith("/ding"))).toEqual([]);
  });

  it("lets each capability do only what it grants", async () => {
    grantPermission("/home/tester/notes", ["read"], "always");
    const ask = async (capability: IMCapability) => {
      const p = imCapabilityPolicy(capability);
      return [
        await p.commandConfirmCallback({ command: "ls", level: "safe", reason: "" }),
        await p.commandConfirmCallback({ command: "rm -rf x", level: "danger", reason: "" }),
        await p.filePermissionCallback({ path: "/home/tester/notes", capability: "read", toolName: "read_file" }),
        await p.filePermissionCallback({ path: "/home/tester/notes", capability: "write", toolName: "write_file" }),
        await p.filePermissionCallback({ path: "/home/tester/.ssh", capability: "read", toolName: "read_file" }),
      ];
    };
    expect(await ask("chat_only")).toEqual([false, false, false, false, false]);
    expect(await ask("read_tools")).toEqual([false, false, true, false, false]);
    expect(await ask("safe_tools")).toEqual([true, false, true, false, false]);
    expect(await ask("full")).toEqual([true, true, true, true, true]);
  });
});

describe("concurrency and queues", () => {
  it("queues a sixth chat behind five runs and tells it its place; the slot count comes back", async () => {
    addChannel({ platform: "dingtalk" });
    holding = true;
    for (let i = 1; i <= 5; i++) await dispatchInboundEvent("dingtalk", dingTalk(`任务${i}`, `c${i}`));
    await settle();
    expect(imChannelRouter.runningCount).toBe(5);
    await dispatchInboundEvent("dingtalk", dingTalk("任务6", "c6"));
    await h.server.waitFor((r) => r.path === "/ding/c6" && r.body.includes("排队"));
    expect(webhookTexts("c6")).toEqual(["收到，正在分析...", "收到！当前有 5 个请求正在处理，你的请求已排队（第 1 位），请稍候。"]);

    holding = false;
    held.shift()!.finish();
    await h.server.waitFor((r) => r.path === "/ding/c6" && r.body.includes("答：任务6"));
    for (const r of held.splice(0)) r.finish();
    await settle();
    expect(imChannelRouter.runningCount).toBe(0);
  });

  it("runs a session's messages one after another and refuses the one past five waiting", async () => {
    addChannel({ platform: "dingtalk" });
    holding = true;
    for (let i = 1; i <= 7; i++) await dispatchInboundEvent("dingtalk", dingTalk(`第${i}条`, "same"));
    await h.server.waitFor((r) => r.path === "/ding/same" && r.body.includes(getMessages().imChannel.sessionQueueFull));
    holding = false;
    held.shift()!.finish();
    await h.server.waitFor((r) => r.body.includes("答：第6条"));
    await settle();
    expect(run.mock.calls.map((c) => c[1])).toEqual(["第1条", "第2条", "第3条", "第4条", "第5条", "第6条"]);
    expect(new Set(run.mock.calls.map((c) => c[0])).size).toBe(1);
    expect(imChannelRouter.runningCount).toBe(0);
  });
});

describe("sessions", () => {
  it("archives a timed-out session with a hint, restores it on a continue word, and starts afresh on a reset word", async () => {
    const id = addChannel({ platform: "dingtalk", sessionTimeoutMinutes: 1 });
    const t = getMessages().imChannel;
    await dispatchInboundEvent("dingtalk", dingTalk("第一件事", "c"));
    await h.server.waitFor((r) => r.body.includes("答：第一件事"));
    const first = run.mock.calls[0]![0];

    const later = Date.now() + 120_000;
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(later);
    await dispatchInboundEvent("dingtalk", dingTalk("第二件事", "c"));
    await h.server.waitFor((r) => r.body.includes("答：第二件事"));
    await h.server.waitFor((r) => r.body.includes(t.sessionExpiredHint));
    expect(run.mock.calls[1]![0]).not.toBe(first);

    await dispatchInboundEvent("dingtalk", dingTalk("Resume please", "c"));
    const restored = t.sessionRecovered.replace("{context}", "第一件事 → 答：第一件事");
    await h.server.waitFor((r) => r.body.includes(restored));
    expect(useIMChannelStore.getState().sessions["dingtalk:c:window"]!.conversationId).toBe(first);

    await dispatchInboundEvent("dingtalk", dingTalk("reset please", "c"));
    await h.server.waitFor((r) => r.body.includes(t.sessionResetConfirm));
    expect(useIMChannelStore.getState().sessions["dingtalk:c:window"]!.conversationId).not.toBe(first);
    expect(run).toHaveBeenCalledTimes(2);
    expect(channelOf(id).status).toBe("connected");
  });

  it("stops a run past the time limit and tells the chat", async () => {
    const id = addChannel({ platform: "dingtalk" });
    imChannelRouter.agentTimeoutMs = 1000;
    let aborted = false;
    run.mockImplementation(async (conversationId) => {
      const signal = useChatStore.getState().getAbortController(conversationId).signal;
      await new Promise<void>((resolve) => signal.addEventListener("abort", () => resolve()));
      aborted = true;
      return { reason: "aborted" };
    });
    await dispatchInboundEvent("dingtalk", dingTalk("慢慢来", "slow"));
    await h.server.waitFor((r) => r.body.includes("塔沃AI处理出错: Agent timed out after 1s"), 5000);
    expect(aborted).toBe(true);
    expect(channelOf(id)).toMatchObject({ status: "error", lastError: "Agent timed out after 1s" });
  });

  it.each([
    ["价格 $& 折扣", "已恢复上次对话上下文（价格 $& 折扣）。请继续。"],
    ["a $` b", "已恢复上次对话上下文（a $` b）。请继续。"],
    ["c $' d", "已恢复上次对话上下文（c $' d）。请继续。"],
    ["$$ and $1", "已恢复上次对话上下文（$$ and $1）。请继续。"],
    [undefined, "已恢复上次对话上下文（）。请继续。"],
  ])("the recovery text keeps the chat's words %j as typed", (context, expected) => {
    expect(recoveredSessionText("已恢复上次对话上下文（{context}）。请继续。", context)).toBe(expected);
  });

  it.each([
    ["ou_0123456789abcdef0123456789abcdef", false],
    ["U0ABCDEF12", false],
    ["0f3e9a1c-77aa-4b2e-9d1c-2b7e", false],
    ["张三", true],
    ["Ursula", true],
    ["", false],
  ])("%j reads as a name: %s", (name, readable) => {
    expect(isReadableName(name)).toBe(readable);
  });
});

describe("parsers", () => {
  it.each([
    ["a Feishu message of another type", "feishu", { header: { event_type: "im.chat.member.bot.added_v1" } }, null],
    ["a stale Feishu message", "feishu", { ...feishuEvent("x"), header: { event_type: "im.message.receive_v1", create_time: String(Date.now() - 301_000) } }, null],
    ["a Feishu mention", "feishu", feishuEvent("@_user_1 查一下", { chatType: "group" }), { text: "查一下", isMention: true, isDirect: false, chatId: "oc_1" }],
    ["a DingTalk message to all", "dingtalk", { content: " 通知 ", isAtAll: true, senderId: "s", conversationId: "g", conversationType: "2" }, { text: "通知", isMention: true, isDirect: false, replyContext: { platform: "dingtalk", chatId: "g" } }],
    ["a WeCom mention", "wecom", { MsgType: "text", Content: "@塔沃AI  开会", From: { UserId: "w1" }, ChatId: "wr" }, { text: "开会", isMention: true, isDirect: false, senderName: "w1" }],
    ["a WeCom direct message", "wecom", { msgtype: "text", content: "hi", userId: "w1" }, { isDirect: true, chatId: "w1" }],
    ["a WeCom image", "wecom", { MsgType: "image" }, null],
    ["a Slack thread reply", "slack", { event: { type: "message", text: "<@U1> again", user: "U2", channel: "C1", thread_ts: "17.1" } }, { text: "again", isMention: true, replyContext: { platform: "slack", chatId: "C1", threadId: "17.1" } }],
    ["a Slack edit", "slack", { event: { type: "message", subtype: "message_changed", text: "x" } }, null],
    ["an unknown platform", "line", { text: "x" }, null],
  ])("%s", (_what, platform, payload, expected) => {
    const message = parseInboundEvent(platform, payload);
    if (expected === null) expect(message).toBeNull();
    else expect(message).toMatchObject(expected);
  });

  it("hands a plug-in platform to its own parser", () => {
    const manifest = {
      platform: "xim",
      displayName: "X IM",
      inbound: { text: "msg.text", senderId: "msg.from", chatId: "msg.room", isBotFilter: "msg.bot", isDirect: "msg.kind" },
    };
    registerIMPlugin({
      manifest: { platform: "xim", displayName: "X IM", shortLabel: "XI", capabilities: {} },
      adapter: new GenericPluginAdapter(manifest),
      parseInbound: (payload) => parsePluginInbound(manifest, payload),
    });
    expect(parseInboundEvent("xim", { bot_id: 42, message_id: 7, msg: { text: "@<=#42=> hello", from: 9, room: "r" } })).toMatchObject({
      senderId: "9",
      text: "hello",
      isMention: true,
      isDirect: false,
      replyContext: { platform: "xim", chatId: "r", messageId: "7" },
    });
    expect(parseInboundEvent("xim", { msg: { text: "hi", from: 9, bot: "true" } })).toBeNull();
    expect(parseInboundEvent("xim", { msg: { text: "hi", from: 9, kind: "p2p" } })).toMatchObject({ isDirect: true, isMention: true });
  });
});
