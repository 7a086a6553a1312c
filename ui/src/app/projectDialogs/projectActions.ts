// What the project dialogs do to the stores and the disk, apart from drawing.

import { useChatStore } from "../../conversations/chatStore";
import { useProjectStore, type Project, type ProjectUpdate } from "../../conversations/memory/projectStore";
import { errorText, fs, path } from "../../platform";
import { useSettingsStore } from "../../settings";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { createLogger } from "../../base/logger";
import { joinPath } from "../../base/pathUtils";

const log = createLogger("ProjectDialogs");

export const PROJECT_CONFIG_DIR = ".tarvolen";
export const PROJECT_INSTRUCTIONS_FILE = "TARVOLEN.md";

/** The icons a project can take, in the order the picker shows them. */
export const PROJECT_ICONS = ["📁", "🚀", "🎯", "💡", "🔧", "📊", "🎨", "📝", "🌐", "⚡", "🏗️", "📦", "🧪", "🤖", "🔬", "📚"] as const;
export const DEFAULT_PROJECT_ICON = "📁";

/** Where projects made from scratch get their folders. */
export async function newProjectBaseFolder(): Promise<string> {
  return joinPath(await path.homeDir(), "Documents", "Tarvolen", "Projects");
}

/** The folder a project made from scratch gets: the base folder alone while there is no name. */
export function scratchFolder(base: string, name: string): string {
  const trimmed = name.trim();
  return trimmed ? joinPath(base, trimmed) : base;
}

export function instructionsFilePath(folder: string): string {
  return joinPath(folder, PROJECT_CONFIG_DIR, PROJECT_INSTRUCTIONS_FILE);
}

export async function hasProjectInstructions(folder: string): Promise<boolean> {
  try {
    return await fs.exists(instructionsFilePath(folder));
  } catch {
    return false;
  }
}

export type CreateMode = "scratch" | "existing-folder";

export interface CreateRequest {
  mode: CreateMode;
  name: string;
  instructions: string;
  /** The chosen folder (existing-folder mode); ignored from scratch. */
  folder: string | null;
}

/**
 * Makes the project (and, from scratch, its folder), files the folder's
 * loose conversations under it and opens a new task there. Answers the
 * project's id, or null when nothing was made (the dialog then stays open).
 */
export async function createProjectFrom(request: CreateRequest): Promise<string | null> {
  const name = request.name.trim();
  if (!name) return null;
  let folder = request.folder;
  if (request.mode === "scratch") {
    try {
      folder = scratchFolder(await newProjectBaseFolder(), name);
      await fs.mkdir(folder, { recursive: true });
      const instructions = request.instructions.trim();
      if (instructions) {
        await fs.mkdir(joinPath(folder, PROJECT_CONFIG_DIR), { recursive: true });
        await fs.writeTextFile(instructionsFilePath(folder), instructions);
      }
    } catch (error) {
      log.error("Failed to create project folder:", errorText(error));
      return null;
    }
  }
  if (!folder) return null;

  const projectId = useProjectStore.getState().createProject({ name, workspacePath: folder });
  const chat = useChatStore.getState();
  for (const entry of Object.values(chat.conversationIndex)) {
    // Automation runs stay unfiled, as they do when projects are filled in at start.
    if (entry.workspacePath !== folder || entry.projectId || entry.scheduledTaskId || entry.triggerId) continue;
    chat.setConversationProject(entry.id, projectId);
  }

  chat.startNewConversation();
  useWorkspaceStore.getState().setWorkspace(folder);
  useSettingsStore.getState().setViewMode("chat");
  return projectId;
}

/** What the settings dialog edits. */
export interface ProjectSettingsValues {
  name: string;
  description: string;
  icon: string;
  modelOverride: string;
  defaultSkills: string[];
  defaultMCPServers: string[];
}

export function settingsValuesOf(project: Project): ProjectSettingsValues {
  return {
    name: project.name,
    description: project.description ?? "",
    icon: project.icon ?? "",
    modelOverride: project.modelOverride ?? "",
    defaultSkills: [...(project.defaultSkills ?? [])],
    defaultMCPServers: [...(project.defaultMCPServers ?? [])],
  };
}

const textOrAbsent = (text: string): string | undefined => text.trim() || undefined;

function listOrAbsent(values: readonly string[]): string[] | undefined {
  const kept = [...new Set(values.map((value) => value.trim()).filter((value) => value !== ""))];
  return kept.length > 0 ? kept : undefined;
}

/**
 * The change a save makes. Empty optional values are given as undefined
 * (not left out) so that clearing a field removes what the project had.
 */
export function settingsUpdate(values: ProjectSettingsValues): ProjectUpdate {
  return {
    name: values.name.trim(),
    description: textOrAbsent(values.description),
    icon: textOrAbsent(values.icon),
    modelOverride: textOrAbsent(values.modelOverride),
    defaultSkills: listOrAbsent(values.defaultSkills),
    defaultMCPServers: listOrAbsent(values.defaultMCPServers),
  };
}
