// What the sidebar lists, as plain functions over the conversation index
// and the projects.

import type { ConversationIndexEntry } from "../../conversations/records";
import type { Project } from "../../conversations/memory/projectStore";

/** Conversations listed under an expanded project before "+{n} more". */
export const PROJECT_CONVERSATIONS_SHOWN = 5;

const ATTACHMENT_MARKER = /\s*\[Attachment: `[^`]*`\]\s*/g;

/** The title without attachment markers; the raw title when nothing else is left. */
export function displayTitle(title: string): string {
  const cleaned = title.replace(ATTACHMENT_MARKER, " ").trim();
  return cleaned === "" ? title : cleaned;
}

const newestFirst = (a: ConversationIndexEntry, b: ConversationIndexEntry) => b.createdAt - a.createdAt;

/**
 * Recents: standalone conversations (no scheduled task, trigger or project)
 * whose title holds the search text in any case, newest first.
 */
export function recentConversations(
  index: Readonly<Record<string, ConversationIndexEntry>>,
  search: string,
  hidden: string | null = null,
): ConversationIndexEntry[] {
  const needle = search.toLowerCase();
  return Object.values(index)
    .filter((entry) => !entry.scheduledTaskId && !entry.triggerId && !entry.projectId && entry.id !== hidden)
    .filter((entry) => needle === "" || entry.title.toLowerCase().includes(needle))
    .sort(newestFirst);
}

/** A project's conversations, newest first. */
export function projectConversations(
  index: Readonly<Record<string, ConversationIndexEntry>>,
  projectId: string,
  hidden: string | null = null,
): ConversationIndexEntry[] {
  return Object.values(index)
    .filter((entry) => entry.projectId === projectId && entry.id !== hidden)
    .sort(newestFirst);
}

/** Projects in use: pinned first, then the most recently active. */
export function activeProjects(projects: Readonly<Record<string, Project>>): Project[] {
  return Object.values(projects)
    .filter((project) => !project.archived)
    .sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.lastActiveAt - a.lastActiveAt);
}

/** Archived projects, the most recently changed first. */
export function archivedProjects(projects: Readonly<Record<string, Project>>): Project[] {
  return Object.values(projects)
    .filter((project) => project.archived)
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

/** The name a conversation's export file gets by default. */
export function exportFileName(entry: Pick<ConversationIndexEntry, "id" | "title">): string {
  // A title is free text; a separator in it would name another folder in the save dialog.
  const name = (entry.title || entry.id).replace(/[/\\\0]/g, "-");
  return `tarvolen-conversation-${name}.tarvolen.json`;
}
