// Turns a finished run's conversation into a message and delivers it: to a
// webhook of a supported platform, or through a channel's API to its chats.
// Every failure ends in a result with `success` false, never a throw.

import { errorText } from "../../platform";
import { useChatStore } from "../../conversations/chatStore";
import { contentText } from "../../agent/loop/contextBudget";
import { getAdapter, imTokenCache, useIMChannelStore, type IMOutboundMessage, type IMReplyContext } from "../../channels";
import { formatAutomationTime } from "../format";
import { lastAssistantText } from "../runConversation";
import type { ExtractMode, TriggerOutputConfig } from "./types";

export interface TriggerOutputContext {
  triggerName: string;
  eventSummary?: string;
  aiResponse: string;
  runTime?: string;
  timestamp: string;
  eventData?: string;
}

export interface SendResult {
  success: boolean;
  error?: string;
}

export type IdType = "chat_id" | "open_id";

export interface OutputTarget {
  id: string;
  type: IdType;
}

export const NO_RESULT = "(无结果)";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : errorText(error));

/** The comma-separated ids as targets: chats first, then users; blanks and empty entries dropped. */
export function outputTargets(chatIds: string | undefined, userIds: string | undefined): OutputTarget[] {
  const split = (text: string | undefined, type: IdType) =>
    (text ?? "")
      .split(",")
      .map((id) => id.trim())
      .filter((id) => id !== "")
      .map((id) => ({ id, type }));
  return [...split(chatIds, "chat_id"), ...split(userIds, "open_id")];
}

const VARIABLES: [string, keyof TriggerOutputContext][] = [
  ["$TRIGGER_NAME", "triggerName"],
  ["$EVENT_SUMMARY", "eventSummary"],
  ["$AI_RESPONSE", "aiResponse"],
  ["$RUN_TIME", "runTime"],
  ["$TIMESTAMP", "timestamp"],
  ["$EVENT_DATA", "eventData"],
];

export class TriggerOutputSender {
  /** Fills the template's variables, one after the other, each value inserted exactly as written. */
  replaceVariables(template: string, context: TriggerOutputContext): string {
    let text = template;
    for (const [name, key] of VARIABLES) text = text.split(name).join(context[key] ?? "");
    return text;
  }

  extractAIResponse(conversationId: string, mode: ExtractMode): string {
    const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
    if (mode === "full") {
      return messages
        .filter((m) => m.role === "user" || m.role === "assistant")
        .map((m) => `**${m.role === "user" ? "事件" : "塔沃AI"}**: ${contentText(m.content)}`)
        .join("\n\n");
    }
    return lastAssistantText(conversationId) ?? NO_RESULT;
  }

  buildMessage(conversationId: string, config: Pick<TriggerOutputConfig, "extractMode" | "customTemplate">, context: TriggerOutputContext): IMOutboundMessage {
    const response = this.extractAIResponse(conversationId, config.extractMode);
    context.aiResponse = response;
    const content = config.extractMode === "custom_template" && config.customTemplate ? this.replaceVariables(config.customTemplate, context) : response;
    return { content, title: context.triggerName, color: "info", footer: `Tarvolen AI · ${context.timestamp}` };
  }

  async send(config: TriggerOutputConfig, message: IMOutboundMessage, replyContext?: IMReplyContext, idType?: IdType): Promise<SendResult> {
    try {
      if (config.target === "im_channel") return await this.sendViaIMChannel(config, message, replyContext, idType);
      if (!config.platform || !config.webhookUrl) return { success: false, error: "Missing platform or webhookUrl" };
      const adapter = getAdapter(config.platform);
      if (!adapter) return { success: false, error: `Unknown platform: ${config.platform}` };
      await adapter.sendMessage(config.webhookUrl, message, config.customHeaders);
      return { success: true };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  async testSend(platform: string, webhookUrl: string, customHeaders?: Record<string, string>): Promise<SendResult> {
    const adapter = getAdapter(platform);
    if (!adapter) return { success: false, error: `Unknown platform: ${platform}` };
    try {
      await adapter.sendMessage(
        webhookUrl,
        { content: "Tarvolen AI 连接测试成功", title: "测试消息", color: "success", footer: `Tarvolen AI · ${formatAutomationTime(Date.now())}` },
        customHeaders,
      );
      return { success: true };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  private async sendViaIMChannel(config: TriggerOutputConfig, message: IMOutboundMessage, replyContext?: IMReplyContext, idType?: IdType): Promise<SendResult> {
    if (!config.outputChannelId) return { success: false, error: "No output channel ID configured" };
    const channel = useIMChannelStore.getState().channels[config.outputChannelId];
    if (!channel) return { success: false, error: `IM channel not found: ${config.outputChannelId}` };
    const adapter = getAdapter(channel.platform);
    if (!adapter) return { success: false, error: `Unknown platform: ${channel.platform}` };

    let targets = outputTargets(config.outputChatIds, config.outputUserIds);
    if (targets.length === 0 && config.outputChatId) targets = [{ id: config.outputChatId, type: idType ?? "chat_id" }];
    if (targets.length === 0) {
      if (channel.platform === "dingtalk" && replyContext?.sessionWebhook) {
        try {
          await adapter.sendMessage(replyContext.sessionWebhook, message);
          return { success: true };
        } catch (error) {
          return { success: false, error: messageOf(error) };
        }
      }
      if (replyContext?.chatId) targets = [{ id: replyContext.chatId, type: "chat_id" }];
    }
    if (targets.length === 0) return { success: false, error: "No target chat/user ID available" };
    if (!adapter.replyToChat) return { success: false, error: `Platform ${channel.platform} does not support API-based message sending` };

    const dropTokenFor = (text: string) => {
      if (text.includes("401") || text.includes("token") || text.includes("auth")) imTokenCache.invalidate(channel.platform, channel.appId);
    };
    try {
      const token = await imTokenCache.getToken(channel.platform, channel.appId, channel.appSecret);
      const results = await Promise.allSettled(targets.map((t) => adapter.replyToChat!(token, { chatId: t.id, receiveIdType: t.type }, message)));
      const failures = results.filter((r): r is PromiseRejectedResult => r.status === "rejected");
      if (failures.length === 0) return { success: true };
      const first = messageOf(failures[0]!.reason);
      dropTokenFor(first);
      const sent = targets.length - failures.length;
      return { success: sent > 0, error: `${sent}/${targets.length} sent. Error: ${first}` };
    } catch (error) {
      const text = messageOf(error);
      dropTokenFor(text);
      return { success: false, error: text };
    }
  }
}

export const triggerOutputSender = new TriggerOutputSender();
