// Short messages in the main window's top-right corner. Any part of the
// interface adds one with `addToast`; each goes away by itself after its
// duration (3 s, 10 s when it offers actions) unless it asks to stay.

import { create } from "zustand";

export type ToastType = "success" | "error" | "info" | "warning";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  message?: string;
  actions?: ToastAction[];
  /** Milliseconds on screen; 0 or less keeps it until it is removed. */
  duration?: number;
}

export type NewToast = Omit<Toast, "id">;

export const TOAST_DURATION_MS = 3_000;
export const TOAST_WITH_ACTIONS_DURATION_MS = 10_000;

export interface ToastState {
  toasts: Toast[];
  /** Shows a toast; answers its id. */
  addToast(toast: NewToast): string;
  removeToast(id: string): void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

const randomBase36 = (length: number) =>
  Array.from({ length }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function toastDuration(toast: NewToast): number {
  if (toast.duration !== undefined) return toast.duration;
  return toast.actions && toast.actions.length > 0 ? TOAST_WITH_ACTIONS_DURATION_MS : TOAST_DURATION_MS;
}

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],

  addToast(toast) {
    const id = Date.now().toString(36) + randomBase36(4);
    set((state) => ({ toasts: [...state.toasts, { ...toast, id }] }));
    const duration = toastDuration(toast);
    if (duration > 0) timers.set(id, setTimeout(() => get().removeToast(id), duration));
    return id;
  },

  removeToast(id) {
    clearTimeout(timers.get(id));
    timers.delete(id);
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  },
}));

/** Shows a toast from anywhere (the same as the store's `addToast`). */
export const addToast = (toast: NewToast): string => useToastStore.getState().addToast(toast);
