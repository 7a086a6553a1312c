// A file the turn produced: a picture card for images, else a row with the
// file's kind and an open button. The file is looked up again whenever the
// conversation's outputs change, and a file that is gone becomes a line of
// text instead of a broken card.

import { AlertTriangle, Code2, File, FileCog, FileImage, FileSpreadsheet, FileText, Palette, Presentation } from "lucide-react";
import { useEffect, useState } from "react";
import { useChatStore } from "../../../conversations/chatStore";
import { errorText, opener, os } from "../../../platform";
import { useI18n } from "../../../settings/i18n";
import { usePreviewStore } from "../../../preview/previewStore";
import { addToast } from "../../../base/toastStore";
import { basename, loadImageAsObjectUrl } from "../../../base/pathUtils";
import { resolveFileSource, type FileSourceResolution } from "../../../conversations/outputSnapshots";
import { fileKind, isImageFile, nameWithoutExtension, openWithText, type FileCategory } from "./fileKinds";

const CATEGORY_ICONS: Record<FileCategory, typeof File> = {
  Code: Code2,
  Config: FileCog,
  Document: FileText,
  Text: FileText,
  Image: FileImage,
  Style: Palette,
  Presentation: Presentation,
  Spreadsheet: FileSpreadsheet,
  File: File,
};

/** Resolves `path` for the active conversation, again whenever its outputs change; null while waiting. */
export function useFileSource(path: string): FileSourceResolution | null {
  const conversationId = useChatStore((state) => state.activeConversationId);
  const workspacePath = useChatStore((state) =>
    state.activeConversationId ? (state.conversations[state.activeConversationId]?.workspacePath ?? null) : null,
  );
  const rev = useChatStore((state) => (conversationId ? (state.outputsRev[conversationId] ?? 0) : 0));
  const imported = useChatStore((state) => (conversationId ? state.conversationIndex[conversationId]?.importedFrom !== undefined : false));
  const [source, setSource] = useState<FileSourceResolution | null>(null);
  useEffect(() => {
    let live = true;
    const missing: FileSourceResolution = { status: "missing", basename: basename(path), originalPath: path };
    let pending: Promise<FileSourceResolution>;
    try {
      pending = resolveFileSource(conversationId, path, workspacePath, { imported });
    } catch (reason) {
      pending = Promise.reject(reason);
    }
    pending.then(
      (answer) => live && setSource(answer),
      () => live && setSource(missing),
    );
    return () => {
      live = false;
    };
  }, [path, conversationId, workspacePath, rev, imported]);
  return source;
}

/** An object URL of an image file, released when the view goes; "failed" when it cannot be read. */
export function useImageUrl(path: string | null): string | "failed" | null {
  const [url, setUrl] = useState<string | "failed" | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    let made: string | null = null;
    setUrl(null);
    loadImageAsObjectUrl(path).then(
      (objectUrl) => {
        if (live) {
          made = objectUrl;
          setUrl(objectUrl);
        } else URL.revokeObjectURL(objectUrl);
      },
      () => live && setUrl("failed"),
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return url;
}

/** The row card; `gone` replaces the kind line of a file that is no longer there. */
function RowCard({ name, resolved, gone }: { name: string; resolved: string | null; gone?: string }) {
  const { t } = useI18n();
  const openPreview = usePreviewStore((state) => state.openPreview);
  const kind = fileKind(name);
  const Icon = gone ? AlertTriangle : CATEGORY_ICONS[kind.category];
  // The applications the button can name are the macOS ones; elsewhere the
  // desktop picks the application, so the button just says "Open".
  const openText = (os.platform() === "macos" ? openWithText(name, t) : null) ?? t.chat.openWithDefaultApp;

  const openWithSystem = () => {
    if (!resolved) {
      addToast({ type: "error", title: t.chat.openFailed, message: t.chat.fileMissing });
      return;
    }
    opener.openPath(resolved).catch((reason: unknown) => {
      console.error("[FileAttachment] Failed to open with default app:", reason);
      addToast({ type: "error", title: t.chat.openFailed, message: errorText(reason) });
    });
  };

  return (
    <div
      data-testid="file-card"
      role="button"
      tabIndex={0}
      title={t.chat.clickToPreview}
      onClick={() => resolved && openPreview(resolved)}
      onKeyDown={(event) => event.key === "Enter" && resolved && openPreview(resolved)}
      className="group flex w-full max-w-[420px] cursor-pointer items-center gap-3 rounded-xl border border-tarvolen-border bg-white px-3 py-2.5 text-left transition-colors hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-subtle"
    >
      <div
        className={
          gone
            ? "flex size-9 shrink-0 items-center justify-center rounded-lg bg-amber-50 text-tarvolen-warning"
            : "flex size-9 shrink-0 items-center justify-center rounded-lg bg-tarvolen-clay-bg text-tarvolen-clay"
        }
      >
        <Icon className="size-4.5" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13.5px] font-medium text-tarvolen-text-primary">{gone ? name : nameWithoutExtension(name)}</div>
        <div className="truncate text-[11.5px] text-tarvolen-text-muted">
          {gone ?? `${t.chat.fileCategories[kind.category]} · ${kind.label}`}
        </div>
      </div>
      <button
        type="button"
        data-testid="file-card-open"
        onClick={(event) => {
          event.stopPropagation();
          openWithSystem();
        }}
        className="shrink-0 rounded-lg border border-tarvolen-border bg-white px-2.5 py-1 text-[12px] text-tarvolen-text-secondary transition-colors hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted"
      >
        {openText}
      </button>
    </div>
  );
}

function GoneLine({ name, text }: { name: string; text: string }) {
  return (
    <div
      data-testid="file-card-gone"
      className="flex max-w-[420px] items-center gap-2 rounded-xl border border-dashed border-tarvolen-border px-3 py-2 text-[12.5px] text-tarvolen-text-muted"
    >
      <FileText className="size-3.5 shrink-0" />
      <span className="truncate font-medium text-tarvolen-text-tertiary">{name}</span>
      <span className="shrink-0">{text}</span>
    </div>
  );
}

function PictureCard({ name, path }: { name: string; path: string }) {
  const { t } = useI18n();
  const openPreview = usePreviewStore((state) => state.openPreview);
  const url = useImageUrl(path);
  if (url === "failed") return <RowCard name={name} resolved={path} />;
  return (
    <button
      type="button"
      data-testid="file-card-picture"
      title={t.chat.clickToPreviewPicture}
      onClick={() => openPreview(path)}
      className="block w-fit max-w-[240px] overflow-hidden rounded-xl border border-tarvolen-border bg-white text-left transition-shadow hover:shadow-md"
    >
      {url ? (
        <img src={url} alt={name} className="block max-h-60 w-full object-cover" />
      ) : (
        <div className="h-32 w-[240px] animate-pulse bg-tarvolen-bg-muted" />
      )}
      <div className="truncate px-2.5 py-1.5 text-[12px] text-tarvolen-text-secondary">{name}</div>
    </button>
  );
}

export function FileAttachment({ path }: { path: string }) {
  const { t } = useI18n();
  const source = useFileSource(path);
  const name = basename(path);
  if (!source) return <div data-testid="file-card-pending" className="h-[58px] w-full max-w-[420px] animate-pulse rounded-xl bg-tarvolen-bg-muted" />;
  if (source.status === "missing") return <RowCard name={source.basename} resolved={null} gone={t.chat.fileMissing} />;
  if (source.status === "skipped") {
    return (
      <GoneLine
        name={basename(source.entry.originalPath)}
        text={source.entry.skipReason === "oversized" ? t.chat.fileOversized : t.chat.fileBackupFailed}
      />
    );
  }
  if (isImageFile(name)) return <PictureCard name={name} path={source.path} />;
  return <RowCard name={name} resolved={source.path} />;
}
