// Sends the "thinking" placeholder (or a Feishu reaction) and the final
// answer back to the chat a message came from.

import { errorText } from "../../platform";
import { backendFetch } from "../../base/backendFetch";
import { createLogger } from "../../base/logger";
import { jsonOf } from "../adapters/base";
import { getAdapter } from "../adapters/registry";
import { serviceBase } from "../serviceBases";
import { useIMChannelStore } from "../store";
import { imTokenCache } from "../tokenCache";
import type { IMOutboundMessage, IMReplyContext } from "../types";

const log = createLogger("StreamingReply");
export const THINKING_TEXT = "收到，正在分析...";

export interface IMReplyState {
  platform: string;
  supportsUpdate: boolean;
  replyContext: IMReplyContext;
  placeholderMessageId?: string;
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : errorText(error));

export function getChannelCredentials(platform: string): { appId: string; appSecret: string } | null {
  const channel = useIMChannelStore.getState().getChannelsByPlatform(platform).find((c) => c.enabled);
  if (!channel || !channel.appId || !channel.appSecret) return null;
  return { appId: channel.appId, appSecret: channel.appSecret };
}

export type ReplyOutcome = { sent: true; messageId?: string } | { sent: false; error: string };

export async function replyViaAdapter(platform: string, context: IMReplyContext, message: IMOutboundMessage): Promise<ReplyOutcome> {
  const adapter = getAdapter(platform);
  if (!adapter?.replyToChat) return { sent: false, error: "adapter_no_reply" };
  if (!context.chatId) return { sent: false, error: "no_reply_context" };
  const credentials = getChannelCredentials(platform);
  if (!credentials) return { sent: false, error: "no_credentials" };
  try {
    const token = await imTokenCache.getToken(platform, credentials.appId, credentials.appSecret);
    const answer = await adapter.replyToChat(token, { chatId: context.chatId, messageId: context.messageId, threadTs: context.threadId }, message);
    return { sent: true, messageId: answer.messageId };
  } catch (error) {
    const text = errorMessage(error);
    if (/401|token|auth/i.test(text)) imTokenCache.invalidate(platform, credentials.appId);
    return { sent: false, error: text };
  }
}

export async function sendThinkingPlaceholder(platform: string, context: IMReplyContext, text = THINKING_TEXT): Promise<IMReplyState> {
  const adapter = getAdapter(platform);
  const state: IMReplyState = { platform, supportsUpdate: adapter?.config.supportsMessageUpdate === true, replyContext: context };
  if (context.sessionWebhook && adapter) {
    try {
      await adapter.sendMessage(context.sessionWebhook, { content: text });
    } catch (error) {
      log.warn("Thinking send failed (non-critical):", errorMessage(error));
    }
    return state;
  }
  const outcome = await replyViaAdapter(platform, context, { content: text });
  if (outcome.sent && outcome.messageId) state.placeholderMessageId = outcome.messageId;
  return state;
}

export async function sendFinalReply(state: IMReplyState, message: IMOutboundMessage): Promise<{ success: boolean; error?: string }> {
  const adapter = getAdapter(state.platform);
  if (!adapter) return { success: false, error: `Unknown platform: ${state.platform}` };
  if (state.replyContext.sessionWebhook) {
    try {
      await adapter.sendMessage(state.replyContext.sessionWebhook, message);
      return { success: true };
    } catch (error) {
      return { success: false, error: errorMessage(error) };
    }
  }
  const outcome = await replyViaAdapter(state.platform, state.replyContext, message);
  if (outcome.sent) return { success: true };
  log.info(`No direct reply channel for ${state.platform}. Reply stored in conversation only. Reason: ${outcome.error}`);
  return { success: true, error: `no_direct_reply:${state.platform}:${outcome.error}` };
}

/** Marks the message as being worked on; answers the function that takes the mark away again. */
export async function addFeishuProcessingReaction(platform: string, context: IMReplyContext): Promise<(() => Promise<void>) | null> {
  if (platform !== "feishu" || !context.messageId) return null;
  const credentials = getChannelCredentials(platform);
  if (!credentials) return null;
  const messageId = context.messageId;
  try {
    const base = await serviceBase("feishu");
    const token = await imTokenCache.getToken("feishu", credentials.appId, credentials.appSecret);
    const response = await backendFetch(`${base}/open-apis/im/v1/messages/${encodeURIComponent(messageId)}/reactions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ reaction_type: { emoji_type: "Get" } }),
    });
    const answer = await jsonOf(response);
    const reactionId = (answer.data as { reaction_id?: unknown } | undefined)?.reaction_id;
    if (!response.ok || answer.code !== 0 || typeof reactionId !== "string" || !reactionId) return null;
    return async () => {
      try {
        const fresh = await imTokenCache.getToken("feishu", credentials.appId, credentials.appSecret);
        await backendFetch(`${base}/open-apis/im/v1/messages/${encodeURIComponent(messageId)}/reactions/${encodeURIComponent(reactionId)}`, {
          method: "DELETE",
          headers: { Authorization: `Bearer ${fresh}` },
        });
      } catch {
        // the mark stays; nothing else depends on it
      }
    };
  } catch {
    return null;
  }
}
