// Fixtures for the chat view's tests: the fake platform, English texts, a
// usable model, conversations put straight into the chat store, and a layout
// for the list of turns (the test page lays nothing out by itself).

import { cleanup } from "@testing-library/react";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage, Conversation } from "../../conversations/records";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { createDefaultSettings, useSettingsStore } from "../../settings";
import { initLocaleSetting } from "../../settings/i18n";
import { useSkillDraftsStore } from "../../skills/drafts/draftsStore";
import { setRunAgentLoop } from "./sendMessage";

export const PROVIDER_ID = "anthropic";

interface ColumnLayout {
  /** The visible height of the chat column. */
  columnHeight: number;
  /** The height of every drawn turn. */
  turnHeight: number;
}

let restoreLayout: (() => void) | null = null;

/**
 * Gives the chat column and the turns in it these heights, as a laid-out
 * page would; the list draws what fits. By default the column shows every
 * turn of a test's conversation.
 */
export function layOutColumn({ columnHeight, turnHeight }: ColumnLayout): void {
  restoreLayout?.();
  const proto = HTMLElement.prototype;
  const saved = ["clientHeight", "offsetHeight"].map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)] as const);
  const isColumn = (element: HTMLElement) => element.dataset.testid === "chat-column";
  const isTurn = (element: HTMLElement) => element.dataset.index !== undefined && element.parentElement?.dataset.testid === "turn-list";
  Object.defineProperty(proto, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return isColumn(this) ? columnHeight : 0;
    },
  });
  Object.defineProperty(proto, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return isTurn(this) ? turnHeight : 0;
    },
  });
  restoreLayout = () => {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(proto, name, descriptor);
      else delete (proto as unknown as Record<string, unknown>)[name];
    }
    restoreLayout = null;
  };
}

/** Fake platform, English, and the settings with a keyed provider as the active model. */
export function setUpChatTest(): FakePlatform {
  layOutColumn({ columnHeight: 100_000, turnHeight: 100 });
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
  restoreLayout?.();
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
