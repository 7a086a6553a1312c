// A user message (its pictures, attachments, chips, text and actions), or
// the action row under a finished answer.

import {
  AlertCircle,
  Bot,
  Check,
  Clock,
  Copy,
  FileText,
  FolderOpen,
  ImageOff,
  Pencil,
  RefreshCw,
  RotateCcw,
  Sparkles,
  ThumbsDown,
  ThumbsUp,
  Trash2,
} from "lucide-react";
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { useChatStore } from "../../conversations/chatStore";
import { messageText, type ChatMessage, type ImageBlock } from "../../conversations/records";
import { clipboard, opener } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { MarkdownContent } from "../../preview/markdown";
import { cn } from "../../components/cn";
import { basename } from "../../base/pathUtils";
import { usePreviewStore } from "../../preview/previewStore";
import { useFileSource, useImageUrl } from "./cards/FileAttachment";
import { deleteFromConversation, editAndResend, regenerate } from "./messageActions";
import { resendQueuedMessages } from "./sendMessage";
import { formatMessageTime, imageBlocks, isLongUserText, splitAttachments } from "./turns";

export interface MessageBubbleProps {
  message: ChatMessage;
  /** Only the action row of a finished answer. */
  actionsOnly?: boolean;
}

function ActionButton({ label, onClick, children, active }: { label: string; onClick: () => void; children: ReactNode; active?: boolean }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={cn(
        "inline-flex size-7 items-center justify-center rounded-md transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary",
        active ? "text-tarvolen-clay" : "text-tarvolen-text-muted",
      )}
    >
      {children}
    </button>
  );
}

function MessageTime({ timestamp }: { timestamp: number }) {
  const { t } = useI18n();
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 60_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span title={new Date(timestamp).toLocaleString()} className="px-1 text-[11.5px] text-tarvolen-text-muted">
      {formatMessageTime(timestamp, t)}
    </span>
  );
}

function useCopy(text: string): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = () => {
    clipboard.writeText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 2000);
      },
      () => undefined,
    );
  };
  return [copied, copy];
}

function FullImage({ src, onClose }: { src: string; onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-50 flex cursor-zoom-out items-center justify-center bg-black/70 p-8" onClick={onClose}>
      <img src={src} alt="" className="max-h-full max-w-full rounded-lg shadow-2xl" />
    </div>
  );
}

const THUMB = "size-20 rounded-xl border border-tarvolen-border object-cover";

function FileImageThumb({ path }: { path: string }) {
  const { t } = useI18n();
  const source = useFileSource(path);
  const openPreview = usePreviewStore((state) => state.openPreview);
  const url = useImageUrl(source?.status === "available" ? source.path : null);
  if (source && (source.status !== "available" || url === "failed")) {
    return (
      <div title={t.chat.imageExpired} className={cn(THUMB, "flex items-center justify-center bg-tarvolen-bg-muted")}>
        <ImageOff className="size-5 text-tarvolen-text-placeholder" />
      </div>
    );
  }
  if (!url || !source) return <div className={cn(THUMB, "animate-pulse bg-tarvolen-bg-muted")} />;
  return (
    <button type="button" title={t.chat.clickToViewFull} onClick={() => openPreview(source.path)} className="cursor-zoom-in">
      <img src={url} alt="" className={THUMB} />
    </button>
  );
}

function UserImage({ block }: { block: ImageBlock }) {
  const { t } = useI18n();
  const [full, setFull] = useState(false);
  const openPreview = usePreviewStore((state) => state.openPreview);
  if (!block.source.data && block.filePath) return <FileImageThumb path={block.filePath} />;
  const src = `data:${block.source.media_type};base64,${block.source.data}`;
  return (
    <>
      <button
        type="button"
        title={t.chat.clickToViewFull}
        onClick={() => (block.filePath ? openPreview(block.filePath) : setFull(true))}
        className="cursor-zoom-in"
      >
        <img src={src} alt="" className={THUMB} />
      </button>
      {full && <FullImage src={src} onClose={() => setFull(false)} />}
    </>
  );
}

function AttachmentChip({ path }: { path: string }) {
  const { t } = useI18n();
  const openPreview = usePreviewStore((state) => state.openPreview);
  return (
    <div className="flex max-w-[260px] items-center gap-1 rounded-lg border border-tarvolen-border bg-white py-1 pr-1 pl-2 text-[12px] text-tarvolen-text-secondary">
      <button type="button" title={path} onClick={() => openPreview(path)} className="flex min-w-0 items-center gap-1.5 hover:text-tarvolen-text-primary">
        <FileText className="size-3.5 shrink-0 text-tarvolen-text-muted" />
        <span className="truncate">{basename(path)}</span>
      </button>
      <button
        type="button"
        title={t.chat.openInFinder}
        aria-label={t.chat.openInFinder}
        onClick={() => void opener.revealItemInDir(path).catch(() => undefined)}
        className="shrink-0 rounded p-0.5 text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
      >
        <FolderOpen className="size-3" />
      </button>
    </div>
  );
}

export function RouteChip({ kind, name }: { kind: "agent" | "skill"; name: string }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-md bg-tarvolen-clay-bg px-1.5 py-0.5 text-[12px] font-medium text-tarvolen-clay">
      {kind === "agent" ? <Bot className="size-3" /> : <Sparkles className="size-3" />}
      {kind === "agent" ? name : `/${name}`}
    </span>
  );
}

function UserMessage({ message }: { message: ChatMessage }) {
  const { t } = useI18n();
  const conversationId = useChatStore((state) => state.activeConversationId);
  const running = useChatStore((state) => (conversationId ? state.conversations[conversationId]?.status === "running" : false));
  const raw = messageText(message.content);
  const { text, paths } = splitAttachments(raw);
  const images = imageBlocks(message.content);
  const [expanded, setExpanded] = useState(false);
  const [editing, setEditing] = useState(false);
  // The edit box holds the whole text, attachment lines included, so a resend keeps its files.
  const [draft, setDraft] = useState(raw);
  const [copied, copy] = useCopy(text);
  const long = isLongUserText(text);

  if (editing && conversationId) {
    return (
      <div data-testid="user-message-edit" className="ml-auto w-full max-w-[85%] rounded-2xl border border-tarvolen-border bg-white p-3 shadow-xs">
        {(message.delegateAgent || message.skill) && (
          <div className="mb-2">
            {message.delegateAgent ? <RouteChip kind="agent" name={message.delegateAgent.name} /> : <RouteChip kind="skill" name={message.skill!.name} />}
          </div>
        )}
        <textarea
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          rows={Math.min(10, Math.max(2, draft.split("\n").length))}
          className="w-full resize-none bg-transparent text-[14.5px] leading-relaxed text-tarvolen-text-primary outline-none"
        />
        <div className="mt-2 flex justify-end gap-2">
          <button
            type="button"
            onClick={() => {
              setEditing(false);
              setDraft(raw);
            }}
            className="rounded-lg px-3 py-1.5 text-[13px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover"
          >
            {t.common.cancel}
          </button>
          <button
            type="button"
            disabled={!draft.trim() && !message.delegateAgent && !message.skill}
            onClick={() => {
              setEditing(false);
              editAndResend(conversationId, message, draft.trim());
            }}
            className="rounded-lg bg-tarvolen-clay px-3 py-1.5 text-[13px] font-medium text-white transition-colors hover:bg-tarvolen-clay-hover disabled:opacity-50"
          >
            {t.chat.saveAndResend}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div data-testid="user-message" className="group flex flex-col items-end gap-1.5">
      {images.length > 0 && (
        <div className="flex flex-wrap justify-end gap-2">
          {images.map((block, index) => (
            <UserImage key={index} block={block} />
          ))}
        </div>
      )}
      {paths.length > 0 && (
        <div className="flex flex-wrap justify-end gap-1.5">
          {paths.map((path, index) => (
            <AttachmentChip key={`${path}-${index}`} path={path} />
          ))}
        </div>
      )}
      {(message.delegateAgent || message.skill || text) && (
        <div className="max-w-[85%] rounded-2xl rounded-br-md bg-tarvolen-clay px-4 py-2.5 text-white shadow-xs">
          {(message.delegateAgent || message.skill) && (
            <div className="mb-1 flex gap-1.5 [&>span]:bg-white/20 [&>span]:text-white">
              {message.delegateAgent && <RouteChip kind="agent" name={message.delegateAgent.name} />}
              {message.skill && <RouteChip kind="skill" name={message.skill.name} />}
            </div>
          )}
          {text && (
            <div className="relative">
              <div className={cn(long && !expanded && "max-h-32 overflow-hidden")}>
                <MarkdownContent content={text} variant="user" />
              </div>
              {long && !expanded && <div className="pointer-events-none absolute inset-x-0 bottom-0 h-10 bg-gradient-to-t from-tarvolen-clay to-transparent" />}
            </div>
          )}
          {long && (
            <button type="button" onClick={() => setExpanded(!expanded)} className="mt-1 text-[12px] text-white/80 underline-offset-2 hover:underline">
              {expanded ? t.chat.userMessageCollapse : t.chat.userMessageShowMore}
            </button>
          )}
        </div>
      )}
      {message.queued && conversationId && <QueuedMark conversationId={conversationId} running={running} />}
      {!running && conversationId && (
        <div className="flex items-center gap-0.5 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
          <MessageTime timestamp={message.timestamp} />
          <ActionButton label={t.chat.copy} onClick={copy}>
            {copied ? <Check className="size-3.5 text-tarvolen-success" /> : <Copy className="size-3.5" />}
          </ActionButton>
          <ActionButton
            label={t.chat.edit}
            onClick={() => {
              setDraft(raw);
              setEditing(true);
            }}
          >
            <Pencil className="size-3.5" />
          </ActionButton>
          <ActionButton label={t.common.delete} onClick={() => deleteFromConversation(conversationId, message)}>
            <Trash2 className="size-3.5" />
          </ActionButton>
        </div>
      )}
    </div>
  );
}

/** Under a message typed during a run: waiting for it, or (once nothing runs) not sent, with a way to send it. */
function QueuedMark({ conversationId, running }: { conversationId: string; running: boolean }) {
  const { t } = useI18n();
  if (running) {
    return (
      <div data-testid="queued-mark" data-state="queued" className="flex items-center gap-1 text-[12px] text-tarvolen-text-muted">
        <Clock className="size-3.5" />
        {t.chat.queuedMessage}
      </div>
    );
  }
  return (
    <div data-testid="queued-mark" data-state="not-sent" className="flex items-center gap-1.5 text-[12px] text-tarvolen-danger">
      <AlertCircle className="size-3.5" />
      {t.chat.queuedNotSent}
      <button
        type="button"
        data-testid="queued-retry"
        onClick={() => resendQueuedMessages(conversationId)}
        className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 text-tarvolen-clay transition-colors hover:bg-tarvolen-clay-bg"
      >
        <RotateCcw className="size-3" />
        {t.common.retry}
      </button>
    </div>
  );
}

function AnswerActions({ message }: { message: ChatMessage }) {
  const { t } = useI18n();
  const conversationId = useChatStore((state) => state.activeConversationId);
  const text = messageText(message.content);
  const [copied, copy] = useCopy(text);
  const [feedback, setFeedback] = useState<"up" | "down" | null>(null);
  if (!conversationId) return null;
  // An answer cut off before its first word (the program was closed mid-run)
  // has nothing to copy or rate; it can still be regenerated or deleted.
  const hasText = text.trim() !== "";
  return (
    <div data-testid="answer-actions" className="flex items-center gap-0.5">
      {hasText && (
        <ActionButton label={t.chat.copy} onClick={copy}>
          {copied ? <Check className="size-3.5 text-tarvolen-success" /> : <Copy className="size-3.5" />}
        </ActionButton>
      )}
      <ActionButton label={t.chat.regenerate} onClick={() => regenerate(conversationId, message)}>
        <RefreshCw className="size-3.5" />
      </ActionButton>
      {hasText && (
        <>
          <ActionButton label={t.chat.feedbackPositive} active={feedback === "up"} onClick={() => setFeedback(feedback === "up" ? null : "up")}>
            <ThumbsUp className="size-3.5" />
          </ActionButton>
          <ActionButton label={t.chat.feedbackNegative} active={feedback === "down"} onClick={() => setFeedback(feedback === "down" ? null : "down")}>
            <ThumbsDown className="size-3.5" />
          </ActionButton>
        </>
      )}
      <ActionButton label={t.common.delete} onClick={() => deleteFromConversation(conversationId, message)}>
        <Trash2 className="size-3.5" />
      </ActionButton>
      <MessageTime timestamp={message.timestamp} />
    </div>
  );
}

function MessageBubbleView({ message, actionsOnly }: MessageBubbleProps) {
  return actionsOnly ? <AnswerActions message={message} /> : <UserMessage message={message} />;
}

/** Drawn again only when its message changes, not for every word of the answer under it. */
export const MessageBubble = memo(MessageBubbleView);
