// A picture the agent produced: the image with its name and size; a click
// previews it, a small button shows it in the file manager.

import { FolderOpen, ImageIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { opener } from "../../../platform";
import { useI18n } from "../../../settings/i18n";
import { basename } from "../../../base/pathUtils";
import { usePreviewStore } from "../../../preview/previewStore";
import { useImageUrl } from "./FileAttachment";

export function ImagePreviewCard({ path }: { path: string }) {
  const { t } = useI18n();
  const openPreview = usePreviewStore((state) => state.openPreview);
  const url = useImageUrl(path);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const name = basename(path);

  useEffect(() => {
    if (url === "failed") console.error("[ImagePreviewCard] Failed to load:", path);
  }, [url, path]);

  if (url === "failed") {
    return (
      <div data-testid="image-card-failed" className="flex size-20 items-center justify-center rounded-xl bg-tarvolen-bg-muted">
        <ImageIcon className="size-6 text-tarvolen-text-placeholder" />
      </div>
    );
  }
  if (!url) {
    return (
      <div className="flex h-40 w-60 items-center justify-center rounded-xl bg-tarvolen-bg-muted">
        <ImageIcon className="size-6 animate-pulse text-tarvolen-text-muted" />
      </div>
    );
  }
  return (
    <div data-testid="image-card" className="w-fit max-w-[360px] overflow-hidden rounded-xl border border-tarvolen-border bg-white">
      <button type="button" onClick={() => openPreview(path)} className="block w-full cursor-zoom-in">
        <img
          src={url}
          alt={name}
          onLoad={(event) => setSize({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
          className="block max-h-72 w-full object-contain"
        />
      </button>
      <div className="flex items-center gap-2 border-t border-tarvolen-border px-2.5 py-1.5">
        <span className="min-w-0 flex-1 truncate text-[12px] text-tarvolen-text-secondary">{name}</span>
        {size && (
          <span className="shrink-0 text-[11px] text-tarvolen-text-muted">
            {size.width} × {size.height}
          </span>
        )}
        <button
          type="button"
          title={t.chat.openInFinder}
          aria-label={t.chat.openInFinder}
          onClick={() => void opener.revealItemInDir(path).catch(() => undefined)}
          className="shrink-0 rounded p-1 text-tarvolen-text-muted transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
        >
          <FolderOpen className="size-3.5" />
        </button>
      </div>
    </div>
  );
}
