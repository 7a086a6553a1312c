// Fixtures for the chat view's tests: the fake platform, English texts, a
// usable model, and conversations put straight into the chat store.

import { cleanup } from "@testing-library/react";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage, Conversation } from "../../conversations/records";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { createDefaultSettings, useSettingsStore } from "../../settings";
import { initLocaleSetting } from "../../settings/i18n";
import { useSkillDraftsStore } from "../../skills/drafts/draftsStore";
import { resetChatViewLinks } from "./chatViewLinks";
import { setRunAgentLoop } from "./sendMessage";

export const PROVIDER_ID = "anthropic";

/** Fake platform, English, and the settings with a keyed provider as the active model. */
export function setUpChatTest(): FakePlatform {
  const fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  const settings = createDefaultSettings();
  const providers = settings.providers.map((p) =>
    p.id === PROVIDER_ID ? { ...p, enabled: true, apiKey: "sk-test", models: [{ id: "claude-x", label: "Claude X", capabilities: [] }] } : p,
  );
  useSettingsStore.setState({ ...settings, providers, activeModel: { providerId: PROVIDER_ID, modelId: "claude-x" } });
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null, pendingInput: null, agentStatus: "idle" });
  return fake;
}

export function tearDownChatTest(fake: FakePlatform): void {
  cleanup();
  resetChatViewLinks();
  useSkillDraftsStore.setState({ drafts: [], isLoading: false, lastRefreshedAt: null, lastError: null });
  setRunAgentLoop(null);
  fake.uninstall();
}

export function conversation(id: string, messages: ChatMessage[], extra: Partial<Conversation> = {}): Conversation {
  return { id, title: id, createdAt: 0, updatedAt: 0, workspacePath: null, messages, status: "idle", ...extra };
}

/** Puts conversations in the store and makes the first one active. */
export function showConversations(...list: Conversation[]): void {
  useChatStore.setState({
    conversations: Object.fromEntries(list.map((c) => [c.id, c])),
    conversationIndex: Object.fromEntries(
      list.map((c) => [c.id, { id: c.id, title: c.title, createdAt: 0, updatedAt: 0, messageCount: c.messages.length, workspacePath: null }]),
    ),
    activeConversationId: list[0]?.id ?? null,
  });
}

export const message = (id: string, role: "user" | "assistant", content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role,
  content,
  timestamp: Date.now(),
  ...extra,
});
