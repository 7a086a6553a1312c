// Under the welcome composer: offers to make the chosen folder a project,
// unless a project uses it already or the user dismissed the offer for it.

import { FolderKanban } from "lucide-react";
import { useState } from "react";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { formatMessage, useI18n } from "../../settings/i18n";
import { basename } from "../../base/pathUtils";
import { CreateProjectDialog } from "../projectDialogs/CreateProjectDialog";

export const PROJECT_HINT_STORAGE_KEY = "tarvolen-project-hint";

interface ProjectHintState {
  dismissedWorkspaces: string[];
  dismiss(path: string): void;
}

export const useProjectHintStore = create<ProjectHintState>()(
  persist(
    (set) => ({
      dismissedWorkspaces: [],
      dismiss: (path) => set((state) => ({ dismissedWorkspaces: [...state.dismissedWorkspaces.filter((p) => p !== path), path] })),
    }),
    {
      name: PROJECT_HINT_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ dismissedWorkspaces: state.dismissedWorkspaces }),
    },
  ),
);

export function ProjectHint({ workspacePath }: { workspacePath: string | null }) {
  const { t } = useI18n();
  const dismissed = useProjectHintStore((state) => state.dismissedWorkspaces);
  const project = useProjectStore((state) => (workspacePath ? state.getProjectByWorkspace(workspacePath) : undefined));
  const [creating, setCreating] = useState<{ path: string; name: string } | null>(null);
  const dialog = creating && <CreateProjectDialog open onClose={() => setCreating(null)} existingFolder={creating} />;
  if (!workspacePath || project || dismissed.includes(workspacePath)) return dialog;
  const name = basename(workspacePath);
  return (
    <>
      <div data-testid="project-hint" className="mt-2 flex items-center gap-2 rounded-xl border border-tarvolen-border bg-white/70 px-3 py-1.5 text-[12.5px] text-tarvolen-text-secondary">
        <FolderKanban className="size-3.5 shrink-0 text-tarvolen-clay" />
        <span className="min-w-0 flex-1 truncate">{formatMessage(t.project.hintPromote, { name })}</span>
        <button
          type="button"
          onClick={() => setCreating({ path: workspacePath, name })}
          className="shrink-0 rounded-md px-2 py-0.5 font-medium text-tarvolen-clay transition-colors hover:bg-tarvolen-clay-bg"
        >
          {t.project.hintPromoteAction}
        </button>
        <button
          type="button"
          onClick={() => useProjectHintStore.getState().dismiss(workspacePath)}
          className="shrink-0 rounded-md px-2 py-0.5 text-tarvolen-text-muted transition-colors hover:bg-tarvolen-bg-hover"
        >
          {t.project.hintPromoteDismiss}
        </button>
      </div>
      {dialog}
    </>
  );
}
