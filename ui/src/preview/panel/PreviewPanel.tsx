// The file preview of the right-hand panel: one file, shown by the view its
// name calls for. Only what the panel reads itself is shown here; the
// document views read their files on their own.
//
// An HTML page runs in a frame sandboxed to scripts alone: without
// same-origin access it cannot reach the application page or its bridge.
// Object and data URLs only ever feed an <img>, and files leave the
// application only through the system's opener.

import {
  Code,
  Eye,
  File,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  FileType,
  FolderOpen,
  Globe,
  X,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { ScrollArea } from "../../components/ScrollArea";
import { Tooltip } from "../../components/Tooltip";
import { extensionOf } from "../../base/pathUtils";
import { usePreviewStore } from "../previewStore";
import { opener } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { DocumentFrame } from "../blocks/DocumentFrame";
import { MarkdownContent } from "../markdown";
import { DocumentView, type DocumentKind } from "./DocumentView";
import { HighlightedSource } from "./HighlightedSource";
import { PreviewSpinner } from "./PreviewSpinner";
import { SELF_READING_KINDS, detectPreviewKind, isDataImageUrl, previewLanguageFor, previewTitle, type PreviewKind } from "./previewKind";
import { usePreviewContent, type PreviewContent } from "./usePreviewContent";

export type HtmlMode = "preview" | "source";

const ICON_OF_EXTENSION: ReadonlyMap<string, LucideIcon> = new Map(
  (
    [
      [FileCode, ["ts", "tsx", "js", "jsx", "py", "html", "css", "json"]],
      [FileText, ["md", "txt", "log"]],
      [FileImage, ["png", "jpg", "jpeg", "gif", "svg", "webp"]],
      [FileSpreadsheet, ["xlsx", "xls", "csv"]],
      [FileType, ["pdf", "docx", "pptx", "ppt"]],
    ] as const
  ).flatMap(([icon, extensions]) => extensions.map((extension): [string, LucideIcon] => [extension, icon])),
);

function iconFor(path: string): LucideIcon {
  if (isDataImageUrl(path)) return FileImage;
  return ICON_OF_EXTENSION.get(extensionOf(path)) ?? File;
}

function revealInFileManager(path: string): void {
  opener.revealItemInDir(path).catch((reason: unknown) => console.error("Failed to open folder:", reason));
}

function openInBrowser(path: string): void {
  opener.openPath(path).catch((reason: unknown) => console.error("[PreviewPanel] Failed to open in browser:", reason));
}

const headerButton =
  "inline-flex h-6 items-center justify-center gap-1 rounded-md px-1.5 text-[12px] text-tarvolen-text-tertiary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary [&_svg]:size-3.5";

function HtmlModeSwitch({ mode, onChange }: { mode: HtmlMode; onChange: (mode: HtmlMode) => void }) {
  const { t } = useI18n();
  const choices: { mode: HtmlMode; label: string; Icon: LucideIcon }[] = [
    { mode: "preview", label: t.panel.previewMode, Icon: Eye },
    { mode: "source", label: t.panel.sourceMode, Icon: Code },
  ];
  return (
    <div role="group" className="flex shrink-0 items-center rounded-lg bg-tarvolen-bg-muted p-0.5">
      {choices.map(({ mode: choice, label, Icon }) => (
        <button
          key={choice}
          type="button"
          data-testid={`preview-mode-${choice}`}
          aria-pressed={mode === choice}
          onClick={() => onChange(choice)}
          className={cn(
            headerButton,
            mode === choice && "bg-white text-tarvolen-text-primary shadow-xs hover:bg-white",
          )}
        >
          <Icon />
          {label}
        </button>
      ))}
    </div>
  );
}

function PreviewHeader({ path, kind, htmlMode, onHtmlMode }: {
  path: string;
  kind: PreviewKind;
  htmlMode: HtmlMode;
  onHtmlMode: (mode: HtmlMode) => void;
}) {
  const { t } = useI18n();
  const closePreview = usePreviewStore((state) => state.closePreview);
  const Icon = iconFor(path);
  const title = previewTitle(path);
  return (
    <div className="mt-7 flex h-10 shrink-0 items-center gap-2 border-b border-tarvolen-border px-3">
      <Icon className="size-4 shrink-0 text-tarvolen-text-tertiary" />
      <span data-testid="file-preview-title" title={title} className="min-w-0 flex-1 truncate text-[13px] font-medium text-tarvolen-text-primary">
        {title}
      </span>
      {kind === "html" && (
        <>
          <HtmlModeSwitch mode={htmlMode} onChange={onHtmlMode} />
          <Tooltip content={t.chat.openInBrowser}>
            <button
              type="button"
              data-testid="preview-open-browser"
              aria-label={t.chat.openInBrowser}
              onClick={() => openInBrowser(path)}
              className={cn(headerButton, "w-6 px-0")}
            >
              <Globe />
            </button>
          </Tooltip>
        </>
      )}
      <Tooltip content={t.panel.closePreview}>
        <button
          type="button"
          data-testid="file-preview-close"
          aria-label={t.panel.closePreview}
          onClick={closePreview}
          className={cn(headerButton, "w-6 px-0")}
        >
          <X />
        </button>
      </Tooltip>
    </div>
  );
}

function Unsupported({ path }: { path: string }) {
  const { t } = useI18n();
  return (
    <div data-testid="preview-unsupported" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <p className="text-[13px] text-tarvolen-text-muted">{t.panel.unsupportedFileType}</p>
      <Button variant="outline" size="sm" data-testid="preview-reveal" onClick={() => revealInFileManager(path)}>
        <FolderOpen className="size-4" />
        {t.panel.showInFinder}
      </Button>
    </div>
  );
}

function PreviewBody({ path, kind, loaded, htmlMode }: { path: string; kind: PreviewKind; loaded: PreviewContent; htmlMode: HtmlMode }) {
  const { content, imageSrc, loading, error } = loaded;
  const title = previewTitle(path);

  if (loading) return <PreviewSpinner />;
  if (error !== null) {
    return (
      <div data-testid="preview-error" className="flex h-full items-center justify-center p-6 text-center text-[13px] break-all text-red-500">
        {error}
      </div>
    );
  }
  if (SELF_READING_KINDS.has(kind)) return <DocumentView kind={kind as DocumentKind} path={path} />;
  if (kind === "csv" && content !== null) return <DocumentView kind="csv" path={path} content={content} />;
  if (kind === "image" && imageSrc) {
    return (
      <div className="flex h-full items-center justify-center overflow-hidden bg-tarvolen-bg-active p-4">
        <img data-testid="preview-image" src={imageSrc} alt={title} className="max-h-full max-w-full object-contain" />
      </div>
    );
  }
  // An empty file is still shown by its kind's view: it is empty, not unsupported.
  if (content === null) return <Unsupported path={path} />;
  switch (kind) {
    case "markdown":
      return (
        <ScrollArea className="h-full">
          <div data-testid="preview-markdown" className="p-4">
            <MarkdownContent content={content} variant="assistant" />
          </div>
        </ScrollArea>
      );
    case "html":
      return htmlMode === "preview" ? (
        <DocumentFrame testId="preview-html-frame" html={content} title={title} className="block size-full border-0 bg-white" />
      ) : (
        <HighlightedSource text={content} language="html" />
      );
    case "code":
      return <HighlightedSource text={content} language={previewLanguageFor(path)} lineNumbers />;
    case "text":
      return (
        <ScrollArea className="h-full">
          <pre data-testid="preview-text" className="p-4 font-mono text-[12px] whitespace-pre-wrap text-tarvolen-text-secondary [overflow-wrap:anywhere]">
            {content}
          </pre>
        </ScrollArea>
      );
    default:
      return <Unsupported path={path} />;
  }
}

export function PreviewPanel() {
  const path = usePreviewStore((state) => state.previewFilePath);
  const kind = detectPreviewKind(path);
  const loaded = usePreviewContent(path, kind);
  // The chosen HTML mode outlives one file: it holds while the panel stays open.
  const [htmlMode, setHtmlMode] = useState<HtmlMode>("preview");

  if (!path) return null;
  return (
    <div data-testid="file-preview" data-path={path} data-kind={kind} className="flex h-full min-h-0 flex-col">
      <PreviewHeader path={path} kind={kind} htmlMode={htmlMode} onHtmlMode={setHtmlMode} />
      <div className="min-h-0 flex-1">
        <PreviewBody path={path} kind={kind} loaded={loaded} htmlMode={htmlMode} />
      </div>
    </div>
  );
}
