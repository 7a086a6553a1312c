// Takes each inbound message from parsing to the agent's answer in the chat:
// duplicates, response mode and access first, then at most five runs at
// once, never two for one session, each session's further messages queued.

import { errorText } from "../../platform";
import { createLogger } from "../../base/logger";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage } from "../../conversations/records";
import { formatMessage, getMessages } from "../../settings";
import { runAgentLoop } from "../../agent/loop/agentLoop";
import { extractMemoriesFromConversation } from "../../agent/memory/extractor";
import { getAdapter } from "../adapters/registry";
import { useIMChannelStore } from "../store";
import { imTokenCache } from "../tokenCache";
import { triggerLinks } from "../triggerLinks";
import type { IMCapability, IMChannelConfig, IMInboundMessage } from "../types";
import { checkIMAccess, imCapabilityPolicy } from "./access";
import { imSessionManager } from "./sessionManager";
import { addFeishuProcessingReaction, sendFinalReply, sendThinkingPlaceholder, type IMReplyState } from "./streamingReply";

const log = createLogger("IMChannel");

export const MAX_CONCURRENT = 5;
export const MAX_SESSION_QUEUE = 5;
export const AGENT_TIMEOUT_MS = 180_000;
const DEDUP_MS = 1_800_000;
const CLEANUP_MS = 300_000;
/** How long a timed-out run may take to stop before the session moves on anyway. */
const CANCEL_WAIT_MS = 10_000;

interface SessionEntry {
  message: IMInboundMessage;
  channel: IMChannelConfig;
  capability: IMCapability;
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : errorText(error));
const channels = () => useIMChannelStore.getState();

/** The chat's words go in as typed: a plain string replace would read `$&`, `` $` `` and `$'` in them as patterns. */
export function recoveredSessionText(template: string, context: string | undefined): string {
  return formatMessage(template, { context: context ?? "" });
}

function firstEnabledChannel(platform: string): IMChannelConfig | undefined {
  return channels().getChannelsByPlatform(platform).find((c) => c.enabled);
}

function replyText(message: ChatMessage): string {
  if (typeof message.content === "string") return message.content;
  return message.content.flatMap((b) => (b.type === "text" ? [b.text] : [])).join("\n");
}

function lastAnswer(conversationId: string): string {
  const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
  const last = [...messages].reverse().find((m) => m.role === "assistant");
  return last ? replyText(last) : "";
}

/** Sends a short text as its own reply, after the placeholder, without waiting. */
function tellInBackground(message: IMInboundMessage, text: string): void {
  void sendThinkingPlaceholder(message.platform, message.replyContext)
    .then((state) => sendFinalReply(state, { content: text }))
    .catch((error: unknown) => log.warn("Notice to the chat failed:", errorMessage(error)));
}

export class IMChannelRouter {
  runningCount = 0;
  /** How long an agent run may take (a field so tests can shorten it). */
  agentTimeoutMs = AGENT_TIMEOUT_MS;
  private queuedMessages: { message: IMInboundMessage; channelId: string }[] = [];
  private recentMessageIds = new Map<string, number>();
  private activeSessions = new Set<string>();
  private sessionQueues = new Map<string, SessionEntry[]>();
  private cleanupInterval: ReturnType<typeof setInterval> | null = null;

  start(): void {
    if (this.cleanupInterval) clearInterval(this.cleanupInterval);
    this.cleanupInterval = setInterval(() => {
      imSessionManager.cleanup();
      const oldest = Date.now() - DEDUP_MS;
      for (const [key, at] of this.recentMessageIds) if (at < oldest) this.recentMessageIds.delete(key);
    }, CLEANUP_MS);
    log.info("Router started");
  }

  stop(): void {
    if (this.cleanupInterval) clearInterval(this.cleanupInterval);
    this.cleanupInterval = null;
    this.queuedMessages = [];
    this.recentMessageIds.clear();
    this.activeSessions.clear();
    this.sessionQueues.clear();
    this.runningCount = 0;
    log.info("Router stopped");
  }

  /** Decides at once what becomes of the message; the processing itself runs on. */
  dispatchMessage(message: IMInboundMessage): void {
    const now = Date.now();
    const { replyContext: rc } = message;
    const dedupKey = rc.messageId ? `${message.platform}:${rc.messageId}` : [message.platform, message.chatId, message.senderId, message.text].join(":");
    const seen = this.recentMessageIds.get(dedupKey);
    if (seen !== undefined && now - seen < DEDUP_MS) {
      log.info("Duplicate message skipped");
      return;
    }
    this.recentMessageIds.set(dedupKey, now);

    const channel = firstEnabledChannel(message.platform);
    if (!channel) return;
    if (!message.isDirect && channel.responseMode !== "all_messages" && !message.isMention) return;

    // Nothing runs for a sender the channel does not admit.
    const access = checkIMAccess(message.senderId, channel);
    if (!access.allowed) {
      log.warn(`Auth denied for ${message.senderId}: ${access.reason}`);
      return;
    }

    const key = imSessionManager.peekSessionKey(message);
    if (this.activeSessions.has(key)) {
      const queue = this.sessionQueues.get(key) ?? [];
      if (queue.length >= MAX_SESSION_QUEUE) {
        log.warn("Session queue full, dropping message");
        tellInBackground(message, getMessages().imChannel.sessionQueueFull);
      } else {
        queue.push({ message, channel, capability: access.capability });
        this.sessionQueues.set(key, queue);
      }
      return;
    }

    if (this.runningCount >= MAX_CONCURRENT) {
      log.info("Concurrency limit reached, queueing message");
      this.queuedMessages.push({ message, channelId: channel.id });
      tellInBackground(message, `收到！当前有 ${this.runningCount} 个请求正在处理，你的请求已排队（第 ${this.queuedMessages.length} 位），请稍候。`);
      return;
    }

    this.activeSessions.add(key);
    void this.runSlot(key, { message, channel, capability: access.capability });
  }

  /** One running place: the message, then whatever its session queued meanwhile. */
  private async runSlot(key: string, first: SessionEntry): Promise<void> {
    this.runningCount += 1;
    let entry: SessionEntry | undefined = first;
    while (entry) {
      await this.processMessage(entry.message, entry.channel, entry.capability);
      const queue = this.sessionQueues.get(key);
      entry = queue?.shift();
      if (queue && queue.length === 0) this.sessionQueues.delete(key);
    }
    this.activeSessions.delete(key);
    this.runningCount = Math.max(0, this.runningCount - 1);
    this.processQueue();
  }

  private processQueue(): void {
    while (this.queuedMessages.length > 0 && this.runningCount < MAX_CONCURRENT) {
      const { message, channelId } = this.queuedMessages.shift()!;
      const channel = channels().channels[channelId];
      if (!channel || !channel.enabled) continue;
      const access = checkIMAccess(message.senderId, channel);
      if (!access.allowed) continue;
      const key = imSessionManager.peekSessionKey(message);
      if (this.activeSessions.has(key)) {
        const queue = this.sessionQueues.get(key) ?? [];
        queue.push({ message, channel, capability: access.capability });
        this.sessionQueues.set(key, queue);
        continue;
      }
      this.activeSessions.add(key);
      void this.runSlot(key, { message, channel, capability: access.capability });
      return;
    }
  }

  private async processMessage(message: IMInboundMessage, channel: IMChannelConfig, capability: IMCapability): Promise<void> {
    const t = getMessages().imChannel;
    let removeReaction: (() => Promise<void>) | null = null;
    const setStatus = (status: "connected" | "error", error?: string) => channels().setChannelStatus(channel.id, status, error);
    try {
      const r = imSessionManager.resolve(message, channel, capability);
      const workspace = channel.workspacePaths[0] ?? null;
      if (r.archivedConversationId) {
        extractMemoriesFromConversation(r.archivedConversationId, workspace).catch(() => undefined);
      }
      if (r.isNew && message.platform === "feishu" && message.senderId) void this.lookUpFeishuName(r.session.key, channel, message.senderId);

      if (r.isReset || r.isRecovered) {
        const state = await sendThinkingPlaceholder(message.platform, message.replyContext);
        const text = r.isReset ? t.sessionResetConfirm : recoveredSessionText(t.sessionRecovered, r.recoverableContext);
        await sendFinalReply(state, { content: text });
        setStatus("connected");
        log.info(r.isReset ? `Session reset for ${message.senderName}` : `Recovered session for ${message.senderName}`);
        return;
      }
      if (r.hasRecoverableSession) tellInBackground(message, t.sessionExpiredHint);

      let state: IMReplyState;
      if (getAdapter(message.platform)?.config.supportsMessageUpdate) {
        removeReaction = await addFeishuProcessingReaction(message.platform, message.replyContext);
        state = { platform: message.platform, supportsUpdate: true, replyContext: message.replyContext };
      } else {
        state = await sendThinkingPlaceholder(message.platform, message.replyContext);
      }

      let prompt = message.text;
      if (r.isNew) {
        const earlier = triggerLinks().takeIMTriggerReply(message.platform, message.chatId);
        if (earlier) {
          prompt = `${message.text}\n\n[上下文] 触发器「${earlier.triggerName}」刚才在这个群处理了一条消息，结果如下：\n${earlier.summary}\n\n用户可能在追问上述触发器的处理结果，请结合这个上下文回答。`;
          log.info(`Injected trigger context from "${earlier.triggerName}" for chat ${message.chatId}`);
        }
      }

      const conversationId = r.session.conversationId;
      await this.runAgent(conversationId, prompt, capability, { platform: message.platform, workspacePath: workspace, capability });

      const answer = lastAnswer(conversationId);
      if (answer) {
        const sent = await sendFinalReply(state, { content: answer, footer: `Tarvolen AI · ${new Date().toLocaleString("zh-CN")}` });
        if (!sent.success) log.warn(`Reply send failed: ${sent.error}`);
      } else {
        log.warn(`No AI reply found for conversation ${conversationId}`);
      }
      setStatus("connected");
      log.info(`Completed: ${message.senderName} in ${message.platform}`);
    } catch (error) {
      const text = errorMessage(error);
      log.error("Error processing message:", text);
      setStatus("error", text);
      const shown = text.length > 100 ? `${text.slice(0, 100)}...` : text;
      const adapter = getAdapter(message.platform);
      await sendFinalReply(
        { platform: message.platform, supportsUpdate: adapter?.config.supportsMessageUpdate === true, replyContext: message.replyContext },
        { content: `塔沃AI处理出错: ${shown}` },
      ).catch(() => undefined);
    } finally {
      if (removeReaction) await removeReaction().catch(() => undefined);
    }
  }

  /** Runs the agent with the channel's limits; a run past the time limit is stopped before the session goes on. */
  private async runAgent(conversationId: string, prompt: string, capability: IMCapability, imContext: { platform: string; workspacePath: string | null; capability: IMCapability }): Promise<void> {
    const policy = imCapabilityPolicy(capability);
    const run = runAgentLoop(conversationId, prompt, { ...policy, blockedTools: ["request_workspace"], imContext });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<"timeout">((resolve) => (timer = setTimeout(() => resolve("timeout"), this.agentTimeoutMs)));
    const outcome = await Promise.race([run, timeout]);
    clearTimeout(timer);
    if (outcome !== "timeout") return;
    useChatStore.getState().getAbortController(conversationId).abort();
    await Promise.race([run.catch(() => undefined), new Promise((resolve) => setTimeout(resolve, CANCEL_WAIT_MS))]);
    throw new Error(`Agent timed out after ${Math.round(this.agentTimeoutMs / 1000)}s`);
  }

  private async lookUpFeishuName(key: string, channel: IMChannelConfig, openId: string): Promise<void> {
    try {
      const adapter = getAdapter("feishu");
      if (!adapter?.resolveUserName) return;
      const token = await imTokenCache.getToken("feishu", channel.appId, channel.appSecret);
      const name = await adapter.resolveUserName(token, openId);
      if (!name) return;
      const session = channels().sessions[key];
      if (!session) return;
      channels().upsertSession(key, { ...session, userName: name });
      useChatStore.getState().renameConversation(session.conversationId, session.chatName ? `${name} · ${session.chatName}` : name);
      log.info(`Resolved Feishu user name: ${openId} → ${name}`);
    } catch (error) {
      log.warn(`Failed to resolve user name for ${openId}:`, errorMessage(error));
    }
  }
}

export const imChannelRouter = new IMChannelRouter();
