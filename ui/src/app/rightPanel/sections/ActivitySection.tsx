// What the agent did in the active conversation: the files its tools named
// (a read file's text opens under its row), how often each tool ran, and
// the MCP servers it used.

import { ChevronDown, ChevronRight, Clock, FilePen, FileSearch, Terminal, Wrench } from "lucide-react";
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { useChatStore } from "../../../conversations/chatStore";
import type { ChatMessage } from "../../../conversations/records";
import { useI18n } from "../../../settings/i18n";
import { basename } from "../../../base/pathUtils";
import { autoConnectMcpServers, useMcpStore } from "../../../mcp/mcpStore";
import { summarizeActivity, shownContent, toolDisplayName, type AccessOperation, type AccessedFileEntry } from "./activityModel";
import { ConnectorsSection } from "./ConnectorsSection";
import { FoldingSection } from "./SectionHeader";

export const ACCESSED_FILES_SHOWN = 10;

const NO_MESSAGES: readonly ChatMessage[] = [];

const OPERATION_ICONS: Record<AccessOperation, typeof FileSearch> = {
  read: FileSearch,
  write: FilePen,
  execute: Terminal,
};

function AccessedFileRow({ entry, isOpen, onToggle }: { entry: AccessedFileEntry; isOpen: boolean; onToggle: () => void }) {
  const Icon = OPERATION_ICONS[entry.operation];
  const hasContent = entry.content !== undefined;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onToggle();
    }
  };
  const row = (
    <>
      {hasContent ? (
        isOpen ? (
          <ChevronDown className="size-3 shrink-0 text-tarvolen-text-muted" />
        ) : (
          <ChevronRight className="size-3 shrink-0 text-tarvolen-text-muted" />
        )
      ) : (
        <span className="w-3 shrink-0" />
      )}
      <Icon className="size-3.5 shrink-0 text-tarvolen-text-tertiary" />
      <span className="min-w-0 flex-1 truncate font-mono text-[12px] text-tarvolen-text-secondary">{basename(entry.path)}</span>
    </>
  );
  return (
    <li data-testid="accessed-file" title={entry.path}>
      {hasContent ? (
        <div
          role="button"
          tabIndex={0}
          aria-expanded={isOpen}
          onClick={onToggle}
          onKeyDown={onKeyDown}
          className="flex cursor-pointer items-center gap-1.5 rounded-md px-1 py-1 outline-none hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          {row}
        </div>
      ) : (
        <div className="flex items-center gap-1.5 px-1 py-1">{row}</div>
      )}
      {hasContent && isOpen && (
        <pre
          data-testid="accessed-file-content"
          className="m-0 mt-1 ml-5 max-h-[200px] overflow-y-auto whitespace-pre-wrap break-all rounded-md border border-tarvolen-border bg-tarvolen-bg-muted p-2 font-mono text-[11px] text-tarvolen-text-secondary"
        >
          {shownContent(entry.content ?? "")}
        </pre>
      )}
    </li>
  );
}

export function ActivitySection() {
  const { t, format, plural } = useI18n();
  const messages = useChatStore((state) =>
    state.activeConversationId ? (state.conversations[state.activeConversationId]?.messages ?? NO_MESSAGES) : NO_MESSAGES,
  );
  const summary = useMemo(() => summarizeActivity(messages), [messages]);
  const allServers = useMcpStore((state) => state.servers);
  const mcpLoading = useMcpStore((state) => state.isLoading);
  const [connectorsExpanded, setConnectorsExpanded] = useState(true);
  const [openPaths, setOpenPaths] = useState<ReadonlySet<string>>(() => new Set());

  useEffect(() => {
    void autoConnectMcpServers();
  }, []);

  const servers = useMemo(
    () => Object.values(allServers).filter((server) => summary.usedServers.includes(server.config.name)),
    [allServers, summary.usedServers],
  );

  const toggleEntry = (path: string) =>
    setOpenPaths((current) => {
      const next = new Set(current);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const hidden = summary.files.length - ACCESSED_FILES_SHOWN;
  const empty = summary.total === 0 && summary.usedServers.length === 0;

  return (
    <FoldingSection
      testId="activity-section"
      toggleTestId="activity-toggle"
      initiallyExpanded={false}
      icon={Clock}
      title={t.panel.context}
      extra={
        summary.total > 0 && (
          <span data-testid="activity-total" className="text-[12px] text-tarvolen-text-muted">
            {plural(t.panel.operationCount, summary.total, { count: summary.total })}
          </span>
        )
      }
    >
      {empty ? (
        <div className="flex flex-col items-center gap-2 py-4">
          <div className="flex gap-1" aria-hidden>
            <span className="h-2 w-6 rounded-sm bg-tarvolen-bg-hover" />
            <span className="h-2 w-4 rounded-sm bg-tarvolen-bg-hover" />
            <span className="h-2 w-8 rounded-sm bg-tarvolen-bg-hover" />
          </div>
          <span className="text-center text-[12px] text-tarvolen-text-muted">{t.panel.contextEmptyHint}</span>
        </div>
      ) : (
        <div className="flex flex-col gap-4">
          {summary.files.length > 0 && (
            <div>
              <div className="mb-1 text-[12px] text-tarvolen-text-muted">{t.panel.accessedFiles}</div>
              <ul className="m-0 list-none p-0">
                {summary.files.slice(0, ACCESSED_FILES_SHOWN).map((entry) => (
                  <AccessedFileRow
                    key={entry.path}
                    entry={entry}
                    isOpen={openPaths.has(entry.path)}
                    onToggle={() => toggleEntry(entry.path)}
                  />
                ))}
              </ul>
              {hidden > 0 && (
                <div data-testid="accessed-files-more" className="mt-1 px-1 text-[12px] text-tarvolen-text-muted">
                  {format(t.panel.moreFiles, { count: hidden })}
                </div>
              )}
            </div>
          )}
          {summary.toolCounts.size > 0 && (
            <div>
              <div className="mb-1.5 text-[12px] text-tarvolen-text-muted">{t.panel.toolUsage}</div>
              <div className="flex flex-wrap gap-1.5">
                {[...summary.toolCounts].map(([name, count]) => (
                  <span
                    key={name}
                    data-testid="tool-chip"
                    title={name}
                    className="inline-flex items-center gap-1 rounded-md bg-tarvolen-bg-muted px-2 py-0.5 text-[11px] text-tarvolen-text-secondary"
                  >
                    <Wrench className="size-3 shrink-0 text-tarvolen-text-muted" />
                    <span className="whitespace-pre">{toolDisplayName(name)}</span>
                    <span className="text-tarvolen-text-muted">x{count}</span>
                  </span>
                ))}
              </div>
            </div>
          )}
          {summary.usedServers.length > 0 && (
            <ConnectorsSection
              servers={servers}
              expanded={connectorsExpanded}
              onToggle={() => setConnectorsExpanded(!connectorsExpanded)}
              isLoading={mcpLoading}
            />
          )}
        </div>
      )}
    </FoldingSection>
  );
}
