// The folder the user works in, and the last five chosen. Choosing a folder
// grants the agent read and write access to it (and takes the previous
// folder's grant back). Only the recent folders survive a restart.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { connectChatStore } from "../conversations/chatStoreLinks";
import { basename } from "../base/pathUtils";
import { grantPathAccess, revokePathAccess } from "./pathGuard";

export const WORKSPACE_STORAGE_KEY = "tarvolen-workspace";
const MAX_RECENT = 5;

export interface WorkspaceState {
  currentPath: string | null;
  /** Newest first. */
  recentPaths: string[];
  /** Makes the folder current; an empty path or null only clears the current folder. */
  setWorkspace(path: string | null): void;
  clearWorkspace(): void;
}

export const useWorkspaceStore = create<WorkspaceState>()(
  persist(
    immer((set, get) => ({
      currentPath: null,
      recentPaths: [],

      setWorkspace(path) {
        const previous = get().currentPath;
        if (previous) revokePathAccess(previous);
        if (!path) {
          set((s) => {
            s.currentPath = null;
          });
          return;
        }
        grantPathAccess(path, ["read", "write"]);
        set((s) => {
          s.currentPath = path;
          s.recentPaths = [path, ...s.recentPaths.filter((p) => p !== path)].slice(0, MAX_RECENT);
        });
      },

      clearWorkspace() {
        const previous = get().currentPath;
        if (previous) revokePathAccess(previous);
        set((s) => {
          s.currentPath = null;
        });
      },
    })),
    {
      name: WORKSPACE_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ recentPaths: state.recentPaths }),
    },
  ),
);

/** The name a workspace is shown by: its last path segment. */
export function workspaceDisplayName(path: string): string {
  return basename(path);
}

connectChatStore({ setWorkspace: (path) => useWorkspaceStore.getState().setWorkspace(path) });
