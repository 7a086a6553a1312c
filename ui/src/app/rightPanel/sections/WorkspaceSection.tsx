// The conversation's workspace folder: shows it, switches it (a folder not
// yet granted asks for permission first), opens the project's instructions
// and memory, and lists the files the agent touched.

import { Brain, Check, ChevronDown, ExternalLink, FileText, Folder, FolderOpen } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useChatStore } from "../../../conversations/chatStore";
import { grantPermission, hasPermission, type GrantDuration } from "../../../agent/tools/permissionStore";
import { useProjectStore } from "../../../conversations/memory/projectStore";
import { scanMemoryFiles } from "../../../conversations/memory/scan";
import { projectInstructionsPath } from "../../../conversations/memory/soul";
import { dialog, fs, opener } from "../../../platform";
import { formatMessage, useI18n } from "../../../settings/i18n";
import { useWorkspaceStore, workspaceDisplayName } from "../../../skills/workspaceStore";
import { PermissionRequestDialog } from "../../chat/PermissionRequestDialog";
import { cn } from "../../../components/cn";
import type { MemoryListDialogProps } from "../dialogs/MemoryListDialog";
import { laterView } from "../../laterView";
import { ProjectInstructionsDialog } from "../dialogs/ProjectInstructionsDialog";
import { OperatedFilesList } from "./OperatedFilesList";
import { FoldingSection } from "./SectionHeader";

// The memory list edits memories through the writer and its content scanner: loaded beside the panel, not with it.
const MemoryListDialog = laterView<MemoryListDialogProps>(() => import("../dialogs/MemoryListDialog").then((m) => m.MemoryListDialog));

/**
 * Whether `check` holds for the folder, asked again whenever the folder or
 * `rev` changes; false without a folder and on any failure.
 */
function useFolderFlag(folder: string | null, rev: number, check: (folder: string) => Promise<boolean>): boolean {
  const [flag, setFlag] = useState(false);
  useEffect(() => {
    let live = true;
    if (!folder) {
      setFlag(false);
      return;
    }
    check(folder)
      .catch(() => false)
      .then((value) => {
        if (live) setFlag(value);
      });
    return () => {
      live = false;
    };
  }, [folder, rev, check]);
  return flag;
}

const instructionsExist = (folder: string) => fs.exists(projectInstructionsPath(folder));
const memoriesExist = async (folder: string) => (await scanMemoryFiles(folder)).length > 0;

/** Makes the folder the workspace, and the active conversation's workspace. */
function makeWorkspace(folder: string): void {
  useWorkspaceStore.getState().setWorkspace(folder);
  const { activeConversationId, setConversationWorkspace } = useChatStore.getState();
  if (activeConversationId) setConversationWorkspace(activeConversationId, folder);
}

/** Opens one of the workspace's own files (instructions, memory); tinted once the file has content. */
function WorkspaceFileButton({
  testId,
  filled,
  filledClassName,
  onClick,
  children,
}: {
  testId: string;
  filled: boolean;
  filledClassName: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      onClick={onClick}
      className={cn(
        "flex h-8 items-center gap-2 rounded-lg px-2.5 text-left text-[12px] transition-colors",
        filled ? filledClassName : "bg-tarvolen-bg-muted text-tarvolen-text-muted hover:bg-tarvolen-bg-hover",
      )}
    >
      {children}
    </button>
  );
}

export function WorkspaceSection() {
  const { t } = useI18n();
  const currentPath = useWorkspaceStore((state) => state.currentPath);
  const recentPaths = useWorkspaceStore((state) => state.recentPaths);
  const project = useProjectStore((state) =>
    currentPath ? Object.values(state.projects).find((p) => p.workspacePath === currentPath) : undefined,
  );
  const [menuOpen, setMenuOpen] = useState(false);
  const [pendingFolder, setPendingFolder] = useState<string | null>(null);
  const [instructionsOpen, setInstructionsOpen] = useState(false);
  const [memoryOpen, setMemoryOpen] = useState(false);
  const [instructionsRev, setInstructionsRev] = useState(0);
  const [memoryRev, setMemoryRev] = useState(0);
  const hasInstructions = useFolderFlag(currentPath, instructionsRev, instructionsExist);
  const hasMemory = useFolderFlag(currentPath, memoryRev, memoriesExist);
  const picker = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: PointerEvent) => {
      if (!picker.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [menuOpen]);

  // A folder that does not exist (a mistyped path, a recent folder since removed) is neither granted nor chosen.
  const [missingFolder, setMissingFolder] = useState<string | null>(null);
  const choose = async (folder: string) => {
    if (!(await fs.exists(folder).catch(() => false))) {
      setMissingFolder(folder);
      return;
    }
    setMissingFolder(null);
    if (hasPermission(folder, "read")) makeWorkspace(folder);
    else setPendingFolder(folder);
  };

  const allow = (duration: GrantDuration) => {
    if (!pendingFolder) return;
    grantPermission(pendingFolder, ["read", "write", "execute"], duration);
    makeWorkspace(pendingFolder);
    setPendingFolder(null);
  };

  const browse = async () => {
    setMenuOpen(false);
    try {
      const picked = await dialog.open({ directory: true, multiple: false, title: t.panel.selectWorkspace });
      if (typeof picked === "string" && picked) await choose(picked);
    } catch (reason) {
      console.error("Failed to select workspace:", reason);
    }
  };

  const revealFolder = () => {
    if (!currentPath) return;
    opener.revealItemInDir(currentPath).catch((reason: unknown) => console.error("Failed to open folder:", reason));
  };

  return (
    <FoldingSection
      testId="workspace-section"
      toggleTestId="workspace-toggle"
      icon={FolderOpen}
      title={t.panel.workspace}
      extra={
        project && (
          <span
            data-testid="workspace-project"
            className="max-w-[120px] truncate rounded bg-tarvolen-clay-bg px-1.5 py-px text-[10px] font-medium text-tarvolen-clay"
          >
            {project.name}
          </span>
        )
      }
      actions={
        currentPath && (
          <button
            type="button"
            title={t.panel.openInFinder}
            aria-label={t.panel.openInFinder}
            onClick={revealFolder}
            className="rounded p-1 text-tarvolen-text-muted transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
          >
            <ExternalLink className="size-3.5" />
          </button>
        )
      }
      outside={
        <>
          {currentPath && (
            <>
              <ProjectInstructionsDialog
                open={instructionsOpen}
                onClose={() => {
                  setInstructionsOpen(false);
                  setInstructionsRev((rev) => rev + 1);
                }}
                workspacePath={currentPath}
              />
              <MemoryListDialog.View
                open={memoryOpen}
                onClose={() => {
                  setMemoryOpen(false);
                  setMemoryRev((rev) => rev + 1);
                }}
                workspacePath={currentPath}
              />
            </>
          )}
          {pendingFolder && (
            <PermissionRequestDialog
              request={{ type: "workspace", path: pendingFolder }}
              onAllow={allow}
              onDeny={() => setPendingFolder(null)}
            />
          )}
        </>
      }
    >
      {missingFolder && (
        <div role="alert" data-testid="workspace-missing" className="mb-2 rounded-md bg-red-50 px-2 py-1 text-[12px] text-red-600">
          {formatMessage(t.folder.folderMissing, { path: missingFolder })}
        </div>
      )}
      {currentPath ? (
        <>
          <div ref={picker} className="relative">
            <button
              type="button"
              data-testid="workspace-card"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen(!menuOpen)}
              className="flex w-full items-center gap-2.5 rounded-xl border border-tarvolen-border bg-white p-2.5 text-left transition-colors hover:border-tarvolen-border-hover"
            >
              <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-tarvolen-clay-bg">
                <Folder className="size-4 text-tarvolen-clay" />
              </span>
              <span className="min-w-0 flex-1">
                <span className="block truncate text-[13px] font-medium text-tarvolen-text-primary">
                  {workspaceDisplayName(currentPath)}
                </span>
                <span className="block truncate text-[10px] text-tarvolen-text-muted">{currentPath}</span>
              </span>
              <ChevronDown className={cn("size-3.5 shrink-0 text-tarvolen-text-muted transition-transform", menuOpen && "rotate-180")} />
            </button>
            {menuOpen && (
              <div
                data-testid="workspace-menu"
                className="absolute top-full right-0 left-0 z-40 mt-1 rounded-xl border border-tarvolen-border bg-white p-1 shadow-[0_12px_40px_-8px_rgba(20,20,19,0.25)]"
              >
                {recentPaths.length > 0 && (
                  <>
                    <div className="px-2 pt-1.5 pb-1 text-[11px] font-medium text-tarvolen-text-muted">{t.panel.recentlyUsed}</div>
                    <div className="max-h-[200px] overflow-y-auto">
                      {recentPaths.map((path) => {
                        const current = path === currentPath;
                        return (
                          <button
                            key={path}
                            type="button"
                            title={path}
                            onClick={() => {
                              setMenuOpen(false);
                              void choose(path);
                            }}
                            className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left transition-colors hover:bg-tarvolen-bg-muted"
                          >
                            <span className="flex size-3.5 shrink-0 items-center justify-center">
                              {current && <Check className="size-3.5 text-tarvolen-clay" />}
                            </span>
                            <Folder className="size-3.5 shrink-0 text-tarvolen-text-muted" />
                            <span
                              className={cn(
                                "min-w-0 flex-1 truncate text-[13px]",
                                current ? "font-medium text-tarvolen-text-primary" : "text-tarvolen-text-secondary",
                              )}
                            >
                              {workspaceDisplayName(path)}
                            </span>
                          </button>
                        );
                      })}
                    </div>
                    <div className="my-1 h-px bg-tarvolen-border" />
                  </>
                )}
                <button
                  type="button"
                  onClick={() => void browse()}
                  className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-muted"
                >
                  {t.panel.selectOtherFolder}
                </button>
              </div>
            )}
          </div>
          <div className="mt-2 flex flex-col gap-1.5">
            <WorkspaceFileButton
              testId="workspace-instructions"
              filled={hasInstructions}
              filledClassName="bg-tarvolen-clay-bg text-tarvolen-clay hover:bg-tarvolen-clay-bg-15"
              onClick={() => setInstructionsOpen(true)}
            >
              <FileText className="size-3.5 shrink-0" />
              <span className="truncate">{hasInstructions ? `${t.panel.instructions} · TARVOLEN.md` : t.panel.instructionsAdd}</span>
            </WorkspaceFileButton>
            <WorkspaceFileButton
              testId="workspace-memory"
              filled={hasMemory}
              filledClassName="bg-[#8b7ec8]/8 text-tarvolen-text-secondary hover:bg-[#8b7ec8]/15"
              onClick={() => setMemoryOpen(true)}
            >
              <Brain className={cn("size-3.5 shrink-0", hasMemory && "text-[#8b7ec8]")} />
              <span className="truncate">{hasMemory ? t.panel.memory : t.panel.memoryEmpty}</span>
            </WorkspaceFileButton>
          </div>
        </>
      ) : (
        <button
          type="button"
          data-testid="workspace-select"
          onClick={() => void browse()}
          className="text-[13px] text-tarvolen-clay underline-offset-4 transition-colors hover:underline"
        >
          {t.panel.selectWorkspace}
        </button>
      )}
      <OperatedFilesList />
    </FoldingSection>
  );
}
