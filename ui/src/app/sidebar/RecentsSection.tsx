import { useMemo, useRef, useState } from "react";
import { ChevronRight, Search, X } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import type { ConversationIndexEntry } from "../../conversations/records";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { useI18n, useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { Tooltip } from "../../components/Tooltip";
import { ConversationRow } from "./ConversationRow";
import { useDeleteUndoStore } from "./deleteUndo";
import { activeProjects, recentConversations } from "./sidebarModel";

export interface RecentsSectionProps {
  onDeleteConversation: (id: string) => void;
  onExportConversation: (entry: ConversationIndexEntry) => void;
}

/** The standalone conversations, newest first, with a search box. */
export function RecentsSection({ onDeleteConversation, onExportConversation }: RecentsSectionProps) {
  const { t } = useI18n();
  const index = useChatStore((s) => s.conversationIndex);
  const activeId = useChatStore((s) => s.activeConversationId);
  const viewMode = useSettingsStore((s) => s.viewMode);
  const hidden = useDeleteUndoStore((s) => s.pendingId);
  const projects = useProjectStore((s) => s.projects);
  const [folded, setFolded] = useState(false);
  const [searching, setSearching] = useState(false);
  const [search, setSearch] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const entries = useMemo(() => recentConversations(index, search, hidden), [index, search, hidden]);
  const movable = useMemo(() => activeProjects(projects), [projects]);

  const toggleSearch = () => {
    if (searching) {
      setSearching(false);
      setSearch("");
    } else {
      setSearching(true);
      requestAnimationFrame(() => inputRef.current?.focus());
    }
  };

  return (
    <section data-testid="recents-section">
      <div className="flex items-center pr-1">
        <button
          type="button"
          onClick={() => setFolded((f) => !f)}
          aria-expanded={!folded}
          className="flex h-7 flex-1 cursor-default select-none items-center gap-1 rounded-md px-2.5 text-[12px] font-medium text-tarvolen-text-muted outline-none hover:text-tarvolen-text-secondary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          {t.sidebar.recents}
          <ChevronRight className={cn("size-3 transition-transform", !folded && "rotate-90")} />
        </button>
        {!folded && (
          <Tooltip content={t.sidebar.searchPlaceholder}>
            <button
              type="button"
              data-testid="recents-search-toggle"
              aria-label={t.sidebar.searchPlaceholder}
              aria-pressed={searching}
              onClick={toggleSearch}
              className={cn(
                "inline-flex size-6 items-center justify-center rounded-md outline-none hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
                searching ? "bg-tarvolen-bg-hover text-tarvolen-text-primary" : "text-tarvolen-text-muted",
              )}
            >
              <Search className="size-3.5" />
            </button>
          </Tooltip>
        )}
      </div>
      {!folded && searching && (
        <div className="relative mx-1 mt-1 mb-1.5">
          <Search className="pointer-events-none absolute left-2.5 top-1/2 size-3.5 -translate-y-1/2 text-tarvolen-text-muted" />
          <input
            ref={inputRef}
            data-testid="recents-search"
            value={search}
            placeholder={t.sidebar.searchPlaceholder}
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") {
                event.preventDefault();
                setSearch("");
                setSearching(false);
              }
            }}
            className="h-8 w-full rounded-lg border border-tarvolen-border bg-white pl-8 pr-7 text-[13px] text-tarvolen-text-primary outline-none placeholder:text-tarvolen-text-placeholder focus:border-tarvolen-clay focus:ring-3 focus:ring-tarvolen-clay-ring"
          />
          {search !== "" && (
            <button
              type="button"
              aria-label={t.sidebar.clearSearch}
              onClick={() => {
                setSearch("");
                inputRef.current?.focus();
              }}
              className="absolute right-1.5 top-1/2 inline-flex size-5 -translate-y-1/2 items-center justify-center rounded text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
            >
              <X className="size-3" />
            </button>
          )}
        </div>
      )}
      {!folded && (
        <div className="mt-0.5 flex flex-col gap-px">
          {entries.length === 0 ? (
            <div data-testid="recents-empty" className="px-2.5 py-2 text-[13px] text-tarvolen-text-muted">
              {t.sidebar.noSessionsYet}
            </div>
          ) : (
            entries.map((entry) => (
              <ConversationRow
                key={entry.id}
                entry={entry}
                variant="recent"
                active={viewMode === "chat" && activeId === entry.id}
                projects={movable}
                onDelete={onDeleteConversation}
                onExport={onExportConversation}
              />
            ))
          )}
        </div>
      )}
    </section>
  );
}
