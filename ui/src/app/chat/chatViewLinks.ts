// What the chat view asks of modules that sit beside it and are built on
// their own: the skill drafts and the computer-use bar.
// Each of those modules connects its part here when it loads
// (`connectChatView`), before the chat view is first shown; until then the
// view runs with the stand-ins below.

import type { ComponentType } from "react";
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

export interface ChatViewLinks {
  draftsStore: StoreApi<SkillDraftsState>;
  /** The computer-use status bar; nothing until that subsystem is present. */
  ComputerUseStatusBar: ComponentType<{ onStop: () => void }> | null;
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
    ComputerUseStatusBar: null,
  };
}

const registry = createLinkRegistry<ChatViewLinks>(defaults);

export const connectChatView = registry.connect;
export const chatViewLinks = registry.current;
export const resetChatViewLinks = registry.reset;
