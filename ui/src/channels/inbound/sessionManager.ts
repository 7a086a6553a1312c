// Binds a chat (or a thread, or one person in a group) to a conversation:
// reset and continue words, session time-outs, and sessions that ended and
// can be resumed for a day.

import { useChatStore } from "../../conversations/chatStore";
import { messageText, type ChatMessage } from "../../conversations/records";
import { useIMChannelStore } from "../store";
import type { IMCapability, IMChannelConfig, IMInboundMessage, IMSession } from "../types";

const RESET_WORDS = ["新对话", "新话题", "new chat", "reset"];
const CONTINUE_WORDS = ["继续上次", "继续上一次", "恢复上次", "continue", "continue last", "resume"];
const ARCHIVE_KEEP_MS = 86_400_000;
const CONTEXT_PART = 50;

export interface SessionResolution {
  session: IMSession;
  isNew: boolean;
  isReset?: boolean;
  isRecovered?: boolean;
  hasRecoverableSession?: boolean;
  recoverableContext?: string;
  archivedConversationId?: string;
}

const matchesWord = (text: string, words: readonly string[]) => {
  const t = text.trim().toLowerCase();
  return words.some((w) => t === w || t.startsWith(w));
};

export function windowKey(message: IMInboundMessage): string {
  return !message.isDirect && message.senderId !== ""
    ? `${message.platform}:${message.chatId}:${message.senderId}:window`
    : `${message.platform}:${message.chatId}:window`;
}

export function sessionKey(message: IMInboundMessage): string {
  const thread = message.replyContext.threadId;
  return thread ? `${message.platform}:${message.chatId}:${thread}` : windowKey(message);
}

/** A platform id rather than a name a person would recognise. */
export function isReadableName(name: string): boolean {
  if (name === "") return false;
  return !(/^o[un]_[0-9a-f]{16,}$/i.test(name) || /^[UW][A-Z0-9]{8,}$/.test(name) || /^[0-9a-fA-F-]{16,}$/.test(name));
}

export function sessionTitle(message: IMInboundMessage): string {
  const who = isReadableName(message.senderName) ? message.senderName : message.text.trim().slice(0, 30) || message.senderName;
  return message.chatName ? `${who} · ${message.chatName}` : who;
}

/** The first question and the last answer of a conversation, for the user to recognise it. */
export function conversationContext(conversationId: string): string {
  const conversation = useChatStore.getState().conversations[conversationId];
  if (!conversation) return "";
  const text = (m: ChatMessage | undefined) => (m ? messageText(m.content) : "");
  const firstUser = text(conversation.messages.find((m) => m.role === "user" && !m.isSystem)).slice(0, CONTEXT_PART);
  const lastAssistant = text([...conversation.messages].reverse().find((m) => m.role === "assistant")).slice(0, CONTEXT_PART);
  if (!firstUser && !lastAssistant) return "(无上下文)";
  return `${firstUser} → ${lastAssistant}`;
}

const channels = () => useIMChannelStore.getState();

function timedOut(session: IMSession, now: number): boolean {
  const minutes = channels().channels[session.channelId]?.sessionTimeoutMinutes ?? 0;
  return minutes > 0 && now - session.lastActiveAt > minutes * 60_000;
}

export class IMSessionManager {
  peekSessionKey(message: IMInboundMessage): string {
    return sessionKey(message);
  }

  private create(key: string, message: IMInboundMessage, channel: IMChannelConfig, capability: IMCapability): IMSession {
    const chat = useChatStore.getState();
    const conversationId = chat.createConversation(channel.workspacePaths[0] ?? null, {
      imChannelId: channel.id,
      imPlatform: message.platform,
      skipActivate: true,
    });
    chat.renameConversation(conversationId, sessionTitle(message));
    const session: IMSession = {
      key,
      channelId: channel.id,
      conversationId,
      lastActiveAt: Date.now(),
      messageCount: 1,
      userId: message.senderId,
      userName: message.senderName,
      capability,
      platform: message.platform,
      chatId: message.chatId,
      ...(message.chatName ? { chatName: message.chatName } : {}),
    };
    channels().upsertSession(key, session);
    return session;
  }

  resolve(message: IMInboundMessage, channel: IMChannelConfig, capability: IMCapability): SessionResolution {
    const now = Date.now();
    const K = sessionKey(message);
    const W = windowKey(message);
    const store = channels();

    if (matchesWord(message.text, RESET_WORDS)) {
      const existing = store.sessions[K];
      let archivedConversationId: string | undefined;
      if (existing) {
        store.archiveSession(W, existing);
        store.removeSession(K);
        archivedConversationId = existing.conversationId;
      }
      return { session: this.create(K, message, channel, capability), isNew: true, isReset: true, archivedConversationId };
    }

    const archived = store.archivedSessions[W];
    if (matchesWord(message.text, CONTINUE_WORDS) && archived) {
      const restored: IMSession = { ...archived, lastActiveAt: now, capability };
      store.upsertSession(restored.key, restored);
      store.removeArchivedSession(W);
      return { session: restored, isNew: false, isRecovered: true, recoverableContext: conversationContext(restored.conversationId) };
    }

    let archivedConversationId: string | undefined;
    const existing = store.sessions[K];
    if (existing) {
      const known = Boolean(useChatStore.getState().conversationIndex[existing.conversationId]);
      if (known && !timedOut(existing, now)) {
        store.incrementSessionRound(K);
        return { session: { ...existing, messageCount: existing.messageCount + 1, lastActiveAt: now }, isNew: false };
      }
      store.archiveSession(W, existing);
      store.removeSession(K);
      archivedConversationId = existing.conversationId;
    }

    const session = this.create(K, message, channel, capability);
    const resumable = channels().archivedSessions[W];
    if (resumable) {
      return {
        session,
        isNew: true,
        hasRecoverableSession: true,
        recoverableContext: conversationContext(resumable.conversationId),
        archivedConversationId: archivedConversationId ?? resumable.conversationId,
      };
    }
    return { session, isNew: true, archivedConversationId };
  }

  cleanup(): void {
    const now = Date.now();
    const store = channels();
    for (const session of Object.values(store.sessions)) {
      if (timedOut(session, now)) {
        store.archiveSession(session.key, session);
        store.removeSession(session.key);
      }
    }
    for (const [key, session] of Object.entries(channels().archivedSessions)) {
      if (now - session.lastActiveAt > ARCHIVE_KEEP_MS) store.removeArchivedSession(key);
    }
  }
}

export const imSessionManager = new IMSessionManager();
