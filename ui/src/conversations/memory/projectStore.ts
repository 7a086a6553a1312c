// Projects: a name tied to one workspace folder, grouping the conversations
// that work in it. Only the projects themselves are kept in local storage;
// which ones are open in the sidebar starts empty at every start.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { useChatStore } from "../chatStore";
import { connectChatStore } from "../chatStoreLinks";
import { generateId } from "../../base/ids";

export interface Project {
  id: string;
  name: string;
  description?: string;
  workspacePath: string;
  icon?: string;
  modelOverride?: string;
  defaultSkills?: string[];
  defaultSkillArgs?: Record<string, string>;
  defaultMCPServers?: string[];
  pinned: boolean;
  archived: boolean;
  createdAt: number;
  updatedAt: number;
  lastActiveAt: number;
}

export type NewProject = { name: string; description?: string; workspacePath: string } & Partial<
  Pick<Project, "icon" | "modelOverride" | "defaultSkills" | "defaultSkillArgs" | "defaultMCPServers">
>;

export type ProjectUpdate = Partial<Omit<Project, "id" | "createdAt">>;

export interface ProjectState {
  projects: Record<string, Project>;
  expandedProjectIds: string[];
  /** The id of the folder's project when it has one (nothing is created then), else a new project's id. */
  createProject(input: NewProject): string;
  updateProject(id: string, fields: ProjectUpdate): void;
  deleteProject(id: string): void;
  archiveProject(id: string): void;
  restoreProject(id: string): void;
  togglePin(id: string): void;
  touchProject(id: string): void;
  toggleExpanded(id: string): void;
  getProjectByWorkspace(path: string): Project | undefined;
  /** Not archived; pinned first, then by last use, newest first. */
  getActiveProjects(): Project[];
  /** Archived, by last change, newest first. */
  getArchivedProjects(): Project[];
}

export const PROJECTS_STORAGE_KEY = "tarvolen-projects";
export const PROJECTS_STORAGE_VERSION = 1;

function trimmedOrAbsent(text: string | undefined): string | undefined {
  const trimmed = text?.trim();
  return trimmed ? trimmed : undefined;
}

export const useProjectStore = create<ProjectState>()(
  persist(
    immer((set, get) => {
      /** Changes an existing project; an unknown id changes nothing. */
      const change = (id: string, apply: (project: Project) => void) =>
        set((state) => {
          const project = state.projects[id];
          if (project) apply(project);
        });
      const close = (state: { expandedProjectIds: string[] }, id: string) => {
        state.expandedProjectIds = state.expandedProjectIds.filter((open) => open !== id);
      };

      return {
        projects: {},
        expandedProjectIds: [],

        createProject(input) {
          const existing = get().getProjectByWorkspace(input.workspacePath);
          if (existing) return existing.id;
          const now = Date.now();
          const id = generateId();
          const description = trimmedOrAbsent(input.description);
          const project: Project = {
            id,
            name: input.name.trim(),
            ...(description !== undefined && { description }),
            workspacePath: input.workspacePath,
            ...(input.icon !== undefined && { icon: input.icon }),
            ...(input.modelOverride !== undefined && { modelOverride: input.modelOverride }),
            ...(input.defaultSkills !== undefined && { defaultSkills: [...input.defaultSkills] }),
            ...(input.defaultSkillArgs !== undefined && { defaultSkillArgs: { ...input.defaultSkillArgs } }),
            ...(input.defaultMCPServers !== undefined && { defaultMCPServers: [...input.defaultMCPServers] }),
            pinned: false,
            archived: false,
            createdAt: now,
            updatedAt: now,
            lastActiveAt: now,
          };
          set((state) => {
            state.projects[id] = project;
            if (!state.expandedProjectIds.includes(id)) state.expandedProjectIds.push(id);
          });
          return id;
        },

        updateProject(id, fields) {
          change(id, (project) => {
            Object.assign(project, fields, { id: project.id, createdAt: project.createdAt, updatedAt: Date.now() });
          });
        },

        deleteProject(id) {
          set((state) => {
            delete state.projects[id];
            close(state, id);
          });
        },

        archiveProject(id) {
          change(id, (project) => {
            project.archived = true;
            project.updatedAt = Date.now();
          });
        },

        restoreProject(id) {
          change(id, (project) => {
            project.archived = false;
            project.updatedAt = Date.now();
          });
        },

        togglePin(id) {
          change(id, (project) => {
            project.pinned = !project.pinned;
            project.updatedAt = Date.now();
          });
        },

        touchProject(id) {
          change(id, (project) => {
            project.lastActiveAt = Date.now();
          });
        },

        toggleExpanded(id) {
          if (!get().projects[id]) return;
          set((state) => {
            if (state.expandedProjectIds.includes(id)) close(state, id);
            else state.expandedProjectIds.push(id);
          });
        },

        getProjectByWorkspace(path) {
          return Object.values(get().projects).find((project) => project.workspacePath === path);
        },

        getActiveProjects() {
          return Object.values(get().projects)
            .filter((project) => !project.archived)
            .sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.lastActiveAt - a.lastActiveAt);
        },

        getArchivedProjects() {
          return Object.values(get().projects)
            .filter((project) => project.archived)
            .sort((a, b) => b.updatedAt - a.updatedAt);
        },
      };
    }),
    {
      name: PROJECTS_STORAGE_KEY,
      version: PROJECTS_STORAGE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ projects: state.projects }),
      merge: (persisted, current) => ({
        ...current,
        projects: (persisted as { projects?: Record<string, Project> } | undefined)?.projects ?? current.projects,
        expandedProjectIds: [],
      }),
    },
  ),
);

// A new conversation in a project's folder belongs to that project.
connectChatStore({ projectIdForWorkspace: (path) => useProjectStore.getState().getProjectByWorkspace(path)?.id });

/**
 * Files conversations without a project under the project of their
 * workspace; automation runs stay unfiled. Answers how many changed.
 */
export function backfillProjectIds(): number {
  const chat = useChatStore.getState();
  const projects = useProjectStore.getState();
  let changed = 0;
  for (const entry of Object.values(chat.conversationIndex)) {
    if (entry.projectId || !entry.workspacePath || entry.scheduledTaskId || entry.triggerId) continue;
    const project = projects.getProjectByWorkspace(entry.workspacePath);
    if (!project) continue;
    chat.setConversationProject(entry.id, project.id);
    changed++;
  }
  return changed;
}
