// The skills and agents found for the current workspace, found again
// whenever the workspace changes. Skills that come with a project start
// disabled, so opening a folder never turns its skills on by itself.

import { create } from "zustand";
import { useSettingsStore } from "../settings";
import type { AgentSummary, SkillSummary } from "./skillFormat";
import { useWorkspaceStore } from "./workspaceStore";

export interface DiscoveryState {
  skills: SkillSummary[];
  agents: AgentSummary[];
  isLoading: boolean;
  /**
   * Finds the skills of the workspace (the current one when none is passed;
   * null means none) and the agents. A failure is logged and keeps the lists.
   */
  refresh(workspace?: string | null): Promise<void>;
}

// Refreshes may overlap when the workspace changes quickly: only the most
// recently started one stores its lists, so an older workspace's skills never
// replace a newer one's.
let latestRefresh = 0;

export const useDiscoveryStore = create<DiscoveryState>()((set) => ({
  skills: [],
  agents: [],
  isLoading: false,

  async refresh(workspace) {
    const ticket = ++latestRefresh;
    set({ isLoading: true });
    const folder = workspace === undefined ? useWorkspaceStore.getState().currentPath : workspace;
    try {
      // The loaders (and their YAML parser) come with the first refresh, not with the first screen.
      const { agentLoader, skillLoader } = await import("./skillAgentRegistry");
      const [skills, agents] = await Promise.all([skillLoader.discoverSkills(folder), agentLoader.discoverAgents()]);
      if (ticket !== latestRefresh) return;
      const projectSkills = skills
        .filter((s) => s.source === "project" || s.source === "project-standard")
        .map((s) => s.name);
      if (projectSkills.length > 0) useSettingsStore.getState().autoDisableProjectSkills(projectSkills);
      set({ skills, agents, isLoading: false });
    } catch (error) {
      console.error("Discovery refresh failed:", error);
      if (ticket === latestRefresh) set({ isLoading: false });
    }
  },
}));

let lastSeenWorkspace: string | null | undefined;

useWorkspaceStore.subscribe((state) => {
  if (state.currentPath === lastSeenWorkspace) return;
  lastSeenWorkspace = state.currentPath;
  void useDiscoveryStore.getState().refresh();
});
