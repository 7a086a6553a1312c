// What the message actions do to a conversation: delete, edit and resend,
// regenerate and retry. Every removal goes through the chat store, which
// removes the messages from the conversation's file too, so nothing comes
// back after a restart.

import { useChatStore } from "../../agent/chatStore";
import type { ChatMessage } from "../../agent/records";
import { runAgentLoop, type OutgoingImage } from "./sendMessage";
import { imageBlocks, resendText } from "./turns";

/**
 * The images of a message as the loop takes them, with ids made by `idOf`.
 * A stored message keeps no image data (only the file it came from), and an
 * empty image would make the model's request fail: those are left out.
 */
export function messageImages(message: ChatMessage, idOf: (index: number) => string): OutgoingImage[] {
  return imageBlocks(message.content)
    .filter((block) => block.source.data !== "")
    .map((block, index) => ({ id: idOf(index), data: block.source.data, mediaType: block.source.media_type }));
}

/** Delete: a user message takes its whole turn, an assistant message every answer of its turn. */
export function deleteFromConversation(conversationId: string, message: ChatMessage): void {
  const chat = useChatStore.getState();
  if (message.loopId !== undefined && message.role === "user") {
    chat.deleteLoopMessages(conversationId, message.loopId);
    return;
  }
  if (message.loopId !== undefined) {
    const messages = chat.conversations[conversationId]?.messages ?? [];
    for (const other of messages) {
      if (other.role === "assistant" && other.loopId === message.loopId) chat.deleteMessage(conversationId, other.id);
    }
    return;
  }
  chat.deleteMessage(conversationId, message.id);
}

/** Replaces a user message (and everything after it) with the edited text, and runs it. */
export function editAndResend(conversationId: string, message: ChatMessage, text: string): void {
  const time = Date.now();
  const images = messageImages(message, (index) => `edit-${time}-${index}`);
  useChatStore.getState().deleteMessagesFrom(conversationId, message.id);
  void runAgentLoop(conversationId, resendText(message, text), images);
}

/** Runs the question of an answer again: its turn's user message, or the last one before it. */
export function regenerate(conversationId: string, message: ChatMessage): void {
  const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
  const at = messages.findIndex((m) => m.id === message.id);
  let user = message.loopId !== undefined ? messages.find((m) => m.role === "user" && m.loopId === message.loopId) : undefined;
  if (!user) {
    for (let i = at - 1; i >= 0; i--) {
      if (messages[i].role === "user" && !messages[i].isSystem) {
        user = messages[i];
        break;
      }
    }
  }
  if (!user) return;
  const time = Date.now();
  const images = messageImages(user, (index) => `regen-${time}-${index}`);
  const text = resendText(user);
  useChatStore.getState().deleteMessagesFrom(conversationId, user.id);
  void runAgentLoop(conversationId, text, images);
}

/**
 * Runs a failed turn again. The loop adds the question as a new message, so
 * the old question goes with the answers (keeping it would show it twice).
 */
export function retryTurn(conversationId: string, turnMessages: readonly ChatMessage[]): void {
  const user = turnMessages.find((m) => m.role === "user");
  if (!user || !turnMessages.some((m) => m.role === "assistant")) return;
  const images = messageImages(user, (index) => `retry-${index}`);
  const text = resendText(user);
  useChatStore.getState().deleteMessagesFrom(conversationId, user.id);
  void runAgentLoop(conversationId, text, images);
}
