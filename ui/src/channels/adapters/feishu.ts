// Feishu: interactive cards, replies through the open platform's message API,
// and the display names of the people who write.

import { backendFetch } from "../../base/backendFetch";
import { serviceBase } from "../serviceBases";
import type { IMAdapterConfig, IMColor, IMOutboundMessage, IMReplyTarget } from "../types";
import { BaseAdapter, jsonOf, textOf } from "./base";

const TEMPLATES: Record<IMColor, string> = { success: "green", warning: "orange", danger: "red", info: "blue" };

export class FeishuAdapter extends BaseAdapter {
  readonly config: IMAdapterConfig = {
    platform: "feishu",
    displayName: "飞书",
    maxLength: 30000,
    chunkMode: "newline",
    supportsMarkdown: true,
    supportsCard: true,
    supportsMessageUpdate: true,
  };
  private readonly names = new Map<string, string>();

  card(message: IMOutboundMessage): Record<string, unknown> {
    const card: Record<string, unknown> = {};
    if (message.title) {
      card.header = {
        title: { tag: "plain_text", content: message.title },
        template: message.color ? TEMPLATES[message.color] : "blue",
      };
    }
    const elements: unknown[] = [{ tag: "markdown", content: message.content }];
    if (message.footer) elements.push({ tag: "note", elements: [{ tag: "plain_text", content: message.footer }] });
    card.elements = elements;
    return card;
  }

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    return { msg_type: "interactive", card: this.card(message) };
  }

  async replyToChat(token: string, target: IMReplyTarget, message: IMOutboundMessage): Promise<{ messageId?: string }> {
    const base = await serviceBase("feishu");
    const body: Record<string, unknown> = { msg_type: "interactive", content: JSON.stringify(this.card(message)) };
    let url: string;
    if (target.messageId) {
      url = `${base}/open-apis/im/v1/messages/${encodeURIComponent(target.messageId)}/reply`;
    } else {
      url = `${base}/open-apis/im/v1/messages?receive_id_type=${target.receiveIdType ?? "chat_id"}`;
      body.receive_id = target.chatId;
    }
    const response = await backendFetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`[Feishu] Reply failed: HTTP ${response.status}: ${await textOf(response)}`);
    const answer = await jsonOf(response);
    if (answer.code !== 0) throw new Error(`[Feishu] Reply error: ${typeof answer.msg === "string" && answer.msg ? answer.msg : "unknown"}`);
    const data = answer.data as { message_id?: unknown } | undefined;
    return { messageId: typeof data?.message_id === "string" ? data.message_id : undefined };
  }

  async resolveUserName(token: string, openId: string): Promise<string | null> {
    const known = this.names.get(openId);
    if (known) return known;
    try {
      const base = await serviceBase("feishu");
      const response = await backendFetch(`${base}/open-apis/contact/v3/users/${encodeURIComponent(openId)}?user_id_type=open_id`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!response.ok) return null;
      const answer = await jsonOf(response);
      if (answer.code !== 0) return null;
      const user = (answer.data as { user?: { name?: unknown; en_name?: unknown } } | undefined)?.user;
      const name = typeof user?.name === "string" && user.name ? user.name : typeof user?.en_name === "string" && user.en_name ? user.en_name : null;
      if (name) this.names.set(openId, name);
      return name;
    } catch {
      return null;
    }
  }
}
