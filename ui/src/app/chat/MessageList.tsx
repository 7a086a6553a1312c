// One turn of the conversation: the user's message, then the answer as text
// and steps blocks in the order they happened (with anything the user added
// while it ran in its place), the cards of what the turn produced, its
// sources and its action row.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useChatStore } from "../../conversations/chatStore";
import { extractSources, parseSearchJson, restoreExecutionSteps, stripSourcesSection, useExecutionStore, type ExecutionStep } from "../../agent/execution";
import { messageText, type ChatMessage, type ToolCallRecord } from "../../conversations/records";
import { getWritableRoots } from "../../agent/tools/permissionPolicy";
import { path as platformPath } from "../../platform";
import { MarkdownContent } from "../../preview/markdown";
import avatarUrl from "../../assets/tarvolen-avatar.png";
import { petPoseImages } from "../../components/mascot";
import { MessageErrorBoundary, TurnErrorBoundary } from "../ErrorBoundary";
import { extractOperatedFiles, extractPathsFromText, type OperatedFile } from "../../base/operatedFiles";
import { isAbsolutePath } from "../../base/pathUtils";
import { buildWorkflowSteps, type LegacyStep } from "../progressLabels";
import { useI18n } from "../../settings/i18n";
import { FileAttachment, useImageUrl } from "./cards/FileAttachment";
import { isImageFile } from "./cards/fileKinds";
import { ImagePreviewCard } from "./cards/ImagePreviewCard";
import { readNoticeCard, SkillPatchCard, SkillProposalCard } from "./cards/SkillCards";
import { SourcesList, type SourceResult } from "./cards/SourcesList";
import { MessageBubble } from "./MessageBubble";
import { usePacedText } from "./pacedText";
import { retryTurn } from "./messageActions";
import { ServiceFailureCard } from "./ServiceFailureCard";
import { TaskSteps } from "./TaskSteps";
import { buildTurnBlocks, extractMarkdownImages, isSystemNote, systemNoteText, turnToolCalls, type TurnBlock } from "./turns";
import { usePreviewStore } from "../../preview/previewStore";
import { WaitingIndicator } from "./WaitingIndicator";

export interface MessageListProps {
  messages: ChatMessage[];
  isLastTurn: boolean;
}

let homeDir: string | null = null;
let homeRequest: Promise<string> | null = null;

/** The home folder, read once. */
export function useHomeDir(): string | null {
  const [home, setHome] = useState(homeDir);
  useEffect(() => {
    if (homeDir !== null) return;
    homeRequest ??= platformPath.homeDir();
    let live = true;
    homeRequest.then(
      (dir) => {
        homeDir = dir;
        if (live) setHome(dir);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return home;
}

/** What a turn produced: files from its tool calls and the paths its last answer names. */
export function turnDeliverables(calls: readonly ToolCallRecord[], lastAnswer: string, home: string | null): OperatedFile[] {
  const files = extractOperatedFiles(calls, {
    mode: "deliverables",
    ...(home !== null ? { dropCopiesOutside: { dirs: getWritableRoots(), home } } : {}),
  });
  const seen = new Set(files.map((file) => file.path));
  for (const found of extractPathsFromText(lastAnswer)) {
    const path = found.replace(/\\/g, "/");
    if (seen.has(path)) continue;
    seen.add(path);
    files.push({ path, operation: "create" });
  }
  return files;
}

/** The sources of a turn: its web searches, else the first answer that lists some. */
export function turnSources(calls: readonly ToolCallRecord[], answers: readonly ChatMessage[]): SourceResult[] {
  const results: SourceResult[] = [];
  for (const call of calls) {
    if (call.name !== "web_search" || !call.result) continue;
    for (const item of parseSearchJson(call.result) ?? []) {
      if (typeof item !== "object" || item === null) continue;
      const entry = item as Record<string, unknown>;
      if (typeof entry.title !== "string" || typeof entry.url !== "string") continue;
      results.push({ title: entry.title, url: entry.url, ...(typeof entry.source === "string" && entry.source ? { source: entry.source } : {}) });
    }
  }
  if (results.length > 0) return results;
  for (const answer of answers) {
    const found = extractSources(messageText(answer.content));
    if (found && found.length > 0) return found.map((r) => ({ title: r.title, url: r.url, ...(r.source ? { source: r.source } : {}) }));
  }
  return [];
}

function MarkdownImage({ alt, src }: { alt: string; src: string }) {
  const openPreview = usePreviewStore((state) => state.openPreview);
  const local = isAbsolutePath(src) && !/^[a-z]+:/i.test(src);
  const url = useImageUrl(local ? src : null);
  if (!local) {
    // Only addresses a picture may come from; the image is shown, never followed.
    if (!/^(https?:|data:image\/)/i.test(src)) return null;
    return <img src={src} alt={alt} className="size-16 rounded-lg border border-tarvolen-border object-cover" />;
  }
  if (!url || url === "failed") return <div className="size-16 rounded-lg bg-tarvolen-bg-muted" />;
  return (
    <button type="button" onClick={() => openPreview(src)} className="cursor-zoom-in">
      <img src={url} alt={alt} className="size-16 rounded-lg border border-tarvolen-border object-cover" />
    </button>
  );
}

const sameSource = (a: SourceResult, b: SourceResult) => a.title === b.title && a.url === b.url && a.source === b.source;

/** The sources as the same list while their contents stay the same, so the text's element map is kept. */
function useSameSources(sources: SourceResult[]): SourceResult[] {
  const kept = useRef(sources);
  const before = kept.current;
  if (before !== sources && (before.length !== sources.length || !before.every((source, index) => sameSource(source, sources[index])))) {
    kept.current = sources;
  }
  return kept.current;
}

function TextBlockView({
  message,
  streamingCursor,
  sources,
  onCitationClick,
}: {
  message: ChatMessage;
  streamingCursor: boolean;
  sources: SourceResult[];
  onCitationClick: (n: number) => void;
}) {
  const raw = usePacedText(messageText(message.content), !!message.isStreaming);
  const { text, images } = extractMarkdownImages(sources.length > 0 ? stripSourcesSection(raw) : raw);
  return (
    <div data-streaming={streamingCursor || undefined} className="min-w-0">
      {images.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-2">
          {images.map((image, index) => (
            <MarkdownImage key={index} alt={image.alt} src={image.src} />
          ))}
        </div>
      )}
      <MarkdownContent
        content={text}
        searchResults={sources.length > 0 ? sources : undefined}
        onCitationClick={onCitationClick}
        streaming={!!message.isStreaming}
        cursor={streamingCursor}
      />
    </div>
  );
}

/** A text block is drawn again only when its message, cursor or sources change. */
const TextBlock = memo(TextBlockView);

function MessageListView({ messages, isLastTurn }: MessageListProps) {
  const { t } = useI18n();
  const conversationId = useChatStore((state) => state.activeConversationId);
  const running = useChatStore((state) => (conversationId ? state.conversations[conversationId]?.status === "running" : false));
  const user = messages[0]?.role === "user" ? messages[0] : undefined;
  const answers = useMemo(() => messages.filter((m) => m.role === "assistant"), [messages]);
  const streaming = answers.some((m) => m.isStreaming);
  // Only a streaming turn shows the agent's status; the others need not be drawn again when it changes.
  const agentStatus = useChatStore((state) => (streaming ? state.agentStatus : undefined));
  // Everything after the question: the answers and what the user added while the turn ran.
  const rest = useMemo(() => (user ? messages.slice(1) : messages), [messages, user]);
  const loopId = messages.find((m) => m.loopId !== undefined)?.loopId;
  const execution = useExecutionStore((state) => (loopId ? state.getExecutionByLoopId(loopId) : undefined));
  const home = useHomeDir();
  const [highlighted, setHighlighted] = useState<number | null>(null);
  const highlightTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sourcesRef = useRef<HTMLDivElement>(null);
  useEffect(() => () => void (highlightTimer.current && clearTimeout(highlightTimer.current)), []);

  const calls = useMemo(() => turnToolCalls(messages), [messages]);

  const executionSteps: ExecutionStep[] = useMemo(() => {
    if (execution && execution.steps.length > 0) return execution.steps;
    for (let i = answers.length - 1; i >= 0; i--) {
      const snapshot = answers[i].executionSteps;
      if (snapshot && snapshot.length > 0) return restoreExecutionSteps(snapshot);
    }
    return [];
  }, [execution, answers]);

  const thinking = answers.map((m) => m.thinking ?? "").filter(Boolean).join("\n\n");
  const thinkingDuration = answers.find((m) => m.thinkingDuration !== undefined)?.thinkingDuration;
  const legacySteps: LegacyStep[] = useMemo(
    () => buildWorkflowSteps(calls, thinking || undefined, streaming ? agentStatus : undefined, user?.skill ?? null, thinkingDuration),
    [calls, thinking, streaming, agentStatus, user?.skill, thinkingDuration],
  );

  // Thinking leads the steps when the record has no thinking step of its own.
  const drawnExecution = useMemo(() => {
    if (!thinking || executionSteps.length === 0 || executionSteps.some((s) => (s.type as string) === "thinking")) return executionSteps;
    const done = thinkingDuration !== undefined;
    const step = {
      id: "thinking",
      executionId: "",
      type: "thinking",
      label: "思考中...",
      detail: thinking,
      status: done ? "completed" : "running",
      toolName: "",
      toolInput: {},
      source: "agent",
      detailBlocks: [],
      ...(done ? { duration: thinkingDuration } : {}),
    } as unknown as ExecutionStep;
    return [step, ...executionSteps];
  }, [executionSteps, thinking, thinkingDuration]);

  const blocks: TurnBlock[] = useMemo(() => buildTurnBlocks(rest, drawnExecution, legacySteps), [rest, drawnExecution, legacySteps]);
  const sources = useSameSources(useMemo(() => turnSources(calls, answers), [calls, answers]));
  const lastAnswer = answers[answers.length - 1];
  // Shown only once nothing streams; not worked out again for every streamed word.
  const deliverables = useMemo(
    () => (lastAnswer && !streaming ? turnDeliverables(calls, messageText(lastAnswer.content), home) : []),
    [calls, lastAnswer, home, streaming],
  );
  const failed = calls.some((call) => call.result !== undefined && /error/i.test(call.result));
  const executionRunning = execution?.status === "running";

  const onCitationClick = useCallback((n: number) => {
    setHighlighted(n);
    if (highlightTimer.current) clearTimeout(highlightTimer.current);
    highlightTimer.current = setTimeout(() => setHighlighted(null), 2000);
    requestAnimationFrame(() =>
      sourcesRef.current?.querySelector(`[data-source-index="${n}"]`)?.scrollIntoView({ behavior: "smooth", block: "nearest" }),
    );
  }, []);

  const patchGroups = useMemo(() => {
    const groups = new Map<string, ToolCallRecord[]>();
    for (const call of calls) {
      if (call.name !== "skill_manage") continue;
      const action = call.input.action;
      if (action !== "patch" && action !== "edit") continue;
      const name = typeof call.input.name === "string" && call.input.name ? call.input.name : "?";
      groups.set(name, [...(groups.get(name) ?? []), call]);
    }
    return [...groups.entries()];
  }, [calls]);

  const lastStepsIndex = blocks.map((b) => b.kind).lastIndexOf("steps");
  const showDeliverables = deliverables.length > 0 && !streaming && (!isLastTurn || !running);
  // Waiting for the first words since the question (or since the user's last addition).
  const waiting = streaming && (blocks.length === 0 || blocks[blocks.length - 1].kind === "user");
  const turnActive = executionRunning || calls.some((c) => c.isExecuting) || streaming;

  const renderBlock = (block: TurnBlock, index: number): ReactNode => {
    if (block.kind === "user") {
      return (
        <MessageErrorBoundary key={block.message.id}>
          <MessageBubble message={block.message} />
        </MessageErrorBoundary>
      );
    }
    if (block.kind === "text") {
      return (
        <TextBlock
          key={block.message.id}
          message={block.message}
          streamingCursor={streaming && block.isLastMessage && !!block.message.isStreaming}
          sources={sources}
          onCitationClick={onCitationClick}
        />
      );
    }
    const last = index === lastStepsIndex;
    const anyOpenStep =
      block.executionSteps.some((s) => s.status === "running") ||
      block.legacySteps.some((s) => s.status === "running" || s.status === "pending");
    const isActive = isLastTurn && last && turnActive && (index === blocks.length - 1 || anyOpenStep);
    return (
      <TaskSteps
        key={`steps-${index}`}
        executionSteps={block.executionSteps}
        steps={block.legacySteps}
        isActive={isActive}
        onRetry={last && failed && !streaming && conversationId ? () => retryTurn(conversationId, messages) : undefined}
      />
    );
  };

  // What closes the answer: cards, deliverables, sources and the action row.
  const closing: ReactNode[] = [];
  if (answers.length > 0) {
    if (waiting) {
      const streamingAnswer = answers.find((m) => m.isStreaming);
      closing.push(
        <WaitingIndicator
          key="waiting"
          testId="turn-thinking"
          conversationId={conversationId}
          since={streamingAnswer?.timestamp ?? Date.now()}
          label={t.chat.thinking}
          leading={<img src={petPoseImages.thinking} alt="" className="size-8 select-none" draggable={false} />}
          className="py-1 text-[13px] text-tarvolen-text-tertiary"
        />,
      );
    }
    for (const answer of answers) {
      if (answer.failure && !answer.isStreaming) closing.push(<ServiceFailureCard key={`failure-${answer.id}`} failure={answer.failure} />);
    }
    if (conversationId) {
      for (const answer of answers) {
        for (const call of answer.toolCalls ?? []) {
          const card = readNoticeCard(call.noticeCard);
          if (!card) continue;
          closing.push(
            <SkillProposalCard
              key={`card-${call.id}`}
              conversationId={conversationId}
              messageId={answer.id}
              toolCallId={call.id}
              card={card}
              action={call.noticeCardAction}
            />,
          );
        }
      }
    }
    for (const [name, group] of patchGroups) closing.push(<SkillPatchCard key={`patch-${name}`} skillName={name} toolCalls={group} />);
    if (showDeliverables) {
      closing.push(
        <div key="deliverables" data-testid="deliverables" className="mt-1 flex flex-col gap-2">
          {deliverables.map((file) =>
            isImageFile(file.path) ? <ImagePreviewCard key={file.path} path={file.path} /> : <FileAttachment key={file.path} path={file.path} />,
          )}
        </div>,
      );
    }
    if (sources.length > 0 && !streaming) {
      closing.push(
        <div key="sources" ref={sourcesRef} className="mt-1">
          <SourcesList results={sources} highlightedIndex={highlighted} />
        </div>,
      );
    }
    if (!streaming && !running && lastAnswer) {
      closing.push(
        <div key="actions" className="-ml-1">
          <MessageBubble message={lastAnswer} actionsOnly />
        </div>,
      );
    }
  }

  // The answer's side runs beside the avatar; a message the user added splits it.
  const rows: { user?: TurnBlock; blocks: { block: TurnBlock; index: number }[] }[] = [];
  blocks.forEach((block, index) => {
    if (block.kind === "user") rows.push({ user: block, blocks: [] });
    else if (rows.length > 0 && !rows[rows.length - 1].user) rows[rows.length - 1].blocks.push({ block, index });
    else rows.push({ blocks: [{ block, index }] });
  });
  if (closing.length > 0 && (rows.length === 0 || rows[rows.length - 1].user)) rows.push({ blocks: [] });

  return (
    <div data-testid="turn" className="flex flex-col gap-3">
      {user && (
        <MessageErrorBoundary>
          <MessageBubble message={user} />
        </MessageErrorBoundary>
      )}
      {rows.map((row, at) =>
        row.user ? (
          renderBlock(row.user, -1)
        ) : (
          <div key={`answer-${at}`} className="flex gap-3">
            <img src={avatarUrl} alt="" className="mt-0.5 size-7 shrink-0 rounded-lg" />
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              {row.blocks.map(({ block, index }) => renderBlock(block, index))}
              {at === rows.length - 1 && closing}
            </div>
          </div>
        ),
      )}
    </div>
  );
}

/** A note the system wrote for the user, such as that the last run was cut off: a calm line of its own. */
function SystemNote({ message }: { message: ChatMessage }) {
  const { t } = useI18n();
  return (
    <div data-testid="system-note" className="my-3 rounded-lg border border-amber-500/30 bg-amber-50/60 px-3 py-2 text-[13px] text-tarvolen-text-secondary">
      {systemNoteText(messageText(message.content), t)}
    </div>
  );
}

function ContainedMessageList(props: MessageListProps) {
  const only = props.messages.length === 1 ? props.messages[0] : undefined;
  return (
    <TurnErrorBoundary resetKey={props.messages}>
      {only && isSystemNote(only) ? <SystemNote message={only} /> : <MessageListView {...props} />}
    </TurnErrorBoundary>
  );
}

/** One turn; drawn again only when its messages or its place as the last turn change. A turn that fails to draw fails alone. */
export const MessageList = memo(ContainedMessageList);
