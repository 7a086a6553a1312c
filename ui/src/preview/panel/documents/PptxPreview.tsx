// A presentation, every slide in a list, drawn by pptx-preview and shrunk to
// the panel's width. What the library cannot draw (the older binary format,
// a damaged file) is offered to the system's presentation program instead.

import { FolderOpen, Presentation } from "lucide-react";
import { useState } from "react";
import { Button } from "../../../components/Button";
import { basename } from "../../../base/pathUtils";
import { fs, opener } from "../../../platform";
import { useI18n } from "../../../settings/i18n";
import { FittedDocument } from "./FittedDocument";
import type { DocumentViewProps } from "./types";
import { useDrawnDocument, type DrawJob } from "./useDrawnDocument";

const SLIDES = { width: 960, height: 540, mode: "list" } as const;

async function drawPptx({ path, freshHost, isCurrent, onDispose }: DrawJob): Promise<void> {
  const [bytes, pptx] = await Promise.all([fs.readFile(path), import("pptx-preview")]);
  if (!isCurrent()) return;
  // The library wants a buffer holding the file and nothing else.
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const previewer = pptx.init(freshHost(), SLIDES);
  onDispose(() => previewer.destroy());
  await previewer.preview(buffer);
}

function PptxFallback({ path }: { path: string }) {
  const { t } = useI18n();
  const openWithDefaultApp = () => {
    opener.openPath(path).catch((reason: unknown) => console.error("[PptxPreview] Failed to open with default app:", reason));
  };
  const reveal = () => {
    opener.revealItemInDir(path).catch((reason: unknown) => console.error("[PptxPreview] Failed to reveal in dir:", reason));
  };
  return (
    <div data-testid="pptx-fallback" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <div className="flex size-14 items-center justify-center rounded-xl bg-tarvolen-bg-hover">
        <Presentation className="size-7 text-tarvolen-text-tertiary" strokeWidth={1.5} />
      </div>
      <div className="max-w-[280px] truncate text-[13px] font-medium text-tarvolen-text-primary">{basename(path)}</div>
      <p className="max-w-[280px] text-[12px] leading-relaxed text-tarvolen-text-muted">{t.panel.pptxPreviewUnavailable}</p>
      <div className="flex flex-wrap items-center justify-center gap-2">
        <Button variant="outline" size="sm" data-testid="pptx-open-default" onClick={openWithDefaultApp}>
          <Presentation className="size-4" />
          {t.panel.openWithPowerPoint}
        </Button>
        <Button variant="ghost" size="sm" data-testid="pptx-reveal" onClick={reveal}>
          <FolderOpen className="size-4" />
          {t.panel.showInFinder}
        </Button>
      </div>
    </div>
  );
}

export function PptxPreview({ path }: DocumentViewProps) {
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const { loading, error } = useDrawnDocument(path, content, drawPptx, "[PptxPreview]");

  if (error !== null) return <PptxFallback path={path} />;
  return <FittedDocument testId="pptx-preview" loading={loading} onContent={setContent} />;
}
