import { useEffect, useState, type ReactNode } from "react";
import { Blocks, CalendarClock, CircleQuestionMark, FileInput, Settings, SquarePen } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import type { ConversationIndexEntry } from "../../conversations/records";
import { errorText } from "../../platform";
import { useI18n, useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { DEFAULT_AVATAR_URL } from "../../components/mascot";
import { ScrollArea } from "../../components/ScrollArea";
import { Tooltip } from "../../components/Tooltip";
import { createLogger } from "../../base/logger";
import { CreateProjectDialog } from "../projectDialogs/CreateProjectDialog";
import type { ProjectSettingsDialogProps } from "../projectDialogs/ProjectSettingsDialog";
import { deleteConversationWithUndo, undoDelete, useDeleteUndoStore } from "./deleteUndo";
import { importConversationFromFile } from "./importConversation";
import { ProfileDialog } from "./ProfileDialog";
import { ProjectsSection } from "./ProjectsSection";
import { QuickStartGuideDialog } from "./QuickStartGuideDialog";
import { RecentsSection } from "./RecentsSection";
import { exportFileName } from "./sidebarModel";
import { laterView } from "../laterView";
import type { ShareExportDialogProps } from "./ShareExportDialog";

const log = createLogger("Sidebar");

export const SIDEBAR_WIDTH = 260;

// The export draws Markdown and packs files: its modules load beside the first screen, not in it.
const ShareExportDialog = laterView<ShareExportDialogProps>(() => import("./ShareExportDialog").then((m) => m.ShareExportDialog));
// The project settings offer the MCP servers, whose client is not part of the first screen.
const ProjectSettingsDialog = laterView<ProjectSettingsDialogProps>(() =>
  import("../projectDialogs/ProjectSettingsDialog").then((m) => m.ProjectSettingsDialog),
);

function NavButton({ icon, label, active, onClick, testId }: { icon: ReactNode; label: string; active: boolean; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      className={cn(
        "flex h-8 w-full cursor-default items-center gap-2.5 rounded-lg px-2.5 text-[13px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
        "[&_svg]:size-4 [&_svg]:shrink-0",
        active
          ? "bg-tarvolen-bg-pressed/70 font-medium text-tarvolen-text-primary [&_svg]:text-tarvolen-text-primary"
          : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover/70 [&_svg]:text-tarvolen-text-tertiary",
      )}
    >
      {icon}
      {label}
    </button>
  );
}

function FootButton({ label, onClick, active = false, dot = false, children, testId }: { label: string; onClick: () => void; active?: boolean; dot?: boolean; children: ReactNode; testId: string }) {
  return (
    <Tooltip content={label} side="top">
      <button
        type="button"
        aria-label={label}
        data-testid={testId}
        onClick={onClick}
        className={cn(
          "relative inline-flex size-8 shrink-0 items-center justify-center rounded-lg outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring [&_svg]:size-4",
          active ? "bg-tarvolen-bg-pressed/70 text-tarvolen-text-primary" : "text-tarvolen-text-tertiary hover:bg-tarvolen-bg-hover/70 hover:text-tarvolen-text-primary",
        )}
      >
        {children}
        {dot && <span data-testid="update-dot" className="absolute right-1.5 top-1.5 size-1.5 rounded-full bg-tarvolen-clay" />}
      </button>
    </Tooltip>
  );
}

/** The guide opens by itself once per page, when the restored settings say it was never closed. */
function useGuideOnFirstStart(open: () => void): void {
  useEffect(() => {
    const check = () => {
      if (!useSettingsStore.getState().guideShown) open();
    };
    if (useSettingsStore.persist.hasHydrated()) {
      check();
      return undefined;
    }
    return useSettingsStore.persist.onFinishHydration(check);
    // Checked once per page.
  }, []);
}

function UndoBar() {
  const { t } = useI18n();
  const pending = useDeleteUndoStore((s) => s.pendingId);
  return (
    <div aria-live="assertive" className="px-2">
      {pending && (
        <div
          data-testid="undo-bar"
          className="animate-in mb-2 flex h-9 items-center justify-between rounded-lg bg-[#2b2a27] pl-3 pr-1 text-[13px] text-white shadow-md"
        >
          <span>{t.sidebar.conversationDeleted}</span>
          <button
            type="button"
            data-testid="undo-delete"
            onClick={undoDelete}
            className="rounded-md px-2.5 py-1 font-medium text-[#f0a488] outline-none hover:bg-white/10 focus-visible:ring-2 focus-visible:ring-white/40"
          >
            {t.sidebar.undo}
          </button>
        </div>
      )}
    </div>
  );
}

/** The left column: navigation, projects, recent conversations and the profile foot. */
export function Sidebar() {
  const { t } = useI18n();
  const viewMode = useSettingsStore((s) => s.viewMode);
  const updateInfo = useSettingsStore((s) => s.updateInfo);
  const nickname = useSettingsStore((s) => s.userNickname);
  const avatar = useSettingsStore((s) => s.userAvatar);
  const activeId = useChatStore((s) => s.activeConversationId);
  const [profileOpen, setProfileOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [createProjectOpen, setCreateProjectOpen] = useState(false);
  const [projectSettingsId, setProjectSettingsId] = useState<string | null>(null);
  const [exporting, setExporting] = useState<{ id: string; fileName: string } | null>(null);

  useGuideOnFirstStart(() => setGuideOpen(true));

  const settings = useSettingsStore.getState;
  const closeGuide = () => {
    setGuideOpen(false);
    settings().setGuideShown(true);
  };
  const onDelete = (id: string) => {
    deleteConversationWithUndo(id).catch((error: unknown) => log.error("Delete failed:", errorText(error)));
  };
  const onExport = (entry: ConversationIndexEntry) => {
    void useChatStore
      .getState()
      .loadConversation(entry.id)
      .then(() => setExporting({ id: entry.id, fileName: exportFileName(entry) }));
  };

  return (
    <aside data-testid="sidebar" className="flex h-full w-[260px] flex-col border-r border-tarvolen-border bg-tarvolen-bg-subtle">
      <div className="h-11 shrink-0" />
      <nav aria-label={t.sidebar.mainNavigation} className="flex flex-col gap-px px-2 pb-3">
        <NavButton
          testId="nav-new-task"
          icon={<SquarePen />}
          label={t.sidebar.newTask}
          active={viewMode === "chat" && activeId === null}
          onClick={() => {
            useChatStore.getState().startNewConversation();
            settings().setViewMode("chat");
          }}
        />
        <NavButton testId="nav-toolbox" icon={<Blocks />} label={t.sidebar.toolbox} active={viewMode === "toolbox"} onClick={() => settings().openToolbox()} />
        <NavButton
          testId="nav-automation"
          icon={<CalendarClock />}
          label={t.sidebar.automation}
          active={viewMode === "automation"}
          onClick={() => settings().openAutomation()}
        />
      </nav>
      <ScrollArea className="min-h-0 flex-1" viewportClassName="px-2 pb-3">
        <ProjectsSection
          activeConversationId={activeId}
          onDeleteConversation={onDelete}
          onExportConversation={onExport}
          onCreateProject={() => setCreateProjectOpen(true)}
          onProjectSettings={setProjectSettingsId}
        />
        <RecentsSection onDeleteConversation={onDelete} onExportConversation={onExport} />
      </ScrollArea>
      <UndoBar />
      <div className="flex shrink-0 items-center gap-0.5 border-t border-tarvolen-border px-2 py-2">
        <Tooltip content={t.sidebar.editProfile} side="top">
          <button
            type="button"
            data-testid="profile-button"
            onClick={() => setProfileOpen(true)}
            className="flex h-9 min-w-0 flex-1 cursor-default items-center gap-2 rounded-lg px-1.5 text-left outline-none transition-colors hover:bg-tarvolen-bg-hover/70 focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
          >
            <img src={avatar || DEFAULT_AVATAR_URL} alt="" draggable={false} className="size-7 shrink-0 rounded-full border border-tarvolen-border object-cover" />
            <span data-testid="profile-name" className="min-w-0 truncate text-[13px] font-medium text-tarvolen-text-primary">
              {nickname || t.sidebar.defaultNickname}
            </span>
          </button>
        </Tooltip>
        <FootButton testId="import-button" label={t.sidebar.importSession} onClick={() => void importConversationFromFile()}>
          <FileInput />
        </FootButton>
        <FootButton
          testId="settings-button"
          label={t.settings.title}
          active={viewMode === "settings"}
          dot={!!updateInfo}
          onClick={() => settings().openSystemSettings(updateInfo ? "about" : undefined)}
        >
          <Settings />
        </FootButton>
        <FootButton testId="help-button" label={t.sidebar.help} onClick={() => setGuideOpen(true)}>
          <CircleQuestionMark />
        </FootButton>
      </div>

      <ProfileDialog open={profileOpen} onClose={() => setProfileOpen(false)} />
      <QuickStartGuideDialog
        open={guideOpen}
        onClose={closeGuide}
        onOpenAIServices={() => {
          closeGuide();
          settings().openSystemSettings("ai-services");
        }}
      />
      <ShareExportDialog.View
        open={exporting !== null}
        conversationId={exporting?.id ?? null}
        defaultFileName={exporting?.fileName ?? ""}
        onClose={() => setExporting(null)}
      />
      <CreateProjectDialog open={createProjectOpen} onClose={() => setCreateProjectOpen(false)} />
      <ProjectSettingsDialog.View open={projectSettingsId !== null} projectId={projectSettingsId} onClose={() => setProjectSettingsId(null)} />
    </aside>
  );
}
