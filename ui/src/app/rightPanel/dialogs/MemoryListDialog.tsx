// The memories the agent keeps for a workspace: newest first, one open at a
// time with its text, each deletable, or all cleared at once.

import { ChevronDown, ChevronUp, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import {
  clearAllMemories,
  deleteMemory,
  readMemoryFile,
  scanMemoryFiles,
  type MemoryHeader,
  type MemoryType,
} from "../../../conversations/memory";
import { formatCount, getMessages, useI18n, type Messages } from "../../../settings/i18n";
import { Button } from "../../../components/Button";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { cn } from "../../../components/cn";
import { WorkspaceDialog, useLoadOnOpen } from "./WorkspaceDialog";

export interface MemoryListDialogProps {
  open: boolean;
  onClose: () => void;
  workspacePath: string;
}

const MINUTE_MS = 60_000;

/** How long ago a memory changed, to the minute while it is recent. */
export function memoryListAgeLabel(updated: number, now = Date.now(), t: Messages = getMessages()): string {
  const p = t.panel;
  const age = (template: string, n: number) => formatCount(template, n, { n });
  const minutes = Math.max(0, Math.floor((now - updated) / MINUTE_MS));
  if (minutes < 60) return age(p.memoryAgeMinutes, minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return age(p.memoryAgeHours, hours);
  const days = Math.floor(hours / 24);
  if (days < 30) return age(p.memoryAgeDays, days);
  return age(p.memoryAgeMonths, Math.floor(days / 30));
}

const TYPE_BADGES: Record<MemoryType, { label: (t: Messages) => string; className: string }> = {
  user: { label: (t) => t.panel.memoryTypeUser, className: "bg-orange-50 text-orange-600" },
  project: { label: (t) => t.panel.memoryTypeProject, className: "bg-purple-50 text-purple-600" },
  feedback: { label: (t) => t.panel.memoryTypeFeedback, className: "bg-teal-50 text-teal-600" },
  reference: { label: (t) => t.panel.memoryTypeReference, className: "bg-blue-50 text-blue-600" },
};

const LAVENDER = "#8b7ec8";

type Confirmation = { kind: "clear" } | { kind: "delete"; entry: MemoryHeader } | null;

async function loadEntries(workspacePath: string): Promise<MemoryHeader[]> {
  try {
    return [...(await scanMemoryFiles(workspacePath))].sort((a, b) => b.updated - a.updated);
  } catch {
    return [];
  }
}

export function MemoryListDialog({ open, onClose, workspacePath }: MemoryListDialogProps) {
  const { t, format } = useI18n();
  const [entries, setEntries] = useState<MemoryHeader[]>([]);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [openName, setOpenName] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation>(null);
  const requested = useRef(new Set<string>());

  const loading = useLoadOnOpen(open, workspacePath, loadEntries, {
    reset() {
      setEntries([]);
      setTexts({});
      setOpenName(null);
      setConfirmation(null);
      requested.current = new Set();
    },
    loaded: setEntries,
  });

  const toggle = (entry: MemoryHeader) => {
    if (openName === entry.filename) {
      setOpenName(null);
      return;
    }
    setOpenName(entry.filename);
    if (requested.current.has(entry.filename)) return;
    requested.current.add(entry.filename);
    void readMemoryFile(entry.filePath).then((file) => {
      if (file) setTexts((current) => ({ ...current, [entry.filename]: file.content }));
    });
  };

  const confirmDelete = async (entry: MemoryHeader) => {
    setConfirmation(null);
    try {
      await deleteMemory(entry.filename, workspacePath);
      setEntries(await loadEntries(workspacePath));
    } catch (reason) {
      console.error("Failed to delete memory:", reason);
    }
  };

  const confirmClear = async () => {
    setConfirmation(null);
    try {
      await clearAllMemories(workspacePath);
      setEntries([]);
    } catch (reason) {
      console.error("Failed to clear memory:", reason);
    }
  };

  return (
    <>
      <WorkspaceDialog
        open={open}
        onClose={onClose}
        title={t.panel.memoryTitle}
        description={t.panel.memoryDesc}
        testId="memory-dialog"
        loading={loading}
        spinnerColor={LAVENDER}
        buttons={
          <div className="mt-5 flex items-center">
            {entries.length > 0 && (
              <Button variant="ghost" className="text-red-600 hover:text-red-700" onClick={() => setConfirmation({ kind: "clear" })}>
                {t.panel.memoryClear}
              </Button>
            )}
            <Button variant="outline" className="ml-auto" onClick={onClose}>
              {t.common.close}
            </Button>
          </div>
        }
      >
        {entries.length > 0 ? (
          <>
            <div className="mb-2 text-[12px] text-tarvolen-text-tertiary">{format(t.memory.entryCount, { count: entries.length })}</div>
            <ul className="m-0 flex max-h-[60vh] list-none flex-col gap-1.5 overflow-y-auto p-0">
              {entries.map((entry) => {
                const isOpen = openName === entry.filename;
                const badge = TYPE_BADGES[entry.type] ?? TYPE_BADGES.project;
                return (
                  <li key={entry.filename} data-testid="memory-entry" className="rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted">
                    <button
                      type="button"
                      aria-expanded={isOpen}
                      onClick={() => toggle(entry)}
                      className="flex w-full items-center gap-2 px-3 py-2 text-left"
                    >
                      <span className={cn("shrink-0 rounded px-1.5 py-px text-[10px] font-medium", badge.className)}>{badge.label(t)}</span>
                      <span className="min-w-0 flex-1 truncate text-[12px] text-tarvolen-text-primary">{entry.name}</span>
                      <span className="shrink-0 text-[10px] text-tarvolen-text-muted">{memoryListAgeLabel(entry.updated, Date.now(), t)}</span>
                      {isOpen ? (
                        <ChevronUp className="size-3.5 shrink-0 text-tarvolen-text-muted" />
                      ) : (
                        <ChevronDown className="size-3.5 shrink-0 text-tarvolen-text-muted" />
                      )}
                    </button>
                    {isOpen && (
                      <div className="flex items-start gap-2 border-t border-tarvolen-border px-3 py-2">
                        <p data-testid="memory-text" className="m-0 min-w-0 flex-1 whitespace-pre-wrap break-words text-[11px] text-tarvolen-text-tertiary">
                          {texts[entry.filename] ?? entry.description}
                        </p>
                        <button
                          type="button"
                          title={t.common.delete}
                          aria-label={t.common.delete}
                          onClick={() => setConfirmation({ kind: "delete", entry })}
                          className="shrink-0 rounded p-1 text-tarvolen-text-muted transition-colors hover:text-red-600"
                        >
                          <Trash2 className="size-3.5" />
                        </button>
                      </div>
                    )}
                  </li>
                );
              })}
            </ul>
          </>
        ) : (
          <div className="py-6 text-center text-[13px] text-tarvolen-text-muted">{t.panel.memoryEmpty}</div>
        )}
      </WorkspaceDialog>
      <ConfirmDialog
        open={confirmation?.kind === "delete"}
        variant="danger"
        title={t.memory.deleteTitle}
        message={confirmation?.kind === "delete" ? confirmation.entry.name : ""}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        onConfirm={() => confirmation?.kind === "delete" && void confirmDelete(confirmation.entry)}
        onCancel={() => setConfirmation(null)}
      />
      <ConfirmDialog
        open={confirmation?.kind === "clear"}
        variant="danger"
        title={t.panel.memoryClearTitle}
        message={t.panel.memoryClearMessage}
        confirmText={t.panel.memoryClearConfirm}
        cancelText={t.common.cancel}
        onConfirm={() => void confirmClear()}
        onCancel={() => setConfirmation(null)}
      />
    </>
  );
}
