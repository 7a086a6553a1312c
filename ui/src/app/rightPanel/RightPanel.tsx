// The right-hand panel beside the chat: the sections about the active
// conversation, or the file preview while a view asks for one. It opens
// itself once for a conversation that has a workspace and something to
// show, closes for one without a workspace, and opens for every preview.

import { useEffect, useRef } from "react";
import { useChatStore, type ChatState } from "../../conversations/chatStore";
import { PreviewPanel } from "../../preview/panel";
import { useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { ScrollArea } from "../../components/ScrollArea";
import { usePreviewStore } from "../../preview/previewStore";
import { GRIP_WIDTH, naturalWidth } from "./panelLayout";
import { ActivitySection, ProgressSection, WorkspaceSection } from "./sections";
import { usePanelResize } from "./usePanelResize";

/** Whether the active conversation has messages; the index tells for one not loaded yet. */
export function activeHasMessages(state: ChatState): boolean {
  const id = state.activeConversationId;
  if (!id) return false;
  const loaded = state.conversations[id];
  return loaded ? loaded.messages.length > 0 : (state.conversationIndex[id]?.messageCount ?? 0) > 0;
}

function activeWorkspace(state: ChatState): string | null {
  const id = state.activeConversationId;
  if (!id) return null;
  return state.conversations[id]?.workspacePath ?? state.conversationIndex[id]?.workspacePath ?? null;
}

/** The panel's own opening and closing at conversation switches and preview requests. */
function useSelfOpening(): void {
  const conversationId = useChatStore((s) => s.activeConversationId);
  const hasMessages = useChatStore(activeHasMessages);
  const workspace = useChatStore(activeWorkspace);
  const collapsed = useSettingsStore((s) => s.rightPanelCollapsed);
  const previewPath = usePreviewStore((s) => s.previewFilePath);
  // Whether the panel has been shown for this conversation's workspace already,
  // by itself or by the user; after that only the user's toggle decides.
  const shownForConversation = useRef(false);

  useEffect(() => {
    shownForConversation.current = false;
    const settings = useSettingsStore.getState();
    if (!activeWorkspace(useChatStore.getState()) && !settings.rightPanelCollapsed) settings.setRightPanelCollapsed(true);
    usePreviewStore.getState().closePreview();
  }, [conversationId]);

  useEffect(() => {
    if (shownForConversation.current || !hasMessages || !workspace) return;
    shownForConversation.current = true;
    if (collapsed) useSettingsStore.getState().setRightPanelCollapsed(false);
  }, [conversationId, hasMessages, workspace, collapsed]);

  useEffect(() => {
    if (!previewPath) return;
    const settings = useSettingsStore.getState();
    if (settings.rightPanelCollapsed) settings.setRightPanelCollapsed(false);
    if (!settings.sidebarCollapsed) settings.toggleSidebar();
  }, [previewPath]);
}

function Sections() {
  return (
    <ScrollArea className="min-h-0 flex-1">
      <div data-testid="right-panel-sections" className="flex flex-col gap-5 px-4 pt-9 pb-4">
        <ProgressSection />
        <WorkspaceSection />
        <hr className="border-tarvolen-border" />
        <ActivitySection />
      </div>
    </ScrollArea>
  );
}

const WIDTH_TRANSITION = "width 200ms ease-out, min-width 200ms ease-out, max-width 200ms ease-out";

function PanelFrame({ previewPath }: { previewPath: string | null }) {
  const resize = usePanelResize(previewPath !== null);
  const width = resize.width ?? naturalWidth(previewPath);
  return (
    <aside
      data-testid="right-panel"
      data-width={width}
      className="relative flex h-full shrink-0 flex-col border-l border-tarvolen-border bg-tarvolen-bg-subtle"
      style={{ width, minWidth: width, maxWidth: width, transition: resize.dragging ? "none" : WIDTH_TRANSITION }}
    >
      <div
        data-testid="right-panel-grip"
        role="separator"
        aria-orientation="vertical"
        onMouseDown={(event) => resize.startDrag(event, width)}
        className={cn(
          "absolute inset-y-0 left-0 z-10 cursor-col-resize transition-colors",
          resize.dragging ? "bg-tarvolen-clay-40" : "hover:bg-tarvolen-clay-20",
        )}
        style={{ width: GRIP_WIDTH }}
      />
      {/* Keeps the cursor and takes every other input while the edge is dragged. */}
      {resize.dragging && <div data-testid="right-panel-drag-layer" className="fixed inset-0 z-50 cursor-col-resize" />}
      {previewPath ? <PreviewPanel /> : <Sections />}
    </aside>
  );
}

export function RightPanel() {
  useSelfOpening();
  const viewMode = useSettingsStore((s) => s.viewMode);
  const collapsed = useSettingsStore((s) => s.rightPanelCollapsed);
  const previewPath = usePreviewStore((s) => s.previewFilePath);
  const hasMessages = useChatStore(activeHasMessages);

  if (viewMode !== "chat" || collapsed || (!hasMessages && !previewPath)) return null;
  return <PanelFrame previewPath={previewPath} />;
}
