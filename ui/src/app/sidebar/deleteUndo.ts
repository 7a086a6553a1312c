// Deleting a conversation with a 5-second undo. The conversation is set
// aside at once (gone from the lists, its run stopped, another one shown)
// and really deleted, files, offloaded results and outputs included, only
// when the undo window has passed; undoing brings it back whole, as it was.
// One conversation waits at a time: a second delete finishes the first.

import { create } from "zustand";
import { findNextActiveConversation, useChatStore } from "../../conversations/chatStore";
import { useSettingsStore } from "../../settings";

export const UNDO_WINDOW_MS = 5_000;

export interface DeleteUndoState {
  /** The conversation waiting to be deleted; hidden from every list. */
  pendingId: string | null;
}

export const useDeleteUndoStore = create<DeleteUndoState>()(() => ({ pendingId: null }));

let timer: ReturnType<typeof setTimeout> | undefined;

async function setAside(id: string): Promise<void> {
  const chat = useChatStore.getState();
  if (chat.conversations[id]?.status === "running") chat.cancelStreaming(id);
  if (chat.activeConversationId !== id) return;
  const successor = findNextActiveConversation(chat.conversationIndex, id);
  if (successor) await chat.switchConversation(successor.id);
  else chat.startNewConversation();
}

/** Deletes the waiting conversation now. */
export async function commitPendingDelete(): Promise<void> {
  const id = useDeleteUndoStore.getState().pendingId;
  if (id === null) return;
  clearTimeout(timer);
  timer = undefined;
  useDeleteUndoStore.setState({ pendingId: null });
  await useChatStore.getState().deleteConversation(id);
}

/**
 * Deletes a conversation, keeping it for 5 seconds so that the delete can be
 * undone. A conversation that cannot be exported is deleted at once, without
 * an undo. Answers whether an undo is offered.
 */
export async function deleteConversationWithUndo(id: string): Promise<boolean> {
  await useChatStore.getState().loadConversation(id);
  const text = useChatStore.getState().exportConversation(id);
  if (!text) {
    await useChatStore.getState().deleteConversation(id);
    return false;
  }
  if (useDeleteUndoStore.getState().pendingId === id) return true;
  void commitPendingDelete();
  useDeleteUndoStore.setState({ pendingId: id });
  timer = setTimeout(() => void commitPendingDelete(), UNDO_WINDOW_MS);
  await setAside(id);
  return true;
}

/** Brings the waiting conversation back and shows it. */
export function undoDelete(): void {
  const id = useDeleteUndoStore.getState().pendingId;
  if (id === null) return;
  clearTimeout(timer);
  timer = undefined;
  useDeleteUndoStore.setState({ pendingId: null });
  void useChatStore.getState().switchConversation(id);
  useSettingsStore.getState().setViewMode("chat");
}
