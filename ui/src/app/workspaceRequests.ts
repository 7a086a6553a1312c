// A workspace request can only be answered in the conversation that asked:
// when it belongs to a conversation that is not (or no longer) the active
// one, nobody can see its dialog, so it is answered with no folder at once
// instead of holding that run for the full time-out.

import { getPendingWorkspaceRequest, resolveWorkspaceRequest, subscribeWorkspaceRequest } from "../agent/tools";
import { useChatStore } from "../conversations/chatStore";

function answerUnseen(): void {
  const pending = getPendingWorkspaceRequest();
  if (!pending || pending.conversationId === "") return;
  if (pending.conversationId !== useChatStore.getState().activeConversationId) resolveWorkspaceRequest(null);
}

/** Watches the workspace requests and the active conversation; answers the function that stops watching. */
export function watchWorkspaceRequests(): () => void {
  const unsubscribeRequests = subscribeWorkspaceRequest(answerUnseen);
  const unsubscribeChat = useChatStore.subscribe((state, previous) => {
    if (state.activeConversationId !== previous.activeConversationId) answerUnseen();
  });
  answerUnseen();
  return () => {
    unsubscribeRequests();
    unsubscribeChat();
  };
}
