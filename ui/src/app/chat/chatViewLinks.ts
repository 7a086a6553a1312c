// What the chat view asks of modules that sit beside it and are built on
// their own: the automation stores.
// That module connects its part here when it loads
// (`connectChatView`), before the chat view is first shown; until then the
// view runs with the stand-ins below.

import { createLinkRegistry } from "../../base/linkRegistry";

export interface AutomationOrigin {
  kind: "task" | "trigger";
  name: string;
  /** Selects the task or trigger and opens its page. */
  open(): void;
}

export interface ChatViewLinks {
  /** The scheduled task or trigger a conversation came from, while it exists (a hook). */
  useAutomationOrigin(scheduledTaskId: string | undefined, triggerId: string | undefined): AutomationOrigin | null;
}

function defaults(): ChatViewLinks {
  return {
    useAutomationOrigin: () => null,
  };
}

const registry = createLinkRegistry<ChatViewLinks>(defaults);

export const connectChatView = registry.connect;
export const chatViewLinks = registry.current;
export const resetChatViewLinks = registry.reset;
