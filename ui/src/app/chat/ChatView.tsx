// The main area in chat mode: the active conversation as a column of turns
// that follows the agent while it works, the approval dialogs the agent
// raises for it, the bars about its origin and context, and the composer.
// Without a conversation (or with an empty one) it shows the welcome screen.

import { ArrowDown } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useChatStore } from "../../conversations/chatStore";
import { messageText } from "../../conversations/records";
import { resolveFileSource } from "../../conversations/outputSnapshots";
import {
  getPendingCommandConfirm,
  getPendingFilePermission,
  getPendingWorkspaceRequest,
  resolveCommandConfirm,
  resolveFilePermission,
  resolveWorkspaceRequest,
  subscribeCommandConfirm,
  subscribeFilePermission,
  subscribeWorkspaceRequest,
} from "../../agent/tools/approvals";
import { dialog } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { usePreviewStore } from "../../preview/previewStore";
import { AutomationOriginBar, ChatFooter, ContextUsageBanner, IMSessionInfoBar, SubagentStatusBar } from "./ChatBars";
import { ChatInput } from "./ChatInput";
import { isImageFile } from "./cards/fileKinds";
import { CommandConfirmDialog } from "./CommandConfirmDialog";
import { ComputerUseStatusBar } from "./ComputerUseStatusBar";
import { turnDeliverables, useHomeDir } from "./MessageList";
import { PermissionRequestDialog } from "./PermissionRequestDialog";
import { sendChatMessage, type OutgoingImage } from "./sendMessage";
import { WaitingIndicator } from "./WaitingIndicator";
import { groupTurns, isSystemNote, reuseTurns, turnToolCalls, type Turn } from "./turns";
import { TurnList } from "./TurnList";
import { useAutoScroll } from "./useAutoScroll";
import { WelcomeScreen } from "./WelcomeScreen";

function Skeleton() {
  return (
    <div data-testid="chat-skeleton" className="mx-auto flex w-full max-w-[760px] gap-3 px-6 pt-10">
      <div className="size-7 shrink-0 animate-pulse rounded-full bg-tarvolen-bg-hover" />
      <div className="flex flex-1 flex-col gap-2.5 pt-1">
        <div className="h-3 w-3/4 animate-pulse rounded bg-tarvolen-bg-hover" />
        <div className="h-3 w-full animate-pulse rounded bg-tarvolen-bg-hover" />
        <div className="h-3 w-1/2 animate-pulse rounded bg-tarvolen-bg-hover" />
      </div>
    </div>
  );
}

// Each request gets a dialog of its own: a later request for the same path
// must not inherit the duration or question the last one was left with.
const requestKeys = new WeakMap<object, number>();
let nextRequestKey = 0;
function requestKey(request: object): number {
  let key = requestKeys.get(request);
  if (key === undefined) {
    key = ++nextRequestKey;
    requestKeys.set(request, key);
  }
  return key;
}

/** The approval requests of the active conversation, each shown only there. */
function ApprovalDialogs({ conversationId }: { conversationId: string }) {
  const command = useSyncExternalStore(subscribeCommandConfirm, getPendingCommandConfirm);
  const file = useSyncExternalStore(subscribeFilePermission, getPendingFilePermission);
  const workspace = useSyncExternalStore(subscribeWorkspaceRequest, getPendingWorkspaceRequest);

  const adoptFolder = (path: string) => {
    useWorkspaceStore.getState().setWorkspace(path);
    useChatStore.getState().setConversationWorkspace(conversationId, path);
    resolveWorkspaceRequest(path);
  };
  const chooseFolder = async (suggested?: string) => {
    try {
      const picked = await dialog.open({ directory: true, ...(suggested ? { defaultPath: suggested } : {}) });
      if (typeof picked === "string" && picked) adoptFolder(picked);
      else resolveWorkspaceRequest(null);
    } catch (reason) {
      console.error("[ChatView] Folder dialog failed:", reason);
      resolveWorkspaceRequest(null);
    }
  };

  return (
    <>
      {command && command.conversationId === conversationId && (
        <CommandConfirmDialog
          key={requestKey(command)}
          request={{ level: command.info.level, command: command.info.command, reason: command.info.reason }}
          onConfirm={() => resolveCommandConfirm(true)}
          onCancel={() => resolveCommandConfirm(false)}
        />
      )}
      {file && file.conversationId === conversationId && (
        <PermissionRequestDialog
          key={requestKey(file)}
          request={{ type: file.capability === "write" ? "file-write" : "file-read", path: file.path }}
          onAllow={(duration) =>
            resolveFilePermission(true, file.path, file.capability === "write" ? ["read", "write", "execute"] : ["read"], duration)
          }
          onDeny={() => resolveFilePermission(false)}
        />
      )}
      {workspace && workspace.conversationId === conversationId && (
        <PermissionRequestDialog
          key={requestKey(workspace)}
          request={{ type: "folder-select", ...(workspace.suggestedPath ? { path: workspace.suggestedPath } : {}), reason: workspace.reason }}
          onAllow={() => undefined}
          onDeny={() => resolveWorkspaceRequest(null)}
          onChooseFolder={() => void chooseFolder(workspace.suggestedPath)}
          onAuthorize={() => workspace.suggestedPath && adoptFolder(workspace.suggestedPath)}
        />
      )}
    </>
  );
}

/**
 * Opens the preview on what the last turn produced, once, when it finishes
 * while its conversation is shown. A switch to another conversation is not
 * a finish: what was running there keeps running.
 */
function useAutoPreview(conversationId: string | null) {
  const conversation = useChatStore((s) => (conversationId ? s.conversations[conversationId] : undefined));
  const home = useHomeDir();
  const homeRef = useRef(home);
  homeRef.current = home;
  const seen = useRef<{ id: string; busy: boolean } | null>(null);
  useEffect(() => {
    if (!conversation) return;
    const messages = conversation.messages;
    const busy = conversation.status === "running" || messages.some((m) => m.isStreaming);
    const before = seen.current;
    seen.current = { id: conversation.id, busy };
    if (!before || before.id !== conversation.id || !before.busy || busy) return;
    const turns = groupTurns(messages);
    const last = turns[turns.length - 1];
    if (!last) return;
    const answers = last.messages.filter((m) => m.role === "assistant");
    const lastAnswer = answers[answers.length - 1];
    if (!lastAnswer) return;
    const files = turnDeliverables(turnToolCalls(last.messages), messageText(lastAnswer.content), homeRef.current);
    if (files.length === 0) return;
    const target = [...files].reverse().find((f) => !isImageFile(f.path)) ?? files[files.length - 1];
    const id = conversation.id;
    const imported = useChatStore.getState().conversationIndex[id]?.importedFrom !== undefined;
    resolveFileSource(id, target.path, conversation.workspacePath, { imported }).then(
        (source) => {
          if (source.status === "available" && useChatStore.getState().activeConversationId === id) {
            usePreviewStore.getState().openPreview(source.path);
          }
        },
        () => undefined,
      );
  }, [conversation]);
}

export function ChatView() {
  const { t } = useI18n();
  const activeId = useChatStore((s) => s.activeConversationId);
  const conversation = useChatStore((s) => (s.activeConversationId ? s.conversations[s.activeConversationId] : undefined));
  const running = conversation?.status === "running";
  const { containerRef, isAtBottom, scrollToBottom, resetToBottom, ownScroll } = useAutoScroll({ following: running });
  const [column, setColumn] = useState<HTMLDivElement | null>(null);
  const attachColumn = useCallback(
    (element: HTMLDivElement | null) => {
      containerRef(element);
      setColumn(element);
    },
    [containerRef],
  );
  // Turns whose messages did not change keep their object, so their views are not drawn again.
  const previousTurns = useRef<Turn[]>([]);
  const turns = useMemo(() => reuseTurns(previousTurns.current, groupTurns(conversation?.messages ?? [])), [conversation?.messages]);
  useEffect(() => {
    previousTurns.current = turns;
  }, [turns]);
  useAutoPreview(activeId);

  useEffect(() => {
    scrollToBottom();
  }, [activeId, scrollToBottom]);

  const send = useCallback(
    (text: string, images?: OutgoingImage[], workspacePath?: string | null) => {
      resetToBottom();
      return sendChatMessage(text, images, workspacePath) !== null;
    },
    [resetToBottom],
  );

  if (activeId && !conversation) return <Skeleton />;
  if (!conversation || conversation.messages.length === 0) return <WelcomeScreen onSend={send} />;

  const visible = conversation.messages.filter((m) => !m.isSystem || isSystemNote(m));
  const onlyUser = running && visible.length > 0 && visible.every((m) => m.role === "user");

  return (
    <div data-testid="chat-view" data-conversation-id={activeId ?? undefined} className="flex h-full min-h-0 flex-col">
      <ApprovalDialogs conversationId={conversation.id} />
      {conversation.imPlatform ? <IMSessionInfoBar conversation={conversation} /> : <AutomationOriginBar conversation={conversation} />}
      <ComputerUseStatusBar conversationId={conversation.id} onStop={() => useChatStore.getState().cancelStreaming(conversation.id)} />
      <div className="relative min-h-0 flex-1">
        <div ref={attachColumn} data-testid="chat-column" className="overlay-scroll h-full overflow-y-auto">
          {/* A layer of its own: following a streaming answer moves it instead of painting the whole view again at each step. */}
          <div className="will-change-transform">
            {/* A list of its own per conversation: positions measured in one do not carry over. */}
            {column && <TurnList key={conversation.id} turns={turns} column={column} ownScroll={ownScroll} />}
            {onlyUser && (
              <WaitingIndicator
                testId="waiting-line"
                conversationId={conversation.id}
                since={visible[visible.length - 1]!.timestamp}
                label={t.chat.thinkingEllipsis}
                className="mx-auto w-full max-w-[760px] px-6 pb-8 pl-16 text-[13px] text-tarvolen-text-tertiary"
              />
            )}
          </div>
        </div>
        {!isAtBottom && (
          <button
            type="button"
            onClick={scrollToBottom}
            className="absolute bottom-3 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border border-tarvolen-border bg-white px-3 py-1 text-[12px] text-tarvolen-text-secondary shadow-md transition-colors hover:bg-tarvolen-bg-subtle"
          >
            <ArrowDown className="size-3.5" />
            {t.chat.scrollToBottom}
          </button>
        )}
      </div>
      <div className="shrink-0 px-6 pt-2">
        <ContextUsageBanner level={conversation.contextWarningLevel} />
        <SubagentStatusBar conversationId={conversation.id} />
        <div className="mx-auto w-full max-w-[760px]">
          <ChatInput variant="chat" onSend={send} />
        </div>
        <ChatFooter conversationId={conversation.id} />
      </div>
    </div>
  );
}
