import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Download, FolderInput, FolderMinus, Pencil, Trash, Upload, X } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import { chatStoreLinks } from "../../conversations/chatStoreLinks";
import type { ConversationIndexEntry, ConversationStatus } from "../../conversations/records";
import { useI18n, useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { Tooltip } from "../../components/Tooltip";
import type { Project } from "../../conversations/memory/projectStore";
import { platformShortLabel } from "../../channels/adapters/registry";
import { MenuContent, MenuItem, MenuRoot, MenuSeparator, MenuTrigger, SubMenu } from "./menu";
import { displayTitle } from "./sidebarModel";

/** Opens a conversation from the sidebar. */
export function openConversation(id: string): void {
  const chat = useChatStore.getState();
  void chat.switchConversation(id);
  useSettingsStore.getState().setViewMode("chat");
  try {
    chatStoreLinks().clearNoticeBadge(id);
  } catch {
    // a badge left standing is no loss
  }
  if (chat.conversations[id]?.status === "error") chat.clearCompletedStatus(id);
}

/** Takes a conversation out of its project. */
export function removeFromProject(id: string): void {
  // The store's setter takes the project id; with none the conversation stands alone again.
  useChatStore.getState().setConversationProject(id, undefined as unknown as string);
}

function StatusDot({ status }: { status: ConversationStatus | undefined }) {
  if (status === "running") {
    return (
      <span data-testid="status-dot" data-status="running" className="relative flex size-2 shrink-0">
        <span className="absolute inline-flex size-full animate-ping rounded-full bg-tarvolen-clay opacity-60" />
        <span className="relative inline-flex size-2 rounded-full bg-tarvolen-clay" />
      </span>
    );
  }
  if (status === "completed" || status === "error") {
    return (
      <span
        data-testid="status-dot"
        data-status={status}
        className={cn("size-2 shrink-0 rounded-full", status === "completed" ? "bg-tarvolen-success" : "bg-tarvolen-danger")}
      />
    );
  }
  return null;
}

export interface ConversationRowProps {
  entry: ConversationIndexEntry;
  active: boolean;
  /** "project": indented, a running dot only, and a menu with "Remove from project". */
  variant: "recent" | "project";
  /** Projects a conversation can move to (not archived). */
  projects: readonly Project[];
  onDelete: (id: string) => void;
  onExport: (entry: ConversationIndexEntry) => void;
}

/** One conversation in the sidebar, with its right-click menu and in-place rename. */
export function ConversationRow({ entry, active, variant, projects, onDelete, onExport }: ConversationRowProps) {
  const { t, format } = useI18n();
  const status = useChatStore((s) => s.conversations[entry.id]?.status);
  const [renaming, setRenaming] = useState(false);
  const renameAsked = useRef(false);
  const renameInput = useRef<HTMLInputElement>(null);

  // The box takes the focus once the menu that asked for it has let go of it.
  useEffect(() => {
    if (!renaming) return undefined;
    const timer = setTimeout(() => {
      renameInput.current?.focus();
      renameInput.current?.select();
    }, 0);
    return () => clearTimeout(timer);
  }, [renaming]);
  const shownStatus = variant === "project" && status !== "running" ? undefined : status;
  const title = displayTitle(entry.title);

  const commitRename = (text: string) => {
    setRenaming(false);
    const next = text.trim();
    if (next !== "" && next !== entry.title) useChatStore.getState().renameConversation(entry.id, next);
  };
  const onRenameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") commitRename(event.currentTarget.value);
    else if (event.key === "Escape") setRenaming(false);
    event.stopPropagation();
  };

  let importedLabel: string | null = null;
  if (entry.importedFrom) {
    importedLabel = entry.importedFrom.importedAt
      ? format(t.share.importedBadgeWithDate, { date: new Date(entry.importedFrom.importedAt).toLocaleDateString() })
      : t.share.importedBadge;
  }
  const platform = entry.imPlatform ? { short: platformShortLabel(entry.imPlatform) } : null;

  const row: ReactNode = (
    <div
      role="button"
      tabIndex={0}
      data-testid="conversation-row"
      data-conversation-id={entry.id}
      data-active={active || undefined}
      onClick={() => !renaming && openConversation(entry.id)}
      onKeyDown={(event) => {
        if (!renaming && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          openConversation(entry.id);
        }
      }}
      className={cn(
        "group relative flex h-8 cursor-default select-none items-center gap-2 rounded-lg pr-1 text-[13px] outline-none transition-colors",
        "focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
        variant === "project" ? "pl-8" : "pl-2.5",
        active ? "bg-tarvolen-bg-pressed/70 font-medium text-tarvolen-text-primary" : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover/70",
      )}
    >
      {platform && (
        <Tooltip content={entry.imPlatform}>
          <span className="inline-flex h-4 min-w-4 shrink-0 items-center justify-center rounded bg-tarvolen-clay-bg-15 px-1 text-[10px] font-semibold text-tarvolen-clay">
            {platform.short}
          </span>
        </Tooltip>
      )}
      {importedLabel && (
        <Tooltip content={importedLabel}>
          <span data-testid="imported-badge" aria-label={importedLabel} className="inline-flex shrink-0 text-tarvolen-text-muted">
            <Download className="size-3.5" />
          </span>
        </Tooltip>
      )}
      {renaming ? (
        <input
          ref={renameInput}
          data-testid="rename-input"
          defaultValue={entry.title}
          onBlur={(event) => commitRename(event.currentTarget.value)}
          onKeyDown={onRenameKey}
          onClick={(event) => event.stopPropagation()}
          className="h-6 min-w-0 flex-1 rounded-md border border-tarvolen-clay bg-white px-1.5 text-[13px] text-tarvolen-text-primary outline-none ring-3 ring-tarvolen-clay-ring"
        />
      ) : (
        <span data-testid="conversation-title" className="min-w-0 flex-1 truncate">
          {title}
        </span>
      )}
      <StatusDot status={shownStatus} />
      {!renaming && (
        <button
          type="button"
          data-testid="conversation-delete"
          aria-label={t.sidebar.deleteConversation}
          onClick={(event) => {
            event.stopPropagation();
            onDelete(entry.id);
          }}
          className="inline-flex size-6 shrink-0 items-center justify-center rounded-md text-tarvolen-text-muted opacity-0 outline-none transition-opacity hover:bg-tarvolen-bg-pressed hover:text-tarvolen-text-primary focus-visible:opacity-100 group-hover:opacity-100"
        >
          <X className="size-3.5" />
        </button>
      )}
    </div>
  );

  const canMove = variant === "recent" && projects.length > 0;
  return (
    <MenuRoot>
      <MenuTrigger asChild>{row}</MenuTrigger>
      <MenuContent
        onCloseAutoFocus={(event) => {
          // The rename box takes the focus, not the row.
          if (renameAsked.current) event.preventDefault();
          renameAsked.current = false;
        }}
      >
        <MenuItem
          icon={<Pencil />}
          data-testid="menu-rename"
          onSelect={() => {
            renameAsked.current = true;
            setRenaming(true);
          }}
        >
          {t.sidebar.renameConversation}
        </MenuItem>
        <MenuItem icon={<Upload />} data-testid="menu-export" onSelect={() => onExport(entry)}>
          {t.sidebar.exportConversation}
        </MenuItem>
        {canMove && (
          <SubMenu icon={<FolderInput />} label={t.project.moveToProject} testId="menu-move">
            {projects.map((project) => (
              <MenuItem
                key={project.id}
                selected={project.id === entry.projectId}
                onSelect={() => useChatStore.getState().setConversationProject(entry.id, project.id)}
              >
                {project.icon ? `${project.icon} ${project.name}` : project.name}
              </MenuItem>
            ))}
            {entry.projectId && (
              <>
                <MenuSeparator />
                <MenuItem icon={<FolderMinus />} onSelect={() => removeFromProject(entry.id)}>
                  {t.project.removeFromProject}
                </MenuItem>
              </>
            )}
          </SubMenu>
        )}
        {variant === "project" && (
          <MenuItem icon={<FolderMinus />} onSelect={() => removeFromProject(entry.id)}>
            {t.project.removeFromProject}
          </MenuItem>
        )}
        {variant === "project" && <MenuSeparator />}
        <MenuItem icon={<Trash />} danger data-testid="menu-delete" onSelect={() => onDelete(entry.id)}>
          {t.sidebar.deleteConversation}
        </MenuItem>
      </MenuContent>
    </MenuRoot>
  );
}
