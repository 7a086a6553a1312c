// What the shell's views ask of modules that sit beside them and load on
// their own: the project store, the path guard and the instant-messaging
// platform labels. Each of those modules connects its part here when it
// loads (`connectShell`); until then the views run with the stand-ins
// below (no projects, no grants, platform ids as labels).

import { createStore, type StoreApi } from "zustand/vanilla";

/** A project as the sidebar shows it (the project store's record). */
export interface Project {
  id: string;
  name: string;
  description?: string;
  icon?: string;
  workspacePath: string;
  pinned: boolean;
  archived: boolean;
  createdAt: number;
  updatedAt: number;
  lastActiveAt: number;
  modelOverride?: string;
  defaultSkills?: string[];
  defaultSkillArgs?: Record<string, string>;
  defaultMCPServers?: string[];
}

/** The part of the project store (`useProjectStore`) the sidebar reads and drives. */
export interface ProjectStoreState {
  projects: Record<string, Project>;
  expandedProjectIds: string[];
  toggleExpanded(id: string): void;
  togglePin(id: string): void;
  archiveProject(id: string): void;
  restoreProject(id: string): void;
  deleteProject(id: string): void;
  touchProject(id: string): void;
}

export type PathGrantKind = "read" | "write";

export interface PlatformLabel {
  /** A short mark for a row ("飞" for Feishu). */
  short: string;
  /** The platform's display name. */
  name: string;
}

export interface ShellLinks {
  projectStore: StoreApi<ProjectStoreState>;
  /** Lets the agent's tools work in the folder (path guard). */
  grantPathAccess(path: string, kinds: PathGrantKind[]): void;
  imPlatformLabel(platform: string): PlatformLabel;
}

const nothing = () => undefined;

/** A project store with no projects, standing in until the real one connects. */
export function emptyProjectStore(): StoreApi<ProjectStoreState> {
  return createStore<ProjectStoreState>()(() => ({
    projects: {},
    expandedProjectIds: [],
    toggleExpanded: nothing,
    togglePin: nothing,
    archiveProject: nothing,
    restoreProject: nothing,
    deleteProject: nothing,
    touchProject: nothing,
  }));
}

function defaults(): ShellLinks {
  return {
    projectStore: emptyProjectStore(),
    grantPathAccess: nothing,
    imPlatformLabel: (platform) => ({ short: platform.slice(0, 2).toUpperCase(), name: platform }),
  };
}

let links: ShellLinks = defaults();
const listeners = new Set<() => void>();

/** Connects (or replaces) some of the shell's links; views re-render with them. */
export function connectShell(part: Partial<ShellLinks>): void {
  links = { ...links, ...part };
  for (const listener of [...listeners]) listener();
}

/** The links in force now. */
export function shellLinks(): ShellLinks {
  return links;
}

export function subscribeShellLinks(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Puts every link back to its stand-in (tests). */
export function resetShellLinks(): void {
  links = defaults();
  for (const listener of [...listeners]) listener();
}
