// Connects the sub-agent and background registries to the chat store: a
// deleted conversation takes its background agents with it, and a result is
// delivered only to a conversation that still exists.

import { useChatStore } from "../../conversations/chatStore";
import { connectChatStore } from "../../conversations/chatStoreLinks";
import { removeConversationAgents, setConversationLookup } from "./backgroundAgents";
import { abortSubagent } from "./subagentRegistry";

let wired = false;

export function wireAgentRegistries(): void {
  if (wired) return;
  wired = true;
  connectChatStore({ removeConversationAgents, abortSubagent });
  // A conversation unloaded from memory still exists: its queue waits for its next run.
  setConversationLookup((id) => {
    const state = useChatStore.getState();
    return id in state.conversations || id in state.conversationIndex;
  });
}
