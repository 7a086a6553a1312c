// The one store of conversations: the index of all of them, the ones loaded
// with their messages, the active one, and the live state of the agent.
// Every durable change goes to the conversation storage at once, without
// waiting and without minding its failures; memory is the truth for the
// running program. Only the index is kept in local storage.

import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import * as storage from "./conversationStorage";
import { invoke } from "../platform";
import { chatStoreLinks } from "./chatStoreLinks";
import { cleanupConversationOutputs, installSharedAttachments, snapshotUserUpload } from "./outputSnapshots";
import { cleanupConversationResults } from "./sessionOutputs";
import { buildShareBundle, limitSharedImages, type ShareBundle } from "./share/shareBundle";
import { clearPendingInput } from "./pendingInput";
import { generateId } from "../base/ids";
import { DEFAULT_CONV_TITLE, OPTIONAL_ENTRY_FIELDS, copyOptionalEntryFields, entryFromConversation, importMessages, messageText, type ChatMessage, type ContextCache, type Conversation, type ConversationIndexEntry, type ConversationStatus, type ExecutionStepSnapshot, type NoticeCardAction, type ToolCallContext, type ToolResultBlock } from "./records";
import { clearTodos } from "./todoStore";

export { DEFAULT_CONV_TITLE };

export type AgentStatus = "idle" | "thinking" | "streaming" | "tool-calling" | "rate-limited";

/** Token usage of the turn as it streams (the fields the store reads of the model layer's usage). */
export interface StreamingUsage {
  inputTokens: number;
  outputTokens: number;
  cacheCreationInputTokens?: number;
  cacheReadInputTokens?: number;
}

export interface CreateConversationOptions {
  projectId?: string;
  scheduledTaskId?: string;
  triggerId?: string;
  imChannelId?: string;
  imPlatform?: string;
  skipActivate?: boolean;
}

export interface ChatState {
  conversationIndex: Record<string, ConversationIndexEntry>;
  conversations: Record<string, Conversation>;
  activeConversationId: string | null;
  agentStatus: AgentStatus;
  /** Tool name, a progress text of the tool executor, or the rate-limit wait ("12s"). */
  currentTool: string | null;
  currentUsage: StreamingUsage | null;
  /** Raised when a conversation's output files change behind the views' back. */
  outputsRev: Record<string, number>;
  /** Text a view hands to the chat input. */
  pendingInput: string | null;
  /** Agent chosen on the welcome view for the next new conversation. */
  pendingAgentName: string | null;
  thinkingStartTime: number | null;
  activeAgentNames: string[];

  // conversations
  createConversation(workspacePath?: string | null, options?: CreateConversationOptions): string;
  startNewConversation(): void;
  switchConversation(id: string): Promise<void>;
  setConversationWorkspace(id: string, path: string | null): void;
  setConversationProject(id: string, projectId: string): void;
  renameConversation(id: string, title: string): void;
  deleteConversation(id: string): Promise<void>;
  loadConversation(id: string): Promise<void>;
  unloadOldConversations(): void;
  exportConversation(id: string): string | null;
  importConversation(text: string): string | null;
  exportConversationForShare(id: string, options?: { tier?: string }): Promise<ShareBundle | null>;
  setConversationStatus(id: string, status: ConversationStatus): void;
  clearCompletedStatus(id: string): void;
  setContextCache(id: string, cache: ContextCache): void;
  setContextWarningLevel(id: string, level: number): void;
  setPendingProposalSignal(id: string, signal: unknown): void;

  // messages
  addMessage(conversationId: string, message: ChatMessage): void;
  appendToLastMessage(conversationId: string, text: string, messageId?: string): void;
  flushTokenBuffer(conversationId?: string, messageId?: string): void;
  setLastMessageContent(conversationId: string, content: ChatMessage["content"], messageId?: string): void;
  finishStreaming(conversationId: string, messageId?: string): void;
  updateToolCall(
    conversationId: string,
    messageId: string,
    toolCallId: string,
    result: string,
    resultContent?: ToolResultBlock[],
    isError?: boolean,
    hideScreenshot?: boolean,
    cancelled?: boolean,
  ): void;
  setToolCallNoticeCardAction(conversationId: string, messageId: string, toolCallId: string, action: NoticeCardAction): void;
  deleteMessage(conversationId: string, messageId: string): void;
  deleteMessagesFrom(conversationId: string, messageId: string): void;
  deleteLoopMessages(conversationId: string, loopId: string): void;
  updateMessageThinking(conversationId: string, thinking: string, messageId?: string): void;
  updateMessageThinkingDuration(conversationId: string, seconds: number, messageId?: string): void;
  updateMessageUsage(conversationId: string, usage: StreamingUsage, messageId?: string): void;
  appendToolCallContext(conversationId: string, loopId: string, context: ToolCallContext): void;
  setExecutionStepsSnapshot(conversationId: string, loopId: string, snapshot: ExecutionStepSnapshot[]): void;
  /** Queued messages the model now reads: the mark goes, and with a loop id they become that run's question. */
  markQueuedRead(conversationId: string, messageIds: readonly string[], loopId?: string): void;

  // agent
  getAbortController(conversationId: string): AbortController;
  clearAbortController(conversationId: string): void;
  cancelStreaming(conversationId: string): void;
  setAgentStatus(status: AgentStatus, tool?: string | null, agentName?: string): void;
  removeActiveAgent(name: string): void;
  setCurrentUsage(usage: StreamingUsage | null): void;
  setPendingInput(text: string | null): void;
  setPendingAgent(name: string | null): void;
}

export const CHAT_STORAGE_KEY = "tarvolen-chat";
export const CHAT_STORAGE_VERSION = 5;

const MAX_LOADED = 5;
const RECENT_ENTRY_MS = 60_000;
const STOPPED_MARK = "\n\n*[已停止]*";
const CANCELLED_RESULT = "[已取消]";
const LAST_KEY = "__last__";
/** A hidden web view may hold animation frames back; streamed text still lands within this. */
const FRAME_FALLBACK_MS = 100;
const ATTACHMENT_MARKER = /\[Attachment:\s*`[^`]*`\]\s*/g;

// ---------------------------------------------------------------------------
// Helpers

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Runs a call whose failure must not stop the caller (sync throw or rejection). */
function quietly(call: () => unknown): void {
  try {
    const result = call();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // ignored
  }
}

/** The message with that id (searched from the end, where changes happen), or the last message. */
function findMessage(conversation: Conversation | undefined, messageId?: string): ChatMessage | undefined {
  if (!conversation) return undefined;
  const messages = conversation.messages;
  if (messageId === undefined) return messages[messages.length - 1];
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].id === messageId) return messages[i];
  return undefined;
}

function lastAssistantOfLoop(conversation: Conversation | undefined, loopId: string): ChatMessage | undefined {
  if (!conversation) return undefined;
  for (let i = conversation.messages.length - 1; i >= 0; i--) {
    const message = conversation.messages[i];
    if (message.role === "assistant" && message.loopId === loopId) return message;
  }
  return undefined;
}

/** The title a first user message gives: its text without attachment markers, cut to 30 characters. */
export function titleFromContent(content: ChatMessage["content"]): string {
  const text = messageText(content).replace(ATTACHMENT_MARKER, "").trim();
  if (!text) return "";
  return text.length > 30 ? `${text.slice(0, 30)}...` : text;
}

/** The "notice_card" member of a JSON result text, or undefined. */
function noticeCardOf(result: string): unknown {
  if (!result.trimStart().startsWith("{")) return undefined;
  try {
    const parsed: unknown = JSON.parse(result);
    if (isObject(parsed) && "notice_card" in parsed) return parsed.notice_card;
  } catch {
    // not JSON
  }
  return undefined;
}

function conversationFromEntry(entry: ConversationIndexEntry, messages: ChatMessage[]): Conversation {
  const conversation: Conversation = {
    id: entry.id,
    title: entry.title,
    createdAt: entry.createdAt,
    updatedAt: entry.updatedAt,
    workspacePath: entry.workspacePath ?? null,
    messages,
    status: "idle",
  };
  copyOptionalEntryFields(entry, conversation);
  return conversation;
}

/**
 * The conversation to show after `id` goes away: among the entries with
 * the same scheduled task, trigger and project (absent equals absent),
 * newest first, the next newer one, else the next older one.
 */
export function findNextActiveConversation(
  index: Record<string, ConversationIndexEntry>,
  id: string,
): ConversationIndexEntry | null {
  const current = index[id];
  if (!current) return null;
  const same = (a: string | undefined, b: string | undefined) => (a ?? undefined) === (b ?? undefined);
  const group = Object.values(index)
    .filter(
      (entry) =>
        same(entry.scheduledTaskId, current.scheduledTaskId) &&
        same(entry.triggerId, current.triggerId) &&
        same(entry.projectId, current.projectId),
    )
    .sort((a, b) => b.createdAt - a.createdAt);
  const at = group.findIndex((entry) => entry.id === id);
  return group[at - 1] ?? group[at + 1] ?? null;
}

// ---------------------------------------------------------------------------
// Outside the state: abort controllers, the streaming buffer, the switch counter

const abortControllers = new Map<string, AbortController>();
const tokenBuffer = new Map<string, string>();
/** The newest thinking text of each streaming message, applied with the text at the next frame. */
const thinkingBuffer = new Map<string, string>();
let frameHandle: number | null = null;
let fallbackTimer: ReturnType<typeof setTimeout> | null = null;
let flushScheduled = false;
let switchCounter = 0;

const bufferKey = (conversationId: string, messageId?: string) => `${conversationId}::${messageId ?? LAST_KEY}`;

function splitBufferKey(key: string): [string, string] {
  const at = key.indexOf("::");
  return [key.slice(0, at), key.slice(at + 2)];
}

function cancelScheduledFlush(): void {
  flushScheduled = false;
  if (frameHandle !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frameHandle);
  frameHandle = null;
  if (fallbackTimer !== null) clearTimeout(fallbackTimer);
  fallbackTimer = null;
}

function scheduleFrameFlush(): void {
  if (flushScheduled) return;
  flushScheduled = true;
  const run = () => {
    cancelScheduledFlush();
    flushTokenBuffer();
  };
  if (typeof requestAnimationFrame === "function") frameHandle = requestAnimationFrame(run);
  fallbackTimer = setTimeout(run, FRAME_FALLBACK_MS);
}

/**
 * Applies buffered streamed text (and thinking) now, in one store update:
 * every key, the keys of one conversation, or (with a message id) that
 * message's key and the conversation's "last message" key.
 */
export function flushTokenBuffer(conversationId?: string, messageId?: string): void {
  if (tokenBuffer.size === 0 && thinkingBuffer.size === 0) return;
  const wanted = (key: string) => {
    const [conv, message] = splitBufferKey(key);
    return (conversationId === undefined || conv === conversationId) && (messageId === undefined || message === messageId || message === LAST_KEY);
  };
  const take = (buffer: Map<string, string>) => {
    const pieces: [string, string, string][] = [];
    for (const [key, text] of buffer) if (wanted(key)) pieces.push([...splitBufferKey(key), text]);
    for (const [conv, message] of pieces) buffer.delete(bufferKey(conv, message === LAST_KEY ? undefined : message));
    return pieces;
  };
  const texts = take(tokenBuffer);
  const thoughts = take(thinkingBuffer);
  if (tokenBuffer.size === 0 && thinkingBuffer.size === 0) cancelScheduledFlush();
  if (texts.length === 0 && thoughts.length === 0) return;
  useChatStore.setState((state: ChatState) => {
    for (const [conv, message, text] of texts) {
      const target = findMessage(state.conversations[conv], message === LAST_KEY ? undefined : message);
      // Block-list content is left alone.
      if (target && typeof target.content === "string") target.content += text;
    }
    for (const [conv, message, thinking] of thoughts) {
      const target = findMessage(state.conversations[conv], message === LAST_KEY ? undefined : message);
      if (target) target.thinking = thinking;
    }
  });
}

function dropBufferedText(conversationId: string): void {
  for (const buffer of [tokenBuffer, thinkingBuffer]) {
    for (const key of [...buffer.keys()]) if (splitBufferKey(key)[0] === conversationId) buffer.delete(key);
  }
  if (tokenBuffer.size === 0 && thinkingBuffer.size === 0) cancelScheduledFlush();
}

// ---------------------------------------------------------------------------
// Local storage: only the index

interface PersistedChat {
  conversationIndex: Record<string, ConversationIndexEntry>;
}

/** Whole conversations found in a record older than version 4, written to disk after loading. */
const legacyConversations: Conversation[] = [];

function migrateChatState(persisted: unknown, version: number): PersistedChat {
  const state = isObject(persisted) ? persisted : {};
  if (version < 4) {
    const stored = state.conversations;
    const list = isObject(stored) || Array.isArray(stored) ? Object.values(stored) : [];
    const conversationIndex: Record<string, ConversationIndexEntry> = {};
    for (const raw of list) {
      if (!isObject(raw) || typeof raw.id !== "string") continue;
      const conversation = { ...raw, messages: Array.isArray(raw.messages) ? raw.messages : [] } as Conversation;
      legacyConversations.push(conversation);
      conversationIndex[conversation.id] = entryFromConversation(conversation);
    }
    return { conversationIndex };
  }
  return { conversationIndex: isObject(state.conversationIndex) ? (state.conversationIndex as PersistedChat["conversationIndex"]) : {} };
}

// Every change of the store reaches the persist layer; the index is written
// only when it really changed (streamed text never touches it).
let lastSavedIndex: unknown;
const indexStorage: PersistStorage<PersistedChat> = {
  getItem(name) {
    try {
      const raw = localStorage.getItem(name);
      return raw ? (JSON.parse(raw) as StorageValue<PersistedChat>) : null;
    } catch {
      return null;
    }
  },
  setItem(name, value) {
    if (value.state.conversationIndex === lastSavedIndex) return;
    try {
      localStorage.setItem(name, JSON.stringify(value));
      lastSavedIndex = value.state.conversationIndex;
    } catch (error) {
      console.warn("[chatStore] saving the conversation index failed:", error);
    }
  },
  removeItem(name) {
    try {
      localStorage.removeItem(name);
    } catch {
      // nothing stored
    }
  },
};

let markReady: () => void = () => undefined;
/** Settles once the start-up merge of the index with "index.json" is done. */
export const chatStoreReady: Promise<void> = new Promise((resolve) => {
  markReady = resolve;
});

/**
 * After local storage is read: write whole conversations of an old record,
 * then take the entries of "index.json", keeping besides them only local
 * entries created within the last minute that the file lacks. Loaded
 * conversations and the active one are not stored, so the program starts
 * with none open.
 */
async function mergeWithIndexFile(): Promise<void> {
  await Promise.resolve();
  for (const conversation of legacyConversations.splice(0)) {
    await storage.migrateConversation(conversation).catch(() => undefined);
  }
  try {
    const file = await storage.loadIndex();
    const cutoff = Date.now() - RECENT_ENTRY_MS;
    useChatStore.setState((state: ChatState) => {
      const merged: Record<string, ConversationIndexEntry> = { ...file.entries };
      for (const [id, entry] of Object.entries(state.conversationIndex)) {
        if (!(id in merged) && entry.createdAt > cutoff) merged[id] = entry;
      }
      state.conversationIndex = merged;
    });
  } catch {
    // without the file the local index stands
  }
  markReady();
}

// ---------------------------------------------------------------------------
// The store

export const useChatStore = create<ChatState>()(
  persist(
    immer((set, get) => {
      const links = chatStoreLinks;

      /** Hands the conversation's current entry to the storage. */
      const syncIndex = (id: string) => {
        const entry = get().conversationIndex[id];
        if (entry) quietly(() => storage.updateIndexEntry(entry));
      };

      /** Rewrites one message's stored line. */
      const persistMessage = (conversationId: string, message: ChatMessage | undefined) => {
        if (message) quietly(() => storage.replaceMessageById(conversationId, message));
      };

      /** Changes the conversation and its entry alike. */
      const changeBoth = (id: string, change: (target: Conversation | ConversationIndexEntry) => void) => {
        set((state) => {
          const conversation = state.conversations[id];
          const entry = state.conversationIndex[id];
          if (conversation) change(conversation);
          if (entry) change(entry);
        });
        syncIndex(id);
      };

      const removeMessages = (conversationId: string, ids: string[]) => {
        if (ids.length === 0) return;
        const removed = new Set(ids);
        const now = Date.now();
        set((state) => {
          const conversation = state.conversations[conversationId];
          if (!conversation) return;
          conversation.messages = conversation.messages.filter((message) => !removed.has(message.id));
          conversation.updatedAt = now;
          delete conversation.contextCache;
          const entry = state.conversationIndex[conversationId];
          if (entry) {
            entry.messageCount = conversation.messages.length;
            entry.updatedAt = now;
          }
        });
        // The file loses the lines too, or they would come back at the next start.
        quietly(() => storage.removeMessagesById(conversationId, ids));
        syncIndex(conversationId);
      };

      const setOnMessage = (conversationId: string, messageId: string | undefined, change: (message: ChatMessage) => void) => {
        set((state) => {
          const message = findMessage(state.conversations[conversationId], messageId);
          if (message) change(message);
        });
      };

      const setOnConversation = (id: string, change: (conversation: Conversation) => void) => {
        set((state) => {
          const conversation = state.conversations[id];
          if (conversation) change(conversation);
        });
      };

      const setWorkspace = (path: string | null | undefined) => quietly(() => links().setWorkspace(path ?? null));

      const activateImported = (conversation: Conversation, entry: ConversationIndexEntry) => {
        set((state) => {
          state.conversations[conversation.id] = conversation;
          state.conversationIndex[conversation.id] = entry;
          state.activeConversationId = conversation.id;
        });
        const stored = get().conversations[conversation.id];
        quietly(() => storage.migrateConversation(stored));
      };

      return {
        conversationIndex: {},
        conversations: {},
        activeConversationId: null,
        agentStatus: "idle",
        currentTool: null,
        currentUsage: null,
        outputsRev: {},
        pendingInput: null,
        pendingAgentName: null,
        thinkingStartTime: null,
        activeAgentNames: [],

        // -- conversations ----------------------------------------------------

        createConversation(workspacePath, options = {}) {
          const id = generateId();
          const now = Date.now();
          const workspace = workspacePath ?? null;
          let projectId = options.projectId;
          if (projectId === undefined && workspace) {
            try {
              projectId = links().projectIdForWorkspace(workspace);
            } catch {
              projectId = undefined;
            }
          }
          const entry: ConversationIndexEntry = {
            id,
            title: DEFAULT_CONV_TITLE,
            createdAt: now,
            updatedAt: now,
            messageCount: 0,
            workspacePath: workspace,
          };
          if (projectId !== undefined) entry.projectId = projectId;
          if (options.scheduledTaskId !== undefined) entry.scheduledTaskId = options.scheduledTaskId;
          if (options.triggerId !== undefined) entry.triggerId = options.triggerId;
          if (options.imChannelId !== undefined) {
            entry.imChannelId = options.imChannelId;
            if (options.imPlatform !== undefined) entry.imPlatform = options.imPlatform;
          }
          const { messageCount, ...fields } = entry;
          const conversation: Conversation = { ...fields, messageCount, messages: [], status: "idle" };
          set((state) => {
            state.conversationIndex[id] = entry;
            state.conversations[id] = conversation;
            if (!options.skipActivate) state.activeConversationId = id;
          });
          syncIndex(id);
          if (workspace && !options.skipActivate) setWorkspace(workspace);
          return id;
        },

        startNewConversation() {
          set((state) => {
            state.activeConversationId = null;
            state.pendingAgentName = null;
          });
          setWorkspace(null);
        },

        async switchConversation(id) {
          const ticket = ++switchCounter;
          if (get().conversationIndex[id] && !get().conversations[id]) await get().loadConversation(id);
          // A later switch that started meanwhile wins.
          if (ticket !== switchCounter) return;
          set((state) => {
            state.activeConversationId = id;
          });
          get().unloadOldConversations();
          const state = get();
          setWorkspace(state.conversations[id]?.workspacePath ?? state.conversationIndex[id]?.workspacePath ?? null);
        },

        setConversationWorkspace(id, path) {
          changeBoth(id, (target) => {
            target.workspacePath = path;
          });
        },

        setConversationProject(id, projectId) {
          changeBoth(id, (target) => {
            target.projectId = projectId;
          });
        },

        renameConversation(id, title) {
          changeBoth(id, (target) => {
            target.title = title;
          });
        },

        async deleteConversation(id) {
          abortControllers.get(id)?.abort();
          abortControllers.delete(id);
          quietly(() => clearTodos(id));
          quietly(() => clearPendingInput(id));
          quietly(() => links().releaseSkillHooks(id));
          quietly(() => links().clearExecutions(id));
          quietly(() => {
            for (const subagentId of links().removeConversationAgents(id)) quietly(() => links().abortSubagent(subagentId));
          });
          quietly(() => storage.deleteConversationFiles(id));
          quietly(() => storage.removeIndexEntry(id));
          quietly(() => cleanupConversationResults(id));
          quietly(() => cleanupConversationOutputs(id));
          quietly(() => links().removeIMSessions(id));
          dropBufferedText(id);

          const before = get();
          const wasActive = before.activeConversationId === id;
          const successor = wasActive ? findNextActiveConversation(before.conversationIndex, id) : null;
          set((state) => {
            delete state.conversations[id];
            delete state.conversationIndex[id];
            if (wasActive) state.activeConversationId = successor?.id ?? null;
          });
          quietly(() => links().clearNoticeBadge(id));
          if (successor) {
            try {
              await get().loadConversation(successor.id);
            } catch (error) {
              console.error("[chatStore] failed to load successor after delete:", error);
            }
            quietly(() => links().clearNoticeBadge(successor.id));
          }
          if (wasActive) {
            const after = get();
            const next = after.activeConversationId;
            setWorkspace(next ? (after.conversations[next]?.workspacePath ?? after.conversationIndex[next]?.workspacePath) : null);
          }
        },

        async loadConversation(id) {
          if (!get().conversationIndex[id] || get().conversations[id]) return;
          let messages: ChatMessage[] = [];
          try {
            messages = await storage.loadMessages(id);
          } catch {
            messages = [];
          }
          set((state) => {
            const entry = state.conversationIndex[id];
            // Deleted meanwhile, or loaded by another call: leave it.
            if (!entry || state.conversations[id]) return;
            state.conversations[id] = conversationFromEntry(entry, messages);
          });
        },

        unloadOldConversations() {
          const { conversations, activeConversationId } = get();
          const ids = Object.keys(conversations);
          if (ids.length <= MAX_LOADED) return;
          const drop = ids
            .filter((id) => id !== activeConversationId)
            .sort((a, b) => conversations[b].updatedAt - conversations[a].updatedAt)
            .slice(MAX_LOADED - 1)
            .filter((id) => conversations[id].status !== "running");
          if (drop.length === 0) return;
          set((state) => {
            for (const id of drop) delete state.conversations[id];
          });
        },

        exportConversation(id) {
          const conversation = get().conversations[id];
          return conversation ? JSON.stringify(conversation, null, 2) : null;
        },

        importConversation(text) {
          let data: unknown;
          try {
            data = JSON.parse(text);
          } catch {
            return null;
          }
          if (!isObject(data)) return null;
          const now = Date.now();
          const id = generateId();

          if (isObject(data.schema) && data.schema.tarvolenShareVersion === 1) {
            const source = data.conversation;
            if (!Array.isArray(data.messages) || !isObject(source)) return null;
            const messages = importMessages(data.messages);
            if (!messages) return null;
            limitSharedImages(messages);
            const importedFrom = { schemaVersion: 1, importedAt: now };
            const entry: ConversationIndexEntry = {
              id,
              title: typeof source.title === "string" ? source.title : DEFAULT_CONV_TITLE,
              createdAt: typeof source.createdAt === "number" ? source.createdAt : now,
              updatedAt: typeof source.updatedAt === "number" ? source.updatedAt : now,
              messageCount: messages.length,
              workspacePath: null,
              importedFrom,
            };
            const { messageCount: _count, ...fields } = entry;
            activateImported({ ...fields, messages, status: "idle" }, entry);
            const attachments = data.attachments;
            if (isObject(attachments) && Object.keys(attachments).length > 0) {
              const bump = () =>
                set((state) => {
                  state.outputsRev[id] = (state.outputsRev[id] ?? 0) + 1;
                });
              let install: Promise<unknown>;
              try {
                install = installSharedAttachments(id, attachments);
              } catch (error) {
                install = Promise.reject(error);
              }
              install.then(bump, bump);
            }
            setWorkspace(null);
            return id;
          }

          if (typeof data.id !== "string" || !Array.isArray(data.messages)) return null;
          const messages = importMessages(data.messages);
          if (!messages) return null;
          const entry: ConversationIndexEntry = {
            id,
            title: typeof data.title === "string" ? data.title : DEFAULT_CONV_TITLE,
            createdAt: typeof data.createdAt === "number" ? data.createdAt : now,
            updatedAt: typeof data.updatedAt === "number" ? data.updatedAt : now,
            messageCount: messages.length,
            workspacePath: typeof data.workspacePath === "string" ? data.workspacePath : null,
          };
          for (const field of OPTIONAL_ENTRY_FIELDS) {
            const value = data[field];
            const fits =
              field === "readOnly"
                ? typeof value === "boolean"
                : field === "importedFrom"
                  ? isObject(value)
                  : typeof value === "string";
            if (fits) (entry as unknown as Record<string, unknown>)[field] = value;
          }
          const { messageCount: _count, ...fields } = entry;
          activateImported({ ...fields, messages, status: "idle" }, entry);
          setWorkspace(entry.workspacePath);
          return id;
        },

        async exportConversationForShare(id, options) {
          if (!get().conversations[id]) await get().loadConversation(id);
          const conversation = get().conversations[id];
          if (!conversation) return null;
          return buildShareBundle(conversation, { tier: options?.tier ?? "standard" });
        },

        setConversationStatus(id, status) {
          setOnConversation(id, (conversation) => {
            conversation.status = status;
            if (status === "completed") conversation.completedAt = Date.now();
            else delete conversation.completedAt;
          });
        },

        clearCompletedStatus(id) {
          setOnConversation(id, (conversation) => {
            if (conversation.status !== "completed" && conversation.status !== "error") return;
            conversation.status = "idle";
            delete conversation.completedAt;
          });
        },

        setContextCache(id, cache) {
          setOnConversation(id, (conversation) => {
            conversation.contextCache = cache;
          });
        },

        setContextWarningLevel(id, level) {
          setOnConversation(id, (conversation) => {
            conversation.contextWarningLevel = level;
          });
        },

        setPendingProposalSignal(id, signal) {
          setOnConversation(id, (conversation) => {
            conversation.pendingProposalSignal = signal;
          });
        },

        // -- messages ---------------------------------------------------------

        addMessage(conversationId, message) {
          const now = Date.now();
          let added = false;
          set((state) => {
            state.pendingAgentName = null;
            const conversation = state.conversations[conversationId];
            if (!conversation) return;
            added = true;
            conversation.messages.push(message);
            conversation.updatedAt = now;
            if (message.role === "user" && conversation.title === DEFAULT_CONV_TITLE) {
              const title = titleFromContent(message.content);
              if (title) conversation.title = title;
            }
            const entry = state.conversationIndex[conversationId];
            if (entry) {
              entry.messageCount = conversation.messages.length;
              entry.updatedAt = now;
              entry.title = conversation.title;
            }
          });
          if (!added) return;
          quietly(() => storage.appendMessage(conversationId, message));
          syncIndex(conversationId);
          if (message.role === "user" && Array.isArray(message.content)) {
            for (const block of message.content) {
              if (block.type === "image" && block.filePath) {
                const filePath = block.filePath;
                quietly(() => snapshotUserUpload(conversationId, filePath, message.id, "image"));
              }
            }
          }
        },

        appendToLastMessage(conversationId, text, messageId) {
          const key = bufferKey(conversationId, messageId);
          tokenBuffer.set(key, (tokenBuffer.get(key) ?? "") + text);
          scheduleFrameFlush();
        },

        flushTokenBuffer,

        setLastMessageContent(conversationId, content, messageId) {
          setOnMessage(conversationId, messageId, (message) => {
            message.content = content;
          });
        },

        finishStreaming(conversationId, messageId) {
          flushTokenBuffer(conversationId, messageId);
          set((state) => {
            const message = findMessage(state.conversations[conversationId], messageId);
            if (message) message.isStreaming = false;
            state.agentStatus = "idle";
            state.currentTool = null;
          });
          const message = findMessage(get().conversations[conversationId], messageId);
          if (!message) return;
          quietly(() =>
            messageId !== undefined
              ? storage.replaceMessageById(conversationId, message)
              : storage.updateLastMessage(conversationId, message),
          );
        },

        updateToolCall(conversationId, messageId, toolCallId, result, resultContent, isError, hideScreenshot, cancelled) {
          let changed = false;
          set((state) => {
            const message = findMessage(state.conversations[conversationId], messageId);
            const call = message?.toolCalls?.find((candidate) => candidate.id === toolCallId);
            if (!call) return;
            changed = true;
            call.result = result;
            if (resultContent !== undefined) call.resultContent = resultContent;
            if (isError !== undefined) call.isError = isError;
            if (hideScreenshot !== undefined) call.hideScreenshot = hideScreenshot;
            if (cancelled) call.cancelled = true;
            call.isExecuting = false;
            const card = noticeCardOf(result);
            if (card !== undefined) call.noticeCard = card;
          });
          if (changed) persistMessage(conversationId, findMessage(get().conversations[conversationId], messageId));
        },

        setToolCallNoticeCardAction(conversationId, messageId, toolCallId, action) {
          let changed = false;
          set((state) => {
            const call = findMessage(state.conversations[conversationId], messageId)?.toolCalls?.find(
              (candidate) => candidate.id === toolCallId,
            );
            if (!call) return;
            call.noticeCardAction = action;
            changed = true;
          });
          if (changed) persistMessage(conversationId, findMessage(get().conversations[conversationId], messageId));
        },

        deleteMessage(conversationId, messageId) {
          const message = findMessage(get().conversations[conversationId], messageId);
          if (message) removeMessages(conversationId, [message.id]);
        },

        deleteMessagesFrom(conversationId, messageId) {
          const messages = get().conversations[conversationId]?.messages ?? [];
          const at = messages.findIndex((message) => message.id === messageId);
          if (at >= 0) removeMessages(conversationId, messages.slice(at).map((message) => message.id));
        },

        deleteLoopMessages(conversationId, loopId) {
          const messages = get().conversations[conversationId]?.messages ?? [];
          removeMessages(
            conversationId,
            messages.filter((message) => message.loopId === loopId).map((message) => message.id),
          );
        },

        updateMessageThinking(conversationId, thinking, messageId) {
          // Thinking streams like text: at most one store update per frame.
          thinkingBuffer.set(bufferKey(conversationId, messageId), thinking);
          scheduleFrameFlush();
        },

        updateMessageThinkingDuration(conversationId, seconds, messageId) {
          setOnMessage(conversationId, messageId, (message) => {
            message.thinkingDuration = seconds;
          });
        },

        updateMessageUsage(conversationId, usage, messageId) {
          setOnMessage(conversationId, messageId, (message) => {
            message.usage = { inputTokens: usage.inputTokens, outputTokens: usage.outputTokens };
          });
        },

        appendToolCallContext(conversationId, loopId, context) {
          set((state) => {
            const message = lastAssistantOfLoop(state.conversations[conversationId], loopId);
            if (message) (message.toolCallsForContext ??= []).push(context);
          });
        },

        setExecutionStepsSnapshot(conversationId, loopId, snapshot) {
          let messageId: string | undefined;
          set((state) => {
            const message = lastAssistantOfLoop(state.conversations[conversationId], loopId);
            if (!message) return;
            message.executionSteps = snapshot;
            messageId = message.id;
          });
          if (messageId !== undefined) persistMessage(conversationId, findMessage(get().conversations[conversationId], messageId));
        },

        markQueuedRead(conversationId, messageIds, loopId) {
          const changed: string[] = [];
          set((state) => {
            for (const id of messageIds) {
              const message = findMessage(state.conversations[conversationId], id);
              if (!message || (!message.queued && loopId === undefined)) continue;
              delete message.queued;
              if (loopId !== undefined) message.loopId = loopId;
              changed.push(id);
            }
          });
          for (const id of changed) persistMessage(conversationId, findMessage(get().conversations[conversationId], id));
        },

        // -- agent ------------------------------------------------------------

        getAbortController(conversationId) {
          let controller = abortControllers.get(conversationId);
          if (!controller) abortControllers.set(conversationId, (controller = new AbortController()));
          return controller;
        },

        clearAbortController(conversationId) {
          abortControllers.delete(conversationId);
        },

        cancelStreaming(conversationId) {
          abortControllers.get(conversationId)?.abort();
          abortControllers.delete(conversationId);
          quietly(() => links().endComputerUseSession());
          quietly(() => invoke("hide_screen_border"));
          quietly(() => invoke("window_show"));
          // Text still in the buffer belongs before the stop mark.
          flushTokenBuffer(conversationId);
          const now = Date.now();
          let changed = false;
          set((state) => {
            const messages = state.conversations[conversationId]?.messages;
            const last = messages?.[messages.length - 1];
            if (last) {
              if (last.isStreaming) {
                last.isStreaming = false;
                if (typeof last.content === "string") last.content += STOPPED_MARK;
                changed = true;
              }
              if (last.thinking && last.thinkingDuration === undefined) {
                last.thinkingDuration =
                  state.thinkingStartTime === null ? 1 : Math.max(1, Math.round((now - state.thinkingStartTime) / 1000));
                changed = true;
              }
              for (const call of last.toolCalls ?? []) {
                if (!call.isExecuting) continue;
                call.isExecuting = false;
                call.result = CANCELLED_RESULT;
                changed = true;
              }
            }
            state.agentStatus = "idle";
            state.currentTool = null;
            state.thinkingStartTime = null;
          });
          // The stopped message is stored as shown, or a restart would bring back its earlier state.
          if (changed) persistMessage(conversationId, findMessage(get().conversations[conversationId]));
        },

        setAgentStatus(status, tool, agentName) {
          set((state) => {
            state.agentStatus = status;
            state.currentTool = tool ?? null;
            if (agentName && status === "tool-calling" && !state.activeAgentNames.includes(agentName)) {
              state.activeAgentNames.push(agentName);
            }
            if (status === "thinking") state.thinkingStartTime = Date.now();
            if (status === "idle") {
              state.thinkingStartTime = null;
              state.activeAgentNames = [];
            }
          });
        },

        removeActiveAgent(name) {
          set((state) => {
            state.activeAgentNames = state.activeAgentNames.filter((candidate) => candidate !== name);
          });
        },

        setCurrentUsage(usage) {
          set((state) => {
            state.currentUsage = usage;
          });
        },

        setPendingInput(text) {
          set((state) => {
            state.pendingInput = text;
          });
        },

        setPendingAgent(name) {
          set((state) => {
            state.pendingAgentName = name;
          });
        },
      };
    }),
    {
      name: CHAT_STORAGE_KEY,
      version: CHAT_STORAGE_VERSION,
      storage: indexStorage,
      partialize: (state): PersistedChat => ({ conversationIndex: state.conversationIndex }),
      migrate: migrateChatState,
      merge: (persisted, current) => ({
        ...current,
        conversationIndex: isObject(persisted) && isObject(persisted.conversationIndex)
          ? (persisted.conversationIndex as PersistedChat["conversationIndex"])
          : current.conversationIndex,
      }),
      onRehydrateStorage: () => () => {
        void mergeWithIndexFile();
      },
    },
  ),
);

/** Whether the conversation is loaded (the background-agent registry asks before it delivers a result). */
export function isConversationLoaded(conversationId: string): boolean {
  return conversationId in useChatStore.getState().conversations;
}

/** The active conversation, or null. */
export function useActiveConversation(): Conversation | null {
  return useChatStore((state) =>
    state.activeConversationId ? (state.conversations[state.activeConversationId] ?? null) : null,
  );
}
