// Every change the agent made to a skill, newest first, each opening into
// unified diffs of its files, with a revert for all but reverts themselves.

import { useEffect, useState } from "react";
import { ChevronDown, ChevronRight, Loader2 } from "lucide-react";
import { createTwoFilesPatch } from "diff";
import { joinPath } from "../../../base/pathUtils";
import { addToast } from "../../../base/toastStore";
import { Button } from "../../../components/Button";
import { DialogShell } from "../../../components/Dialog";
import { cn } from "../../../components/cn";
import { errorText, fs } from "../../../platform";
import { formatMessage, useI18n, type Messages } from "../../../settings";
import { useDiscoveryStore } from "../../../skills";
import { readSkillHistory, revertSkillTurn, type HistoryFile, type SkillHistoryEntry } from "../../../skills/manage/skillHistory";

/** How long ago, in English whatever the language: "just now", "5 min ago", "3 h ago", "2 d ago". */
export function historyAge(ts: number, now = Date.now()): string {
  const minutes = (now - ts) / 60_000;
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${Math.round(minutes)} min ago`;
  if (minutes < 60 * 24) return `${Math.round(minutes / 60)} h ago`;
  return `${Math.round(minutes / (60 * 24))} d ago`;
}

const NO_DIFF = "(no textual diff — content may be identical)";

async function textOrEmpty(path: string | null): Promise<string> {
  if (!path) return "";
  try {
    return await fs.readTextFile(path);
  } catch {
    return "";
  }
}

/** The unified diff of one recorded file against what the skill holds now, without its header lines. */
export async function fileDiff(skillDir: string, file: HistoryFile): Promise<string> {
  const current = joinPath(skillDir, file.relPath);
  const [before, after] =
    file.action === "created"
      ? ["", await textOrEmpty(current)]
      : file.action === "removed"
        ? [await textOrEmpty(file.snapshotPath), ""]
        : [await textOrEmpty(file.snapshotPath), await textOrEmpty(current)];
  return createTwoFilesPatch(file.relPath, file.relPath, before, after).split("\n").slice(4).join("\n").replace(/\n$/, "");
}

function opLabel(op: SkillHistoryEntry["op"], tb: Messages["toolbox"]): string {
  return { edit: tb.historyOpEdit, patch: tb.historyOpPatch, write_file: tb.historyOpWriteFile, remove_file: tb.historyOpRemoveFile, revert: tb.historyOpRevert }[op] ?? op;
}

function DiffView({ diff }: { diff: string }) {
  if (diff.trim() === "") return <div className="px-3 py-2 text-[12px] text-tarvolen-text-muted">{NO_DIFF}</div>;
  return (
    <pre data-testid="history-diff" className="m-0 overflow-x-auto px-0 py-1 font-mono text-[11.5px] leading-[1.5]">
      {diff.split("\n").map((line, index) => (
        <div
          key={index}
          className={cn(
            "px-3",
            line.startsWith("+++") || line.startsWith("---")
              ? "text-tarvolen-text-muted"
              : line.startsWith("@@")
                ? "bg-tarvolen-bg-muted text-tarvolen-text-tertiary"
                : line.startsWith("+")
                  ? "bg-green-50 text-green-700"
                  : line.startsWith("-")
                    ? "bg-red-50 text-red-700"
                    : "text-tarvolen-text-secondary",
          )}
        >
          {line || " "}
        </div>
      ))}
    </pre>
  );
}

function EntryFiles({ skillDir, entry }: { skillDir: string; entry: SkillHistoryEntry }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const [diffs, setDiffs] = useState<(string | { error: string })[] | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all(entry.files.map((file) => fileDiff(skillDir, file).catch((error: unknown) => ({ error: errorText(error) })))).then(
      (result) => live && setDiffs(result),
    );
    return () => {
      live = false;
    };
  }, [skillDir, entry]);
  const badge = { modified: tb.historyActionModified, created: tb.historyActionCreated, removed: tb.historyActionRemoved };
  return (
    <div className="flex flex-col gap-2 px-3 pb-3">
      {entry.files.map((file, index) => (
        <div key={`${file.relPath}-${index}`} className="overflow-hidden rounded-lg border border-tarvolen-border">
          <div className="flex items-center gap-2 border-b border-tarvolen-border bg-tarvolen-bg-subtle px-3 py-1.5 text-[12px]">
            <span className="rounded bg-tarvolen-bg-muted px-1.5 py-0.5 text-[11px] text-tarvolen-text-tertiary">{badge[file.action] ?? file.action}</span>
            <span className="truncate font-mono text-tarvolen-text-secondary">{file.relPath}</span>
          </div>
          {diffs === null ? (
            <div className="px-3 py-2 text-[12px] text-tarvolen-text-muted">…</div>
          ) : typeof diffs[index] === "string" ? (
            <DiffView diff={diffs[index] as string} />
          ) : (
            <div className="px-3 py-2 text-[12px] text-tarvolen-danger">{(diffs[index] as { error: string }).error}</div>
          )}
        </div>
      ))}
    </div>
  );
}

export function SkillHistoryModal({ skillName, skillDir, onClose }: { skillName: string; skillDir: string; onClose: () => void }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const [entries, setEntries] = useState<SkillHistoryEntry[] | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [reverting, setReverting] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    void readSkillHistory(skillDir).then((list) => live && setEntries(list));
    return () => {
      live = false;
    };
  }, [skillDir, generation]);

  const revert = async (entry: SkillHistoryEntry) => {
    setReverting(entry.turnId);
    try {
      const result = await revertSkillTurn(skillDir, entry.turnId);
      if (result.ok) {
        addToast({ type: "success", title: tb.historyRevertSuccess, message: formatMessage(tb.historyRevertRestoredFiles, { count: result.restored }) });
      } else {
        addToast({ type: "error", title: tb.historyRevertFailed, message: result.failed.map((f) => `${f.relPath}: ${f.reason}`).join("; ") });
      }
      await useDiscoveryStore.getState().refresh();
    } catch (error) {
      addToast({ type: "error", title: tb.historyRevertFailed, message: errorText(error) });
    } finally {
      setReverting(null);
      setOpen(null);
      setGeneration((g) => g + 1);
    }
  };

  return (
    <DialogShell open onClose={onClose} title={`${tb.historyModalTitle} — ${skillName}`} showClose testId="skill-history-modal" className="max-w-[760px]">
      <div className="-mx-2 mt-3 min-h-0 flex-1 overflow-y-auto px-2">
        {entries === null ? (
          <div className="flex justify-center py-8 text-tarvolen-text-muted">
            <Loader2 className="size-5 animate-spin" />
          </div>
        ) : entries.length === 0 ? (
          <p data-testid="skill-history-empty" className="m-0 py-6 text-center text-[13px] text-tarvolen-text-muted">
            {tb.historyEmpty}
          </p>
        ) : (
          <ul className="m-0 flex list-none flex-col gap-2 p-0">
            {entries.map((entry) => {
              const isOpen = open === entry.turnId;
              const files = entry.files.length === 1 ? entry.files[0].relPath : formatMessage(tb.historyFileCount, { count: entry.files.length });
              return (
                <li key={entry.turnId} data-testid="skill-history-entry" className="rounded-lg border border-tarvolen-border">
                  <button
                    type="button"
                    onClick={() => setOpen(isOpen ? null : entry.turnId)}
                    className="flex w-full items-center gap-2 px-3 py-2 text-left text-[13px]"
                  >
                    {isOpen ? <ChevronDown className="size-3.5 shrink-0" /> : <ChevronRight className="size-3.5 shrink-0" />}
                    <span className="shrink-0 text-tarvolen-text-muted">{historyAge(entry.ts)}</span>
                    <span className="shrink-0 font-medium text-tarvolen-text-primary">{opLabel(entry.op, tb)}</span>
                    <span className="min-w-0 truncate font-mono text-[12px] text-tarvolen-text-secondary">{files}</span>
                    {entry.op !== "revert" && entry.summary && <span className="ml-auto shrink-0 text-[12px] text-tarvolen-text-muted">{entry.summary}</span>}
                  </button>
                  {isOpen && (
                    <>
                      <EntryFiles skillDir={skillDir} entry={entry} />
                      {entry.op !== "revert" && (
                        <div className="flex justify-end px-3 pb-3">
                          <Button size="sm" variant="outline" disabled={reverting !== null} onClick={() => void revert(entry)} data-testid="skill-history-revert">
                            {reverting === entry.turnId && <Loader2 className="size-3.5 animate-spin" />}
                            {tb.historyRevert}
                          </Button>
                        </div>
                      )}
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </DialogShell>
  );
}
