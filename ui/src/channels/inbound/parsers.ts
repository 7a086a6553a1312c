// Turns each platform's raw inbound payload into one IMInboundMessage, or
// nothing. Parsers never throw on a missing field: the message is dropped.

import { createLogger } from "../../base/logger";
import { getIMPlugin } from "../plugins/registry";
import type { IMInboundMessage } from "../types";
import { isTrustedSessionWebhook } from "./sessionWebhook";

const log = createLogger("InboundRouter");
const STALE_MS = 300_000;

type Obj = Record<string, unknown>;
const obj = (value: unknown): Obj | null => (value && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : null);
const text = (value: unknown): string => (value === undefined || value === null ? "" : typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value));

export function parseFeishuEvent(payload: unknown): IMInboundMessage | null {
  const envelope = obj(payload) ?? {};
  const header = obj(envelope.header) ?? {};
  const eventType = text(header.event_type);
  if (eventType !== "" && eventType !== "im.message.receive_v1") {
    log.info(`Feishu: ignoring event type "${eventType}"`);
    return null;
  }
  if (header.create_time !== undefined && header.create_time !== null) {
    const created = Number(header.create_time);
    if (Number.isFinite(created)) {
      const age = Date.now() - created;
      if (age > STALE_MS) {
        log.info(`Feishu: stale event skipped (age=${Math.round(age / 1000)}s)`);
        return null;
      }
    }
  }
  const event = obj(envelope.event);
  const message = obj(event?.message);
  const sender = obj(event?.sender);
  if (!event || !message || !sender) return null;
  const content = text(message.content);
  let body: string;
  try {
    const parsed = obj(JSON.parse(content));
    body = parsed ? text(parsed.text) : content;
  } catch {
    body = content;
  }
  if (body === "") return null;
  const senderIds = obj(sender.sender_id);
  const senderId = (senderIds && (text(senderIds.open_id) || text(senderIds.user_id))) || text(sender.sender_id);
  const chatId = text(message.chat_id);
  const messageId = text(message.message_id);
  const mentions = message.mentions;
  const isMention = (Array.isArray(mentions) && mentions.length > 0) || /@_user_\d+/.test(body) || body.includes("@塔沃AI") || body.includes("@tarvolen");
  return {
    senderId,
    senderName: text(sender.sender_name) || senderId,
    text: body.replace(/@_user_\d+/g, "").trim(),
    isMention,
    isDirect: text(message.chat_type) === "p2p",
    chatId,
    chatName: text(message.chat_name),
    platform: "feishu",
    replyContext: { platform: "feishu", chatId, messageId },
    raw: payload,
  };
}

export function parseDingTalkEvent(payload: unknown): IMInboundMessage | null {
  const p = obj(payload) ?? {};
  const body = (text(obj(p.text)?.content) || text(p.content)).trim();
  if (body === "") return null;
  const senderId = text(p.senderStaffId) || text(p.senderId);
  const chatId = text(p.conversationId);
  let sessionWebhook = text(p.sessionWebhook);
  if (sessionWebhook && !isTrustedSessionWebhook(sessionWebhook)) {
    log.warn("A DingTalk reply address that is not DingTalk's own https API was ignored");
    sessionWebhook = "";
  }
  return {
    senderId,
    senderName: text(p.senderNick),
    text: body,
    isMention: p.isAtAll === true || (Array.isArray(p.atUsers) && p.atUsers.length > 0),
    isDirect: text(p.conversationType) === "1",
    chatId,
    platform: "dingtalk",
    replyContext: { platform: "dingtalk", ...(chatId ? { chatId } : {}), ...(sessionWebhook ? { sessionWebhook } : {}) },
    raw: payload,
  };
}

// The assistant's names a WeCom message may mention it by.
const WECOM_MENTION = /@(?:塔沃AI|tarvolen|塔沃)\s*/g;

export function parseWeComEvent(payload: unknown): IMInboundMessage | null {
  const p = obj(payload) ?? {};
  if ((text(p.MsgType) || text(p.msgtype)) !== "text") return null;
  const content = text(p.Content) || text(p.content);
  if (content === "") return null;
  const from = obj(p.From);
  const senderId = text(from?.UserId) || text(p.userId);
  const senderName = text(from?.Name) || text(p.userName) || senderId;
  const chatId = text(p.ChatId) || text(p.chatid);
  return {
    senderId,
    senderName,
    text: content.replace(WECOM_MENTION, "").trim(),
    isMention: content.includes("@塔沃AI") || content.includes("@tarvolen"),
    isDirect: chatId === "" || chatId === senderId,
    chatId: chatId || senderId,
    platform: "wecom",
    replyContext: { platform: "wecom", ...(chatId ? { chatId } : {}) },
    raw: payload,
  };
}

export function parseSlackEvent(payload: unknown): IMInboundMessage | null {
  const event = obj(obj(payload)?.event);
  if (!event || event.type !== "message" || event.subtype !== undefined) return null;
  const body = text(event.text);
  if (body === "") return null;
  const senderId = text(event.user);
  const chatId = text(event.channel);
  const threadId = event.thread_ts === undefined ? undefined : text(event.thread_ts);
  return {
    senderId,
    senderName: senderId,
    text: body.replace(/<@\w+>\s*/g, "").trim(),
    isMention: /<@\w+>/.test(body),
    isDirect: text(event.channel_type) === "im",
    chatId,
    platform: "slack",
    replyContext: { platform: "slack", chatId, ...(threadId !== undefined ? { threadId } : {}) },
    raw: payload,
  };
}

export function parseInboundEvent(platform: string, payload: unknown): IMInboundMessage | null {
  switch (platform) {
    case "feishu":
      return parseFeishuEvent(payload);
    case "dingtalk":
      return parseDingTalkEvent(payload);
    case "wecom":
      return parseWeComEvent(payload);
    case "slack":
      return parseSlackEvent(payload);
    default: {
      const plugin = getIMPlugin(platform);
      if (plugin) return plugin.parseInbound(payload);
      log.warn(`Unknown platform: ${platform}`);
      return null;
    }
  }
}
