// What the chat view asks of modules that sit beside it and are built on
// their own: the conversation outputs (where a produced file is now), the
// skill drafts, the cloud account, the usage statistics, background agents,
// the automation stores and the computer-use bar.
// Each of those modules connects its part here when it loads
// (`connectChatView`), before the chat view is first shown; until then the
// view runs with the stand-ins below.

import type { ComponentType } from "react";
import { createStore, type StoreApi } from "zustand/vanilla";
import { fs, path as platformPath } from "../../platform";
import { basename } from "../../base/pathUtils";
import { createLinkRegistry } from "../../base/linkRegistry";

export type FileSourceResolution =
  | { status: "available"; path: string; isFromSnapshot: boolean }
  | { status: "skipped"; entry: { originalPath: string; skipReason?: string } }
  | { status: "missing"; basename: string; originalPath: string };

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

export interface BackgroundTaskView {
  id: string;
  agentName: string;
  status: "running" | "completed" | "error" | "cancelled";
  currentActivity?: string;
  toolCallCount: number;
  startedAt: number;
  endedAt?: number;
}

export interface AutomationOrigin {
  kind: "task" | "trigger";
  name: string;
  /** Selects the task or trigger and opens its page. */
  open(): void;
}

export interface ChatViewLinks {
  resolveFileSource(conversationId: string | null, path: string, workspacePath?: string | null): Promise<FileSourceResolution>;
  draftsStore: StoreApi<SkillDraftsState>;
  /** The background agents of a conversation (a hook). */
  useBackgroundTasks(conversationId: string | null): BackgroundTaskView[];
  /** Aborts the sub-agent and cancels its background task. */
  stopBackgroundTask(id: string): void;
  /** The scheduled task or trigger a conversation came from, while it exists (a hook). */
  useAutomationOrigin(scheduledTaskId: string | undefined, triggerId: string | undefined): AutomationOrigin | null;
  /** The computer-use status bar; nothing until that subsystem is present. */
  ComputerUseStatusBar: ComponentType<{ onStop: () => void }> | null;
}

/** Without the outputs service, a path is available when the file is there. */
async function fileAtPath(_conversationId: string | null, filePath: string, workspacePath?: string | null): Promise<FileSourceResolution> {
  let full = filePath;
  if (full.startsWith("~/")) full = `${await platformPath.homeDir()}/${full.slice(2)}`;
  else if (!full.startsWith("/") && workspacePath) full = `${workspacePath}/${basename(full)}`;
  if (full.startsWith("/") && (await fs.exists(full))) return { status: "available", path: full, isFromSnapshot: false };
  return { status: "missing", basename: basename(filePath), originalPath: filePath };
}

function defaults(): ChatViewLinks {
  return {
    resolveFileSource: fileAtPath,
    draftsStore: createStore<SkillDraftsState>()(() => ({
      drafts: [],
      isLoading: false,
      lastRefreshedAt: null,
      acceptDraft: async () => ({ ok: false, error: "skill drafts are not available" }),
      rejectDraft: async () => ({ ok: false, error: "skill drafts are not available" }),
    })),
    useBackgroundTasks: () => [],
    stopBackgroundTask: () => undefined,
    useAutomationOrigin: () => null,
    ComputerUseStatusBar: null,
  };
}

const registry = createLinkRegistry<ChatViewLinks>(defaults);

export const connectChatView = registry.connect;
export const chatViewLinks = registry.current;
export const resetChatViewLinks = registry.reset;
