import { useMemo, useState } from "react";
import { Archive, ChevronRight, Folder, FolderOpen, FolderOutput, Pin, PinOff, Plus, Settings, Trash } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import type { ConversationIndexEntry } from "../../conversations/records";
import { useProjectStore, type Project, type ProjectState } from "../../conversations/memory/projectStore";
import { errorText, opener } from "../../platform";
import { useI18n, useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Tooltip } from "../../components/Tooltip";
import { createLogger } from "../../base/logger";
import { ConversationRow, removeFromProject } from "./ConversationRow";
import { useDeleteUndoStore } from "./deleteUndo";
import { MenuContent, MenuItem, MenuRoot, MenuSeparator, MenuTrigger } from "./menu";
import { activeProjects, archivedProjects, projectConversations, PROJECT_CONVERSATIONS_SHOWN } from "./sidebarModel";

const log = createLogger("Sidebar");

/** Takes every conversation out of the project, then deletes the project. */
export function deleteProjectKeepingConversations(store: ProjectState, projectId: string): void {
  for (const entry of Object.values(useChatStore.getState().conversationIndex)) {
    if (entry.projectId === projectId) removeFromProject(entry.id);
  }
  store.deleteProject(projectId);
}

/** Starts a new task in the project, with the project's folder and default skills and servers. */
export function startTaskInProject(store: ProjectState, project: Project): string {
  const chat = useChatStore.getState();
  // Creating it in the folder also makes the folder the current workspace.
  const id = chat.createConversation(project.workspacePath, { projectId: project.id });
  const skills = project.defaultSkills ?? [];
  const servers = project.defaultMCPServers ?? [];
  if (skills.length > 0 || servers.length > 0) {
    useChatStore.setState((state) => {
      const conversation = state.conversations[id];
      if (!conversation) return;
      conversation.activeSkills = [...skills];
      if (project.defaultSkillArgs) conversation.activeSkillArgs = { ...project.defaultSkillArgs };
      conversation.enabledMCPServers = [...servers];
    });
  }
  if (!store.expandedProjectIds.includes(project.id)) store.toggleExpanded(project.id);
  store.touchProject(project.id);
  useSettingsStore.getState().setViewMode("chat");
  return id;
}

type Question = { kind: "archive" | "delete"; project: Project } | null;

export interface ProjectsSectionProps {
  activeConversationId: string | null;
  onDeleteConversation: (id: string) => void;
  onExportConversation: (entry: ConversationIndexEntry) => void;
  onCreateProject: () => void;
  onProjectSettings: (projectId: string) => void;
}

const sectionHeader =
  "flex h-7 flex-1 cursor-default select-none items-center gap-1 rounded-md px-2.5 text-[12px] font-medium text-tarvolen-text-muted outline-none hover:text-tarvolen-text-secondary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring";

/** Projects with their conversations, and the archived ones. */
export function ProjectsSection(props: ProjectsSectionProps) {
  const { t, format } = useI18n();
  const projects = useProjectStore((s) => s.projects);
  const expanded = useProjectStore((s) => s.expandedProjectIds);
  const index = useChatStore((s) => s.conversationIndex);
  const hidden = useDeleteUndoStore((s) => s.pendingId);
  const [folded, setFolded] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const [question, setQuestion] = useState<Question>(null);
  const active = useMemo(() => activeProjects(projects), [projects]);
  const archived = useMemo(() => archivedProjects(projects), [projects]);

  const answer = () => {
    if (!question) return;
    const store = useProjectStore.getState();
    if (question.kind === "archive") store.archiveProject(question.project.id);
    else deleteProjectKeepingConversations(store, question.project.id);
    setQuestion(null);
  };

  return (
    <section data-testid="projects-section" className="mb-3">
      <div className="flex items-center pr-1">
        <button type="button" className={sectionHeader} onClick={() => setFolded((f) => !f)} aria-expanded={!folded}>
          {t.project.sectionTitle}
          <ChevronRight className={cn("size-3 transition-transform", !folded && "rotate-90")} />
        </button>
        <Tooltip content={t.project.createProject}>
          <button
            type="button"
            aria-label={t.project.createProject}
            onClick={props.onCreateProject}
            className="inline-flex size-6 items-center justify-center rounded-md text-tarvolen-text-muted outline-none hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
          >
            <Plus className="size-3.5" />
          </button>
        </Tooltip>
      </div>
      {!folded && (
        <div className="mt-0.5 flex flex-col gap-px">
          {active.length === 0 && (
            <button
              type="button"
              onClick={props.onCreateProject}
              className="flex h-8 items-center rounded-lg px-2.5 text-left text-[13px] text-tarvolen-text-muted outline-none hover:bg-tarvolen-bg-hover/70 hover:text-tarvolen-text-secondary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
            >
              {`+ ${t.project.emptyState}`}
            </button>
          )}
          {active.map((project) => (
            <ProjectTreeItem
              key={project.id}
              project={project}
              expanded={expanded.includes(project.id)}
              conversations={projectConversations(index, project.id, hidden)}
              activeProjects={active}
              onAsk={(kind) => setQuestion({ kind, project })}
              {...props}
            />
          ))}
          {archived.length > 0 && (
            <>
              <button
                type="button"
                onClick={() => setShowArchived((s) => !s)}
                aria-expanded={showArchived}
                className="mt-1 flex h-7 items-center gap-1 rounded-md px-2.5 text-[12px] text-tarvolen-text-muted outline-none hover:text-tarvolen-text-secondary"
              >
                <ChevronRight className={cn("size-3 transition-transform", showArchived && "rotate-90")} />
                {format(t.project.archivedCount, { count: archived.length })}
              </button>
              {showArchived &&
                archived.map((project) => (
                  <div key={project.id} data-testid="archived-project" className="flex h-8 items-center gap-2 rounded-lg pl-6 pr-1 text-[13px] text-tarvolen-text-muted">
                    <Archive className="size-3.5 shrink-0" />
                    <span className="min-w-0 flex-1 truncate">{project.name}</span>
                    <button
                      type="button"
                      onClick={() => useProjectStore.getState().restoreProject(project.id)}
                      className="rounded px-1.5 py-0.5 text-[12px] hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
                    >
                      {t.project.restore}
                    </button>
                    <button
                      type="button"
                      onClick={() => setQuestion({ kind: "delete", project })}
                      className="rounded px-1.5 py-0.5 text-[12px] hover:bg-red-50 hover:text-tarvolen-danger"
                    >
                      {t.project.delete}
                    </button>
                  </div>
                ))}
            </>
          )}
        </div>
      )}
      <ConfirmDialog
        open={question?.kind === "archive"}
        title={t.project.archiveProject}
        message={format(t.project.archiveConfirm, { name: question?.project.name ?? "" })}
        confirmText={t.project.archive}
        cancelText={t.project.cancel}
        onConfirm={answer}
        onCancel={() => setQuestion(null)}
      />
      <ConfirmDialog
        open={question?.kind === "delete"}
        title={t.project.deleteProject}
        message={t.project.deleteConfirm}
        confirmText={t.project.delete}
        cancelText={t.project.cancel}
        variant="danger"
        onConfirm={answer}
        onCancel={() => setQuestion(null)}
      />
    </section>
  );
}

interface ProjectTreeItemProps extends ProjectsSectionProps {
  project: Project;
  expanded: boolean;
  conversations: ConversationIndexEntry[];
  activeProjects: Project[];
  onAsk: (kind: "archive" | "delete") => void;
}

/** One project: its row, its menu and, expanded, its first conversations. */
export function ProjectTreeItem({ project, expanded, conversations, activeProjects: projects, onAsk, ...props }: ProjectTreeItemProps) {
  const { t, format } = useI18n();
  const viewMode = useSettingsStore((s) => s.viewMode);
  const shown = conversations.slice(0, PROJECT_CONVERSATIONS_SHOWN);
  const more = conversations.length - shown.length;
  const FolderIcon = expanded ? FolderOpen : Folder;

  const reveal = () => {
    opener.revealItemInDir(project.workspacePath).catch((error: unknown) => log.warn("Reveal project folder failed:", errorText(error)));
  };

  return (
    <div data-testid="project-item" data-project-id={project.id}>
      <MenuRoot>
        <MenuTrigger asChild>
          <div className="group flex h-8 items-center rounded-lg pr-1 text-[13px] text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover/70">
            <button
              type="button"
              onClick={() => useProjectStore.getState().toggleExpanded(project.id)}
              aria-expanded={expanded}
              className="flex h-full min-w-0 flex-1 cursor-default items-center gap-2 rounded-lg pl-2.5 text-left outline-none focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
            >
              {project.icon ? (
                <span className="w-4 shrink-0 text-center text-[13px] leading-none">{project.icon}</span>
              ) : (
                <FolderIcon className="size-4 shrink-0 text-tarvolen-text-tertiary" />
              )}
              <span className="min-w-0 flex-1 truncate">{project.name}</span>
              {project.pinned && <Pin data-testid="project-pin" className="size-3 shrink-0 rotate-45 text-tarvolen-text-muted" />}
            </button>
            <Tooltip content={t.project.newTask}>
              <button
                type="button"
                aria-label={t.project.newTask}
                onClick={() => startTaskInProject(useProjectStore.getState(), project)}
                className="inline-flex size-6 shrink-0 items-center justify-center rounded-md text-tarvolen-text-muted opacity-0 outline-none hover:bg-tarvolen-bg-pressed hover:text-tarvolen-text-primary focus-visible:opacity-100 group-hover:opacity-100"
              >
                <Plus className="size-3.5" />
              </button>
            </Tooltip>
          </div>
        </MenuTrigger>
        <MenuContent>
          <MenuItem icon={project.pinned ? <PinOff /> : <Pin />} onSelect={() => useProjectStore.getState().togglePin(project.id)}>
            {project.pinned ? t.project.unpin : t.project.pin}
          </MenuItem>
          <MenuItem icon={<Settings />} onSelect={() => props.onProjectSettings(project.id)}>
            {t.project.editSettings}
          </MenuItem>
          <MenuItem icon={<FolderOutput />} onSelect={reveal}>
            {t.project.openInFinder}
          </MenuItem>
          <MenuSeparator />
          <MenuItem icon={<Archive />} onSelect={() => onAsk("archive")}>
            {t.project.archive}
          </MenuItem>
          <MenuItem icon={<Trash />} danger onSelect={() => onAsk("delete")}>
            {t.project.delete}
          </MenuItem>
        </MenuContent>
      </MenuRoot>
      {expanded && (
        <div className="flex flex-col gap-px">
          {shown.map((entry) => (
            <ConversationRow
              key={entry.id}
              entry={entry}
              variant="project"
              active={viewMode === "chat" && props.activeConversationId === entry.id}
              projects={projects}
              onDelete={props.onDeleteConversation}
              onExport={props.onExportConversation}
            />
          ))}
          {more > 0 && (
            <button
              type="button"
              data-testid="project-more"
              onClick={() => useProjectStore.getState().toggleExpanded(project.id)}
              className="flex h-7 items-center rounded-lg pl-8 text-left text-[12px] text-tarvolen-text-muted outline-none hover:text-tarvolen-text-secondary"
            >
              {format(t.project.moreCount, { count: more })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
