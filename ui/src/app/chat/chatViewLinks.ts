// What the chat view asks of modules that sit beside it and are built on
// their own: instant-messaging sessions, the automation stores and the
// computer-use bar.
// Each of those modules connects its part here when it loads
// (`connectChatView`), before the chat view is first shown; until then the
// view runs with the stand-ins below.

import type { ComponentType } from "react";
import { createLinkRegistry } from "../../base/linkRegistry";

export interface IMSessionView {
  key: string;
  messageCount: number;
  capability?: string;
  chatName?: string;
  /** The channel's own capability, used when the session has none. */
  channelCapability?: string;
}

export interface AutomationOrigin {
  kind: "task" | "trigger";
  name: string;
  /** Selects the task or trigger and opens its page. */
  open(): void;
}

export interface ChatViewLinks {
  /** The channel session of a conversation (a hook). */
  useIMSession(conversationId: string | null): IMSessionView | null;
  endIMSession(key: string): void;
  /** The scheduled task or trigger a conversation came from, while it exists (a hook). */
  useAutomationOrigin(scheduledTaskId: string | undefined, triggerId: string | undefined): AutomationOrigin | null;
  /** The computer-use status bar; nothing until that subsystem is present. */
  ComputerUseStatusBar: ComponentType<{ onStop: () => void }> | null;
}

function defaults(): ChatViewLinks {
  return {
    useIMSession: () => null,
    endIMSession: () => undefined,
    useAutomationOrigin: () => null,
    ComputerUseStatusBar: null,
  };
}

const registry = createLinkRegistry<ChatViewLinks>(defaults);

export const connectChatView = registry.connect;
export const chatViewLinks = registry.current;
export const resetChatViewLinks = registry.reset;
