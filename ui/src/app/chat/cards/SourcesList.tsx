// The web sources an answer cites, folded under a header; a highlighted
// citation unfolds the list and tints its row.

import { ChevronDown, ChevronRight, ExternalLink, Globe } from "lucide-react";
import { useEffect, useState } from "react";
import { shell } from "../../../platform";
import { useI18n } from "../../../settings/i18n";
import { cn } from "../../../components/cn";

export interface SourceResult {
  title: string;
  url: string;
  /** The site's name. */
  source?: string;
}

/** Only web addresses leave the application: a source never opens a file or another scheme. */
export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url);
}

export function SourcesList({ results, highlightedIndex }: { results: readonly SourceResult[]; highlightedIndex?: number | null }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (highlightedIndex !== null && highlightedIndex !== undefined) setOpen(true);
  }, [highlightedIndex]);
  if (results.length === 0) return null;
  return (
    <div data-testid="sources-list" className="max-w-[560px] rounded-xl border border-tarvolen-border bg-white">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-2 px-3 py-2 text-[13px] text-tarvolen-text-secondary transition-colors hover:text-tarvolen-text-primary"
      >
        <Globe className="size-3.5 text-tarvolen-text-muted" />
        <span className="font-medium">{t.chat.sources}</span>
        <span className="rounded-full bg-tarvolen-bg-active px-1.5 text-[11px] text-tarvolen-text-muted">{results.length}</span>
        <span className="flex-1" />
        {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
      </button>
      {open && (
        <ol className="m-0 list-none border-t border-tarvolen-border p-1">
          {results.map((result, index) => {
            const badge = (result.source || result.title || "?").charAt(0).toUpperCase() || "?";
            return (
              <li key={index} data-source-index={index + 1}>
                <button
                  type="button"
                  onClick={() => {
                    if (isWebAddress(result.url)) void shell.open(result.url).catch(() => undefined);
                  }}
                  className={cn(
                    "flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left transition-colors hover:bg-tarvolen-bg-muted",
                    highlightedIndex === index + 1 && "bg-tarvolen-clay-bg",
                  )}
                >
                  <span className="w-4 shrink-0 text-right text-[11px] text-tarvolen-text-muted">{index + 1}</span>
                  <span className="flex size-5 shrink-0 items-center justify-center rounded-md bg-tarvolen-bg-active text-[10.5px] font-medium text-tarvolen-text-tertiary">
                    {badge}
                  </span>
                  <span className="min-w-0 flex-1 truncate text-[12.5px] text-tarvolen-text-primary">{result.title}</span>
                  {result.source && <span className="max-w-[120px] shrink-0 truncate text-[11px] text-tarvolen-text-muted">{result.source}</span>}
                  <ExternalLink className="size-3 shrink-0 text-tarvolen-text-muted" />
                </button>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
