// Each conversation's task plan, kept by the model through the todo_write
// tool and shown to it at every turn as the "todos" prompt section.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { prefixedId } from "../base/ids";

export type TodoStatus = "pending" | "in_progress" | "completed" | "cancelled";

export interface TodoItem {
  id: string;
  content: string;
  status: TodoStatus;
  createdAt: number;
  updatedAt: number;
}

export interface TodoPatch {
  status?: TodoStatus;
  content?: string;
}

interface TodoState {
  lists: Record<string, TodoItem[]>;
  setList(conversationId: string, items: TodoItem[]): void;
  appendItem(conversationId: string, item: TodoItem): void;
  /** The changed item, or null when the list or the id is missing. */
  patchItem(conversationId: string, itemId: string, patch: TodoPatch): TodoItem | null;
  clearList(conversationId: string): void;
}

export const TODO_STORAGE_KEY = "tarvolen-todos";

export const useTodoStore = create<TodoState>()(
  persist(
    immer((set, get) => ({
      lists: {},
      setList(conversationId, items) {
        set((state) => {
          state.lists[conversationId] = items;
        });
      },
      appendItem(conversationId, item) {
        set((state) => {
          (state.lists[conversationId] ??= []).push(item);
        });
      },
      patchItem(conversationId, itemId, patch) {
        const list = get().lists[conversationId];
        if (!list?.some((item) => item.id === itemId)) return null;
        set((state) => {
          const item = state.lists[conversationId].find((candidate) => candidate.id === itemId)!;
          if (patch.status !== undefined) item.status = patch.status;
          if (patch.content !== undefined) item.content = patch.content;
          item.updatedAt = Date.now();
        });
        return get().lists[conversationId].find((item) => item.id === itemId) ?? null;
      },
      clearList(conversationId) {
        set((state) => {
          delete state.lists[conversationId];
        });
      },
    })),
    {
      name: TODO_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ lists: state.lists }),
    },
  ),
);

export function getTodos(conversationId: string): TodoItem[] {
  return useTodoStore.getState().lists[conversationId] ?? [];
}

export function addTodo(conversationId: string, content: string): TodoItem {
  const now = Date.now();
  const item: TodoItem = { id: prefixedId("todo-"), content, status: "pending", createdAt: now, updatedAt: now };
  useTodoStore.getState().appendItem(conversationId, item);
  return item;
}

/**
 * Changes one item. A reference made only of digits is a 1-based position
 * in the list; any other reference is an item id.
 */
export function updateTodo(conversationId: string, reference: string, patch: TodoPatch): TodoItem | null {
  let itemId = reference;
  if (/^\d+$/.test(reference)) {
    const item = getTodos(conversationId)[Number(reference) - 1];
    if (!item) return null;
    itemId = item.id;
  }
  return useTodoStore.getState().patchItem(conversationId, itemId, patch);
}

/** Replaces the list with fresh items sharing one creation time. */
export function replaceTodos(conversationId: string, items: readonly { content: string; status?: TodoStatus }[]): TodoItem[] {
  const now = Date.now();
  const fresh = items.map((item) => ({
    id: prefixedId("todo-"),
    content: item.content,
    status: item.status ?? "pending",
    createdAt: now,
    updatedAt: now,
  }));
  useTodoStore.getState().setList(conversationId, fresh);
  return fresh;
}

export function clearTodos(conversationId: string): void {
  useTodoStore.getState().clearList(conversationId);
}

const STATUS_MARK: Record<TodoStatus, string> = {
  pending: "⬜",
  in_progress: "🔄",
  completed: "✅",
  cancelled: "❌",
};

/** The "todos" prompt section; empty when the conversation has no plan. */
export function renderTodoList(conversationId: string): string {
  const items = getTodos(conversationId);
  if (items.length === 0) return "";
  const done = items.filter((item) => item.status === "completed").length;
  const lines = items.map(
    (item, i) => `${i + 1}. ${STATUS_MARK[item.status] ?? ""} [${item.status}] ${item.content}`,
  );
  return [`## 当前任务计划 (${done}/${items.length} 已完成)`, ...lines].join("\n");
}
