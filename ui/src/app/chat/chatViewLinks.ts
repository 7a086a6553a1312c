// What the chat view asks of modules that sit beside it and are built on
// their own: the skill drafts, the cloud account, the usage statistics,
// the automation stores.
// Each of those modules connects its part here when it loads
// (`connectChatView`), before the chat view is first shown; until then the
// view runs with the stand-ins below.

import { createStore, type StoreApi } from "zustand/vanilla";
import { createLinkRegistry } from "../../base/linkRegistry";

export interface DraftResult {
  ok: boolean;
  error?: string;
}

/** The part of the skill drafts store the proposal cards read and drive. */
export interface SkillDraftsState {
  drafts: { skillName: string }[];
  isLoading: boolean;
  /** Null until the drafts were read once. */
  lastRefreshedAt: number | null;
  acceptDraft(skillName: string, workspacePath: string | null): Promise<DraftResult>;
  rejectDraft(skillName: string, options: { category?: boolean } | undefined, workspacePath: string | null): Promise<DraftResult>;
}

export interface AutomationOrigin {
  kind: "task" | "trigger";
  name: string;
  /** Selects the task or trigger and opens its page. */
  open(): void;
}

export interface ChatViewLinks {
  draftsStore: StoreApi<SkillDraftsState>;
  /** The scheduled task or trigger a conversation came from, while it exists (a hook). */
  useAutomationOrigin(scheduledTaskId: string | undefined, triggerId: string | undefined): AutomationOrigin | null;
}

function defaults(): ChatViewLinks {
  return {
    draftsStore: createStore<SkillDraftsState>()(() => ({
      drafts: [],
      isLoading: false,
      lastRefreshedAt: null,
      acceptDraft: async () => ({ ok: false, error: "skill drafts are not available" }),
      rejectDraft: async () => ({ ok: false, error: "skill drafts are not available" }),
    })),
    useAutomationOrigin: () => null,
  };
}

const registry = createLinkRegistry<ChatViewLinks>(defaults);

export const connectChatView = registry.connect;
export const chatViewLinks = registry.current;
export const resetChatViewLinks = registry.reset;
