// DingTalk, WeCom, Slack and custom HTTP endpoints: their message bodies, and
// the WeCom and Slack replies through their APIs.

import { backendFetch } from "../../base/backendFetch";
import { serviceBase } from "../serviceBases";
import type { IMAdapterConfig, IMOutboundMessage, IMReplyTarget } from "../types";
import { BaseAdapter, jsonOf, textOf } from "./base";

export class DingTalkAdapter extends BaseAdapter {
  readonly config: IMAdapterConfig = {
    platform: "dingtalk",
    displayName: "钉钉",
    maxLength: 20000,
    chunkMode: "newline",
    supportsMarkdown: true,
    supportsCard: false,
  };

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    const head = message.title ? `### ${message.title}\n\n` : "";
    const foot = message.footer ? `\n\n---\n${message.footer}` : "";
    return { msgtype: "markdown", markdown: { title: message.title || "Tarvolen AI", text: head + message.content + foot } };
  }
}

const encoder = new TextEncoder();
const bytesOf = (text: string) => encoder.encode(text).length;
const WECOM_MAX_BYTES = 4096;
const WECOM_PIECE_BYTES = 4076;

export class WeComAdapter extends BaseAdapter {
  readonly config: IMAdapterConfig = {
    platform: "wecom",
    displayName: "企业微信",
    maxLength: 4096,
    chunkMode: "newline",
    supportsMarkdown: true,
    supportsCard: false,
  };

  /** WeCom limits messages in UTF-8 bytes, not characters. */
  chunkContent(text: string): string[] {
    if (bytesOf(text) <= WECOM_MAX_BYTES) return [text];
    const chunks: string[] = [];
    let current = "";
    let started = false;
    const flush = () => {
      if (started) chunks.push(current);
      current = "";
      started = false;
    };
    for (const line of text.split("\n")) {
      if (bytesOf(line) > WECOM_MAX_BYTES) {
        flush();
        let piece = "";
        let pieceBytes = 0;
        for (const char of line) {
          const size = bytesOf(char);
          if (pieceBytes + size > WECOM_PIECE_BYTES) {
            chunks.push(`${piece}...`);
            piece = "";
            pieceBytes = 0;
          }
          piece += char;
          pieceBytes += size;
        }
        current = piece;
        started = true;
        continue;
      }
      const joined = started ? `${current}\n${line}` : line;
      if (started && bytesOf(joined) > WECOM_MAX_BYTES) {
        flush();
        current = line;
      } else {
        current = joined;
      }
      started = true;
    }
    flush();
    return chunks;
  }

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    const head = message.title ? `### ${message.title}\n\n` : "";
    const foot = message.footer ? `\n\n> ${message.footer}` : "";
    return { msgtype: "markdown", markdown: { content: head + message.content + foot } };
  }

  async replyToChat(token: string, target: IMReplyTarget, message: IMOutboundMessage): Promise<{ messageId?: string }> {
    const base = await serviceBase("wecom");
    const response = await backendFetch(`${base}/cgi-bin/appchat/send?access_token=${encodeURIComponent(token)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ chatid: target.chatId, ...this.formatOutbound(message) }),
    });
    if (!response.ok) throw new Error(`[WeCom] Reply failed: HTTP ${response.status}: ${await textOf(response)}`);
    const answer = await jsonOf(response);
    if (answer.errcode !== 0) throw new Error(`[WeCom] Reply error: ${typeof answer.errmsg === "string" && answer.errmsg ? answer.errmsg : "unknown"}`);
    return {};
  }
}

/** Markdown as Slack's mrkdwn writes it. */
export function toMrkdwn(text: string): string {
  return text
    .replace(/^#{1,3} (.+)$/gm, "*$1*")
    .replace(/\*\*(.+?)\*\*/g, "*$1*")
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, "<$2|$1>")
    .replace(/~~(.+?)~~/g, "~$1~")
    .replace(/^- /gm, "• ");
}

export class SlackAdapter extends BaseAdapter {
  readonly config: IMAdapterConfig = {
    platform: "slack",
    displayName: "Slack",
    maxLength: 3000,
    chunkMode: "newline",
    supportsMarkdown: false,
    supportsCard: true,
    supportsMessageUpdate: true,
  };

  private blocks(message: IMOutboundMessage): unknown[] {
    const blocks: unknown[] = [];
    if (message.title) blocks.push({ type: "header", text: { type: "plain_text", text: message.title } });
    blocks.push({ type: "section", text: { type: "mrkdwn", text: toMrkdwn(message.content) } });
    if (message.footer) blocks.push({ type: "context", elements: [{ type: "mrkdwn", text: message.footer }] });
    return blocks;
  }

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    return { blocks: this.blocks(message) };
  }

  async replyToChat(token: string, target: IMReplyTarget, message: IMOutboundMessage): Promise<{ messageId?: string }> {
    const base = await serviceBase("slack");
    const body: Record<string, unknown> = { channel: target.chatId, blocks: this.blocks(message) };
    if (target.threadTs) body.thread_ts = target.threadTs;
    const response = await backendFetch(`${base}/api/chat.postMessage`, {
      method: "POST",
      headers: { "Content-Type": "application/json; charset=utf-8", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`[Slack] Reply failed: HTTP ${response.status}: ${await textOf(response)}`);
    const answer = await jsonOf(response);
    if (answer.ok !== true) throw new Error(`[Slack] Reply error: ${typeof answer.error === "string" && answer.error ? answer.error : "unknown"}`);
    return { messageId: typeof answer.ts === "string" ? answer.ts : undefined };
  }
}

export class CustomAdapter extends BaseAdapter {
  readonly config: IMAdapterConfig = {
    platform: "custom",
    displayName: "自定义 HTTP",
    maxLength: 100000,
    chunkMode: "length",
    supportsMarkdown: true,
    supportsCard: false,
  };

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    const body: Record<string, unknown> = {};
    if (message.title !== undefined) body.title = message.title;
    body.content = message.content;
    if (message.color !== undefined) body.color = message.color;
    if (message.footer !== undefined) body.footer = message.footer;
    body.timestamp = new Date().toISOString();
    return body;
  }
}
