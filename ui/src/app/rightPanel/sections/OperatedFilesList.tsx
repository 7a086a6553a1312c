// The files the agent created, modified or read in the active conversation.
// Each row looks its file up once (it may survive only as a snapshot copy in
// the conversation's outputs) and opens it in the preview; a file that is
// gone stays listed, struck through.

import { ExternalLink } from "lucide-react";
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { useChatStore } from "../../../conversations/chatStore";
import type { ChatMessage } from "../../../conversations/records";
import { opener } from "../../../platform";
import { useI18n, type Messages } from "../../../settings/i18n";
import { resolveFileSource, type FileSourceResolution } from "../../../conversations/outputSnapshots";
import { cn } from "../../../components/cn";
import type { FileOperation } from "../../../base/operatedFiles";
import { basename } from "../../../base/pathUtils";
import { usePreviewStore } from "../../../preview/previewStore";
import { fileIcon, operatedFileEntries, type OperatedFileEntry } from "./operatedFilesModel";

export const FILES_SHOWN_FOLDED = 7;

const NO_MESSAGES: readonly ChatMessage[] = [];

const OPERATION_LOOKS: Record<FileOperation, { badge: string; row: string }> = {
  read: { badge: "bg-blue-50 text-blue-600", row: "border-transparent" },
  write: { badge: "bg-amber-50 text-amber-600", row: "border-amber-500/30" },
  create: { badge: "bg-green-50 text-green-600", row: "border-green-500/30" },
  delete: { badge: "bg-red-50 text-red-600", row: "border-red-500/30" },
};

function operationLabel(t: Messages, operation: FileOperation): string {
  if (operation === "read") return t.panel.operationRead;
  if (operation === "write") return t.panel.operationModify;
  if (operation === "delete") return t.panel.operationDelete;
  return t.panel.operationCreate;
}

/** Resolves the file once per conversation and path; null while waiting, "missing" on failure. */
function useResolvedFile(conversationId: string | null, path: string): FileSourceResolution | null {
  const [source, setSource] = useState<FileSourceResolution | null>(null);
  useEffect(() => {
    let live = true;
    setSource(null);
    const missing: FileSourceResolution = { status: "missing", basename: basename(path), originalPath: path };
    resolveFileSource(conversationId, path)
      .catch(() => missing)
      .then((found) => {
        if (live) setSource(found);
      });
    return () => {
      live = false;
    };
  }, [conversationId, path]);
  return source;
}

function OperatedFileRow({ entry, conversationId }: { entry: OperatedFileEntry; conversationId: string | null }) {
  const { t } = useI18n();
  const openPreview = usePreviewStore((state) => state.openPreview);
  const source = useResolvedFile(conversationId, entry.path);
  const available = source?.status === "available" ? source.path : null;
  const gone = source !== null && source.status !== "available";
  const Icon = fileIcon(entry.path);
  const looks = OPERATION_LOOKS[entry.operation];

  const open = () => {
    if (available) openPreview(available);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    }
  };
  const reveal = () => {
    if (!available) return;
    opener.revealItemInDir(available).catch((reason: unknown) => console.error("Failed to reveal file:", reason));
  };

  const title = available
    ? `${t.panel.clickToPreview}: ${entry.path}`
    : gone
      ? `${t.chat.fileMissing}: ${entry.path}`
      : entry.path;

  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="operated-file"
      data-operation={entry.operation}
      data-status={source?.status ?? "resolving"}
      title={title}
      onClick={open}
      onKeyDown={onKeyDown}
      className={cn(
        "group flex h-8 cursor-pointer items-center gap-2 rounded-lg border px-2 outline-none transition-colors hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
        looks.row,
        gone && "opacity-60",
      )}
    >
      <Icon className="size-3.5 shrink-0 text-tarvolen-text-tertiary" />
      <span
        className={cn(
          "min-w-0 flex-1 truncate text-[12px]",
          gone ? "text-tarvolen-text-muted" : "text-tarvolen-text-primary",
          gone && entry.operation !== "read" && "line-through",
        )}
      >
        {basename(entry.path)}
      </span>
      {available && (
        <button
          type="button"
          title={t.panel.showInFinderButton}
          aria-label={t.panel.showInFinderButton}
          onClick={(event) => {
            event.stopPropagation();
            reveal();
          }}
          className="hidden shrink-0 rounded p-0.5 text-tarvolen-text-muted transition-colors group-hover:block hover:text-tarvolen-text-primary"
        >
          <ExternalLink className="size-3" />
        </button>
      )}
      <span className={cn("shrink-0 rounded px-1.5 py-px text-[9px] font-medium", looks.badge)}>{operationLabel(t, entry.operation)}</span>
    </div>
  );
}

export function OperatedFilesList() {
  const { t, format } = useI18n();
  const conversationId = useChatStore((state) => state.activeConversationId);
  const messages = useChatStore((state) =>
    state.activeConversationId ? (state.conversations[state.activeConversationId]?.messages ?? NO_MESSAGES) : NO_MESSAGES,
  );
  const entries = useMemo(() => operatedFileEntries(messages), [messages]);
  const [showAll, setShowAll] = useState(false);

  if (entries.length === 0) return null;
  const hidden = entries.length - FILES_SHOWN_FOLDED;
  const shown = showAll ? entries : entries.slice(0, FILES_SHOWN_FOLDED);

  return (
    <div data-testid="operated-files" className="mt-3">
      <div className="mb-1.5 flex items-center gap-1.5 text-[11px] font-medium uppercase tracking-wide text-tarvolen-text-muted">
        <span>{t.panel.files}</span>
        <span data-testid="operated-files-count">{format(t.panel.filesCount, { count: entries.length })}</span>
      </div>
      <div className="flex flex-col gap-1">
        {shown.map((entry) => (
          <OperatedFileRow key={entry.path} entry={entry} conversationId={conversationId} />
        ))}
      </div>
      {hidden > 0 && (
        <button
          type="button"
          onClick={() => setShowAll(!showAll)}
          className="mt-1 px-2 text-[12px] text-tarvolen-text-tertiary transition-colors hover:text-tarvolen-clay"
        >
          {showAll ? t.panel.collapse : format(t.panel.moreFiles, { count: hidden })}
        </button>
      )}
    </div>
  );
}
