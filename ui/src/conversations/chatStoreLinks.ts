// What the chat store asks of the modules that read it. The registry breaks
// the cycles chat store -> project store -> chat store (a new conversation
// takes the project of its workspace) and chat store -> background agents ->
// agent loop -> chat store (deleting a conversation stops its agents); the
// instant-messaging sessions and the computer-use session read the chat
// store in the same way. The workspace, the skill hooks and the
// execution records sit above the chat store's floor and connect here too.
// Each connects its part when it loads (`connectChatStore`); until then the
// store runs without it.

import { createLinkRegistry } from "../base/linkRegistry";

export interface ChatStoreLinks {
  /** The id of the project whose workspace is `path`, if any. */
  projectIdForWorkspace(path: string): string | undefined;
  /** Makes `path` the current workspace, or clears it for null. */
  setWorkspace(path: string | null): void;
  /** Ends the computer-use session (the store also hides the border and shows the window). */
  endComputerUseSession(): void;
  /** Releases every skill hook registered under conversationId + ":" + skill name. */
  releaseSkillHooks(conversationId: string): void;
  /** Drops the conversation's execution records. */
  clearExecutions(conversationId: string): void;
  /** Deletes the conversation's background agents; answers the ids of sub-agents still running. */
  removeConversationAgents(conversationId: string): string[];
  abortSubagent(subagentId: string): void;
  /** Removes every instant-messaging session of the conversation. */
  removeIMSessions(conversationId: string): void;
  /** Clears the conversation's sidebar notice count. */
  clearNoticeBadge(conversationId: string): void;
}

const defaults: ChatStoreLinks = {
  projectIdForWorkspace: () => undefined,
  setWorkspace: () => undefined,
  endComputerUseSession: () => undefined,
  releaseSkillHooks: () => undefined,
  clearExecutions: () => undefined,
  removeConversationAgents: () => [],
  abortSubagent: () => undefined,
  removeIMSessions: () => undefined,
  clearNoticeBadge: () => undefined,
};

const registry = createLinkRegistry<ChatStoreLinks>(() => ({ ...defaults }));

export const connectChatStore = registry.connect;
export const chatStoreLinks = registry.current;
export const resetChatStoreLinks = registry.reset;
