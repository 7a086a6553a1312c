// What the message actions do to a conversation: delete, edit and resend,
// regenerate and retry. Every removal goes through the chat store, which
// removes the messages from the conversation's file too, so nothing comes
// back after a restart.

import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage } from "../../conversations/records";
import { readFileAsBase64 } from "./imageData";
import { runAgentLoop, type OutgoingImage } from "./sendMessage";
import { imageBlocks, resendText } from "./turns";

/**
 * The images of a message as the loop takes them, with ids made by `idOf`.
 * A stored message keeps only the file an image was saved to, so the data is
 * read back from it; an image without data or a readable file is left out
 * (an empty one would make the model's request fail).
 */
export async function messageImages(message: ChatMessage, idOf: (index: number) => string): Promise<OutgoingImage[]> {
  const found = await Promise.all(
    imageBlocks(message.content).map(async (block) => {
      const data = block.source.data || (block.filePath ? await readFileAsBase64(block.filePath) : null);
      return data ? { data, mediaType: block.source.media_type } : null;
    }),
  );
  return found
    .filter((image): image is { data: string; mediaType: string } => image !== null)
    .map((image, index) => ({ id: idOf(index), ...image }));
}

/** The question of a turn: its first user message that is not a system note. */
function turnQuestion(messages: readonly ChatMessage[], loopId: string): ChatMessage | undefined {
  return messages.find((m) => m.role === "user" && !m.isSystem && m.loopId === loopId);
}

/**
 * Takes the messages out now, then runs `text` once the images are read
 * (their files stay where they are when the messages go).
 */
function rerun(conversationId: string, fromMessageId: string, text: string, images: Promise<OutgoingImage[]>): void {
  useChatStore.getState().deleteMessagesFrom(conversationId, fromMessageId);
  void images.then((list) => runAgentLoop(conversationId, text, list));
}

/** Delete: a user message takes its whole turn, an assistant message every answer of its turn. */
export function deleteFromConversation(conversationId: string, message: ChatMessage): void {
  const chat = useChatStore.getState();
  const messages = chat.conversations[conversationId]?.messages ?? [];
  // A message added while the turn ran goes alone; the turn's question takes the turn.
  if (message.loopId !== undefined && message.role === "user" && turnQuestion(messages, message.loopId)?.id === message.id) {
    chat.deleteLoopMessages(conversationId, message.loopId);
    return;
  }
  if (message.role === "user") {
    chat.deleteMessage(conversationId, message.id);
    return;
  }
  if (message.loopId !== undefined) {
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
  rerun(conversationId, message.id, resendText(message, text), messageImages(message, (index) => `edit-${time}-${index}`));
}

/** Runs the question of an answer again: its turn's user message, or the last one before it. */
export function regenerate(conversationId: string, message: ChatMessage): void {
  const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
  const at = messages.findIndex((m) => m.id === message.id);
  let user = message.loopId !== undefined ? turnQuestion(messages, message.loopId) : undefined;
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
  rerun(conversationId, user.id, resendText(user), messageImages(user, (index) => `regen-${time}-${index}`));
}

/**
 * Runs a failed turn again. The loop adds the question as a new message, so
 * the old question goes with the answers (keeping it would show it twice).
 */
export function retryTurn(conversationId: string, turnMessages: readonly ChatMessage[]): void {
  const user = turnMessages.find((m) => m.role === "user" && !m.isSystem);
  if (!user || !turnMessages.some((m) => m.role === "assistant")) return;
  rerun(conversationId, user.id, resendText(user), messageImages(user, (index) => `retry-${index}`));
}
