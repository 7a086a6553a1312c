// The adapters' outgoing bodies, checked byte for byte at a real HTTP server
// on 127.0.0.1, their chunking, retries, replies and tokens.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startChannelHarness, type ChannelHarness } from "../testing";
import { imTokenCache } from "../tokenCache";
import { CONTINUED, chunkByLength, chunkByNewline } from "./base";
import { initLocaleSetting } from "../../settings";
import { getAdapter, platformDisplayName, platformShortLabel } from "./registry";
import { toMrkdwn, WeComAdapter } from "./webhookAdapters";

let h: ChannelHarness;
beforeEach(async () => {
  h = await startChannelHarness({ names: { ou_known: "张三" } });
});
afterEach(async () => {
  vi.useRealTimers();
  await h.dispose();
});

const adapter = (platform: string) => getAdapter(platform)!;
const FIXED = new Date("2026-01-05T09:00:00.123Z");

describe("chunking", () => {
  it.each([
    ["a 30,001-unit Feishu text", () => adapter("feishu").chunkContent("x".repeat(30001)), [29992 + CONTINUED.length, 9], 1],
    ["lines of 15,000 and 6,000 under 20,000", () => chunkByNewline(`${"a".repeat(15000)}\n${"b".repeat(6000)}`, 20000), [15000, 6000], 0],
    ["one 50,000-unit line under 20,000", () => chunkByNewline("c".repeat(50000), 20000), [20000, 20000, 10016], 2],
    ["a text within the limit", () => adapter("slack").chunkContent("short"), [5], 0],
  ])("%s", (_what, chunk, lengths, continued) => {
    const chunks = chunk();
    expect(chunks.map((c) => c.length)).toEqual(lengths);
    expect(chunks.filter((c) => c.endsWith(CONTINUED))).toHaveLength(continued);
  });

  it("never cuts a character made of two UTF-16 units in half", () => {
    const text = `${"a".repeat(11)}😀${"b".repeat(20)}`;
    const chunks = chunkByLength(text, 20);
    expect(chunks.join("").replaceAll(CONTINUED, "")).toBe(text);
    expect(chunks.every((c) => !/[\ud800-\udbff](?![\udc00-\udfff])/.test(c))).toBe(true);
  });

  it("counts WeCom's limit in UTF-8 bytes", () => {
    const wecom = new WeComAdapter();
    const [first, second] = wecom.chunkContent("z".repeat(5000));
    expect([first!.length, second!.length]).toEqual([4079, 924]);
    expect(first!.endsWith("...")).toBe(true);
    // 2,000 three-byte characters are 6,000 bytes: two chunks, no character split.
    const han = wecom.chunkContent("字".repeat(2000));
    expect(han.map((c) => new TextEncoder().encode(c.replace(/\.\.\.$/, "")).length)).toEqual([4074, 1926]);
  });
});

describe("webhook bodies", () => {
  const message = { content: "## 结果\n**完成** [详情](https://example.com/r)\n- 一\n~~旧~~", title: "日报", color: "success" as const, footer: "Tarvolen AI" };

  it.each([
    [
      "feishu",
      '{"msg_type":"interactive","card":{"header":{"title":{"tag":"plain_text","content":"日报"},"template":"green"},"elements":[{"tag":"markdown","content":"## 结果\\n**完成** [详情](https://example.com/r)\\n- 一\\n~~旧~~"},{"tag":"note","elements":[{"tag":"plain_text","content":"Tarvolen AI"}]}]}}',
    ],
    [
      "dingtalk",
      '{"msgtype":"markdown","markdown":{"title":"日报","text":"### 日报\\n\\n## 结果\\n**完成** [详情](https://example.com/r)\\n- 一\\n~~旧~~\\n\\n---\\nTarvolen AI"}}',
    ],
    ["wecom", '{"msgtype":"markdown","markdown":{"content":"### 日报\\n\\n## 结果\\n**完成** [详情](https://example.com/r)\\n- 一\\n~~旧~~\\n\\n> Tarvolen AI"}}'],
    [
      "slack",
      '{"blocks":[{"type":"header","text":{"type":"plain_text","text":"日报"}},{"type":"section","text":{"type":"mrkdwn","text":"*结果*\\n*完成* <https://example.com/r|详情>\\n• 一\\n~旧~"}},{"type":"context","elements":[{"type":"mrkdwn","text":"Tarvolen AI"}]}]}',
    ],
    [
      "custom",
      '{"title":"日报","content":"## 结果\\n**完成** [详情](https://example.com/r)\\n- 一\\n~~旧~~","color":"success","footer":"Tarvolen AI","timestamp":"2026-01-05T09:00:00.123Z"}',
    ],
  ])("%s", async (platform, body) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(FIXED);
    await adapter(platform).sendMessage(`${h.server.url}/hook/${platform}`, message, { "X-Signature": "abc" });
    const [request] = h.to(`/hook/${platform}`);
    expect(request!.body).toBe(body);
    expect(request!.method).toBe("POST");
    expect(request!.headers["content-type"]).toBe("application/json");
    expect(request!.headers["x-signature"]).toBe("abc");
  });

  it("names a DingTalk message without a title after the assistant, and a Feishu card without one has no header", async () => {
    await adapter("dingtalk").sendMessage(`${h.server.url}/hook/d`, { content: "hi" });
    await adapter("feishu").sendMessage(`${h.server.url}/hook/f`, { content: "hi" });
    expect(h.to("/hook/d")[0]!.body).toBe('{"msgtype":"markdown","markdown":{"title":"Tarvolen AI","text":"hi"}}');
    expect(h.to("/hook/f")[0]!.body).toBe('{"msg_type":"interactive","card":{"elements":[{"tag":"markdown","content":"hi"}]}}');
  });

  it("keeps the title on the first chunk only and waits half a second between chunks", async () => {
    const long = `${"a".repeat(2500)}\n${"b".repeat(2500)}`;
    await adapter("slack").sendMessage(`${h.server.url}/hook/s`, { content: long, title: "T", footer: "F" });
    const bodies = h.to("/hook/s").map((r) => JSON.parse(r.body) as { blocks: { type: string }[] });
    expect(bodies.map((b) => b.blocks.map((x) => x.type))).toEqual([["header", "section", "context"], ["section", "context"]]);
    expect(h.waits).toEqual([500]);
  });

  it("retries after 3 and 8 seconds, then gives up naming the chunk and the last error", async () => {
    h.server.script("POST", "/hook/busy", { status: 500, body: "busy" }, { status: 502, body: "" }, { status: 503, body: "down" });
    await expect(adapter("dingtalk").sendMessage(`${h.server.url}/hook/busy`, { content: "x" })).rejects.toThrow(
      "[dingtalk] Chunk 1/1 failed after 3 retries: [dingtalk] HTTP 503: down",
    );
    expect(h.to("/hook/busy")).toHaveLength(3);
    expect(h.waits).toEqual([3000, 8000]);
    h.server.script("POST", "/hook/flaky", { status: 500, body: "busy" });
    await adapter("dingtalk").sendMessage(`${h.server.url}/hook/flaky`, { content: "x" });
    expect(h.to("/hook/flaky")).toHaveLength(2);
  });

  it.each([
    ["# Title", "*Title*"],
    ["#### not a heading", "#### not a heading"],
    ["**a** and **b**", "*a* and *b*"],
    ["[docs](https://x.io/a)", "<https://x.io/a|docs>"],
    ["- item\n- two", "• item\n• two"],
  ])("Slack mrkdwn: %j", (markdown, mrkdwn) => {
    expect(toMrkdwn(markdown)).toBe(mrkdwn);
  });
});

describe("replies through the platform APIs", () => {
  it("Feishu answers a message, or sends to a chat by its receiver kind", async () => {
    const feishu = adapter("feishu");
    expect(await feishu.replyToChat!("t-1", { chatId: "oc_1", messageId: "om_9" }, { content: "hi", footer: "F" })).toEqual({ messageId: "om_reply_1" });
    expect(await feishu.replyToChat!("t-1", { chatId: "ou_2", receiveIdType: "open_id" }, { content: "yo" })).toEqual({ messageId: "om_sent_2" });
    const [reply] = h.to("/open-apis/im/v1/messages/om_9/reply");
    expect(reply!.headers.authorization).toBe("Bearer t-1");
    expect(reply!.body).toBe(
      JSON.stringify({ msg_type: "interactive", content: '{"elements":[{"tag":"markdown","content":"hi"},{"tag":"note","elements":[{"tag":"plain_text","content":"F"}]}]}' }),
    );
    const [sent] = h.to("/open-apis/im/v1/messages");
    expect(sent!.query).toBe("?receive_id_type=open_id");
    expect(JSON.parse(sent!.body)).toMatchObject({ receive_id: "ou_2", msg_type: "interactive" });
  });

  it("Slack carries thread_ts only in a thread", async () => {
    const slack = adapter("slack");
    expect(await slack.replyToChat!("xoxb-1", { chatId: "C1", threadTs: "17.5" }, { content: "a" })).toEqual({ messageId: "1700000000.1" });
    await slack.replyToChat!("xoxb-1", { chatId: "C1" }, { content: "b" });
    const [inThread, plain] = h.to("/api/chat.postMessage");
    expect(JSON.parse(inThread!.body)).toMatchObject({ channel: "C1", thread_ts: "17.5" });
    expect("thread_ts" in JSON.parse(plain!.body)).toBe(false);
    expect(plain!.headers["content-type"]).toBe("application/json; charset=utf-8");
    expect(plain!.headers.authorization).toBe("Bearer xoxb-1");
  });

  it("WeCom sends to the app chat with the token in the address", async () => {
    expect(await adapter("wecom").replyToChat!("a b&c", { chatId: "wr1" }, { content: "hi" })).toEqual({});
    const [sent] = h.to("/cgi-bin/appchat/send");
    expect(sent!.query).toBe("?access_token=a%20b%26c");
    expect(sent!.body).toBe('{"chatid":"wr1","msgtype":"markdown","markdown":{"content":"hi"}}');
  });

  it.each([
    ["feishu", "/open-apis/im/v1/messages/om_1/reply", { status: 200, body: { code: 230002, msg: "bot not in chat" } }, "[Feishu] Reply error: bot not in chat"],
    ["feishu", "/open-apis/im/v1/messages/om_1/reply", { status: 400, body: "bad" }, "[Feishu] Reply failed: HTTP 400: bad"],
    ["slack", "/api/chat.postMessage", { status: 200, body: { ok: false, error: "channel_not_found" } }, "[Slack] Reply error: channel_not_found"],
    ["wecom", "/cgi-bin/appchat/send", { status: 200, body: { errcode: 40014 } }, "[WeCom] Reply error: unknown"],
  ])("%s reports a refusal: %s", async (platform, path, answer, error) => {
    h.server.script("POST", path, answer);
    await expect(adapter(platform).replyToChat!("t", { chatId: "c", messageId: "om_1" }, { content: "x" })).rejects.toThrow(error);
  });

  it("Feishu remembers a person's name and gives null for one it may not read", async () => {
    const feishu = adapter("feishu");
    expect(await feishu.resolveUserName!("t", "ou_known")).toBe("张三");
    expect(await feishu.resolveUserName!("t", "ou_known")).toBe("张三");
    expect(await feishu.resolveUserName!("t", "ou_other")).toBeNull();
    expect(h.to("/open-apis/contact/v3/users/ou_known")).toHaveLength(1);
  });
});

describe("tokens", () => {
  it("keeps a Feishu token until ten minutes before it expires", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(FIXED);
    expect(await imTokenCache.getToken("feishu", "cli_1", "s")).toBe("t-im-token");
    vi.setSystemTime(FIXED.getTime() + 7200_000 - 600_001);
    await imTokenCache.getToken("feishu", "cli_1", "s");
    expect(h.to("/open-apis/auth/v3/tenant_access_token/internal")).toHaveLength(1);
    vi.setSystemTime(FIXED.getTime() + 7200_000 - 600_000);
    await imTokenCache.getToken("feishu", "cli_1", "s");
    const requests = h.to("/open-apis/auth/v3/tenant_access_token/internal");
    expect(requests).toHaveLength(2);
    expect(requests[0]!.body).toBe('{"app_id":"cli_1","app_secret":"s"}');
  });

  it.each([
    ["wecom", "wc-token"],
    ["slack", "xoxb-secret"],
  ])("gives %s its token", async (platform, token) => {
    expect(await imTokenCache.getToken(platform, "corp & co", "xoxb-secret")).toBe(token);
  });

  it.each([
    ["dingtalk", "DingTalk does not use token-based auth for reply"],
    ["line", "Unsupported platform for token auth: line"],
  ])("refuses %s", async (platform, error) => {
    await expect(imTokenCache.getToken(platform, "a", "b")).rejects.toThrow(error);
  });

  it("reports a Feishu refusal in its words", async () => {
    h.server.script("POST", "/open-apis/auth/v3/tenant_access_token/internal", { body: { code: 10003, msg: "app not found" } });
    await expect(imTokenCache.getToken("feishu", "x", "y")).rejects.toThrow("[Feishu] Token error: app not found");
  });
});

describe("platform labels follow the interface language", () => {
  afterEach(() => initLocaleSetting("system"));
  it.each([
    ["en-US", "feishu", "Feishu", "FS"],
    ["en-US", "dingtalk", "DingTalk", "DT"],
    ["en-US", "wecom", "WeCom", "WC"],
    ["en-US", "slack", "Slack", "SL"],
    ["zh-CN", "feishu", "飞书", "飞"],
    ["zh-CN", "wecom", "企业微信", "微"],
  ] as const)("%s names %s %s (%s)", (locale, platform, name, short) => {
    initLocaleSetting(locale);
    expect(platformDisplayName(platform)).toBe(name);
    expect(platformShortLabel(platform)).toBe(short);
  });
});
