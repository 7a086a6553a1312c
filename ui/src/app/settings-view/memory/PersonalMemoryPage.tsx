// The "Personal Memory" tab: what the agent remembers, grouped by where it is
// kept, to read, mark private, relabel and delete one by one or in bulk.
// Everything is read from disk again each time the tab opens.

import { useCallback, useEffect, useRef, useState } from "react";
import { Popover } from "radix-ui";
import { Check, ChevronDown, ChevronRight, Folder, Globe, Info, Loader2, Lock, Trash2 } from "lucide-react";
import {
  deleteMemory,
  isMemoryStale,
  memoryAgeLabel,
  readMemoryFile,
  setMemoryDescription,
  setMemoryPrivate,
  type MemoryHeader,
  type MemorySource,
  type MemoryType,
} from "../../../conversations/memory";
import { errorText } from "../../../platform";
import { useI18n, useSettingsStore, type Messages } from "../../../settings";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { Button } from "../../../components/Button";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { Input } from "../../../components/Input";
import { Switch } from "../../../components/Switch";
import { Tooltip } from "../../../components/Tooltip";
import { cn } from "../../../components/cn";
import { petPoseImages } from "../../../components/mascot";
import { createLogger } from "../../../base/logger";
import { DANGER_TEXT_BUTTON } from "../settingsUi";
import { loadMemoryGroups, looksSensitive, memoryKey, pickMemories, suggestTopic, type BulkPick, type MemoryGroup } from "./memoryGroups";
import { portalContainer } from "../../../components/portal";

const log = createLogger("PersonalMemory");

const TYPE_BADGES: Record<MemoryType, { label: (t: Messages) => string; className: string }> = {
  user: { label: (t) => t.memory.categoryPreference, className: "bg-orange-50 text-orange-600" },
  project: { label: (t) => t.memory.categoryProject, className: "bg-purple-50 text-purple-600" },
  feedback: { label: (t) => t.memory.categoryFeedback, className: "bg-teal-50 text-teal-600" },
  reference: { label: (t) => t.memory.categoryFact, className: "bg-blue-50 text-blue-600" },
};

const SOURCE_LABELS: Record<MemorySource, (t: Messages) => string> = {
  auto_flush: (t) => t.memory.sourceAutoFlush,
  agent_explicit: (t) => t.memory.sourceAgentExplicit,
  user_manual: (t) => t.memory.sourceUserManual,
};

/** The box that offers a topic-only description after a memory was made private. */
interface DescriptionHint {
  current: string;
  draft: string;
}

type Confirmation = { kind: "delete"; workspacePath: string | null; header: MemoryHeader } | { kind: "bulk" } | null;

const groupId = (group: MemoryGroup) => group.workspacePath ?? "";

function MemoryGuide() {
  const { t } = useI18n();
  const s = t.sidebar;
  const layers = [
    [s.memoryGuidePersonalName, s.memoryGuidePersonalDesc],
    [s.memoryGuideProjectMemoryName, s.memoryGuideProjectMemoryDesc],
    [s.memoryGuideProjectRulesName, s.memoryGuideProjectRulesDesc],
  ];
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button
          type="button"
          data-testid="memory-guide-button"
          aria-label={s.memoryGuideTitle}
          className="inline-flex size-6 items-center justify-center rounded-md text-tarvolen-text-muted outline-none hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          <Info className="size-4" />
        </button>
      </Popover.Trigger>
      <Popover.Portal container={portalContainer()}>
        <Popover.Content
          align="start"
          sideOffset={6}
          collisionPadding={8}
          data-testid="memory-guide"
          className="animate-in z-[70] w-80 rounded-xl border border-tarvolen-border bg-white p-4 text-[12px] shadow-[0_12px_32px_-8px_rgba(20,20,19,0.18)] outline-none"
        >
          <div className="mb-2 text-[13px] font-semibold text-tarvolen-text-primary">{s.memoryGuideTitle}</div>
          <dl className="m-0 flex flex-col gap-2">
            {layers.map(([name, desc]) => (
              <div key={name}>
                <dt className="font-medium text-tarvolen-text-primary">{name}</dt>
                <dd className="m-0 mt-0.5 leading-relaxed text-tarvolen-text-muted">{desc}</dd>
              </div>
            ))}
          </dl>
          <p className="mb-0 mt-3 rounded-lg bg-tarvolen-bg-muted px-2.5 py-2 leading-relaxed text-tarvolen-text-secondary">{s.memoryGuideTip}</p>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function HintEditor({
  hint,
  onDraft,
  onSave,
  onKeep,
}: {
  hint: DescriptionHint;
  onDraft: (draft: string) => void;
  onSave: () => void;
  onKeep: () => void;
}) {
  const { t } = useI18n();
  const m = t.memory;
  return (
    <div data-testid="memory-description-hint" className="mt-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2.5 text-[12px]">
      <div className="font-medium text-amber-800">{m.privateDescHintTitle}</div>
      <p className="mb-2 mt-1 leading-relaxed text-amber-900/80">{m.privateDescHintBody}</p>
      <div className="text-tarvolen-text-tertiary">{m.privateDescCurrent}</div>
      <div className="mb-2 mt-0.5 break-words text-tarvolen-text-secondary">{hint.current}</div>
      <label className="block text-tarvolen-text-tertiary">
        {m.privateDescNewLabel}
        <Input
          data-testid="memory-description-input"
          className="mt-0.5 h-8 bg-white"
          value={hint.draft}
          placeholder={m.privateDescPlaceholder}
          onChange={(event) => onDraft(event.target.value)}
        />
      </label>
      <div className="mt-2 flex justify-end gap-2">
        <Button variant="outline" size="sm" data-testid="memory-description-keep" onClick={onKeep}>
          {m.privateDescSkip}
        </Button>
        <Button size="sm" data-testid="memory-description-save" disabled={hint.draft.trim() === ""} onClick={onSave}>
          {m.privateDescSave}
        </Button>
      </div>
    </div>
  );
}

export function PersonalMemoryPage() {
  const { t, format } = useI18n();
  const m = t.memory;
  const [groups, setGroups] = useState<MemoryGroup[] | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [openKey, setOpenKey] = useState<string | null>(null);
  const [bodies, setBodies] = useState<Readonly<Record<string, string>>>({});
  const [hints, setHints] = useState<Readonly<Record<string, DescriptionHint>>>({});
  const [bulk, setBulk] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [confirmation, setConfirmation] = useState<Confirmation>(null);
  const requested = useRef(new Set<string>());
  const live = useRef(true);
  const loads = useRef(0);

  const reload = useCallback(async () => {
    const load = ++loads.current;
    let next: MemoryGroup[] = [];
    try {
      next = await loadMemoryGroups(useWorkspaceStore.getState().recentPaths);
    } catch (error) {
      log.warn("Loading memories failed:", errorText(error));
    }
    // Only the latest load may land, and only while the page is shown.
    if (live.current && load === loads.current) setGroups(next);
  }, []);

  useEffect(() => {
    live.current = true;
    const settings = useSettingsStore.getState();
    if (!settings.hasRunSensitiveAudit_v015) settings.setShouldRunMemoryAudit(true);
    void reload();
    return () => {
      live.current = false;
    };
  }, [reload]);

  const closeHint = (key: string) =>
    setHints((current) => {
      if (!(key in current)) return current;
      const { [key]: _closed, ...rest } = current;
      return rest;
    });

  const toggleOpen = (key: string, header: MemoryHeader) => {
    if (openKey === key) {
      setOpenKey(null);
      return;
    }
    setOpenKey(key);
    if (requested.current.has(key)) return;
    requested.current.add(key);
    void readMemoryFile(header.filePath).then((file) => {
      if (file && live.current) setBodies((current) => ({ ...current, [key]: file.content }));
    });
  };

  const togglePrivate = async (workspacePath: string | null, header: MemoryHeader, next: boolean) => {
    const key = memoryKey(workspacePath, header.filename);
    try {
      await setMemoryPrivate(header.filename, next, workspacePath);
    } catch (error) {
      log.error("Failed to toggle memory private flag:", errorText(error));
      return;
    }
    if (next && looksSensitive(header.description)) {
      setHints((current) => ({ ...current, [key]: { current: header.description, draft: suggestTopic(header) } }));
    } else if (!next) {
      closeHint(key);
    }
    await reload();
  };

  const saveDescription = async (workspacePath: string | null, header: MemoryHeader, draft: string) => {
    const key = memoryKey(workspacePath, header.filename);
    try {
      await setMemoryDescription(header.filename, draft.trim(), workspacePath);
    } catch (error) {
      log.error("Failed to update memory description:", errorText(error));
      return;
    }
    closeHint(key);
    await reload();
  };

  const deleteOne = async (workspacePath: string | null, header: MemoryHeader) => {
    setConfirmation(null);
    try {
      await deleteMemory(header.filename, workspacePath);
    } catch (error) {
      log.error("Failed to delete memory:", errorText(error));
      return;
    }
    await reload();
  };

  const deleteSelected = async () => {
    setConfirmation(null);
    for (const group of groups ?? []) {
      for (const header of group.memories) {
        if (!selected.has(memoryKey(group.workspacePath, header.filename))) continue;
        try {
          await deleteMemory(header.filename, group.workspacePath);
        } catch (error) {
          log.error("Failed to delete memory:", errorText(error));
        }
      }
    }
    setBulk(false);
    setSelected(new Set());
    await reload();
  };

  const toggleSelected = (key: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const pick = (which: BulkPick) => setSelected(pickMemories(groups ?? [], which));

  const exitBulk = () => {
    setBulk(false);
    setSelected(new Set());
  };

  const toggleFold = (id: string) =>
    setFolded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const total = groups?.reduce((sum, group) => sum + group.memories.length, 0) ?? 0;

  const renderRow = (group: MemoryGroup, header: MemoryHeader) => {
    const key = memoryKey(group.workspacePath, header.filename);
    const badge = TYPE_BADGES[header.type];
    const stale = isMemoryStale(header.updated);
    const isOpen = !bulk && openKey === key;
    const isSelected = selected.has(key);
    const hint = hints[key];
    return (
      <li key={key} data-testid="memory-row" data-key={key} className="rounded-lg border border-tarvolen-border bg-white">
        <button
          type="button"
          data-testid="memory-row-head"
          aria-expanded={bulk ? undefined : isOpen}
          aria-pressed={bulk ? isSelected : undefined}
          onClick={() => (bulk ? toggleSelected(key) : toggleOpen(key, header))}
          className="flex w-full items-center gap-2 rounded-lg px-3 py-2.5 text-left outline-none hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          {bulk && (
            <span
              data-testid="memory-row-check"
              className={cn(
                "inline-flex size-4 shrink-0 items-center justify-center rounded-full border",
                isSelected ? "border-tarvolen-clay bg-tarvolen-clay text-white" : "border-tarvolen-border-hover bg-white",
              )}
            >
              {isSelected && <Check className="size-3" strokeWidth={3} />}
            </span>
          )}
          <span className={cn("shrink-0 rounded px-1.5 py-px text-[10px] font-medium", badge.className)}>{badge.label(t)}</span>
          <span className="flex min-w-0 flex-1 items-center gap-1">
            <span data-testid="memory-name" className="truncate text-[13px] text-tarvolen-text-primary">
              {header.name}
            </span>
            {header.private && (
              <Tooltip content={m.privateTooltip}>
                <span data-testid="memory-private-lock" aria-label={m.privateTooltip} className="inline-flex shrink-0 text-tarvolen-text-muted">
                  <Lock className="size-3" />
                </span>
              </Tooltip>
            )}
          </span>
          {stale && (
            <Tooltip content={m.staleTooltip}>
              <span data-testid="memory-stale" className="shrink-0 rounded bg-amber-50 px-1.5 py-px text-[10px] font-medium text-amber-700">
                {m.staleBadge}
              </span>
            </Tooltip>
          )}
          <span className="shrink-0 text-[11px] text-tarvolen-text-muted">{format(m.updatedAt, { age: memoryAgeLabel(header.updated) })}</span>
        </button>
        {isOpen && (
          <div data-testid="memory-detail" className="border-t border-tarvolen-border px-3 py-3">
            <p data-testid="memory-body" className="m-0 whitespace-pre-wrap break-words text-[12px] leading-relaxed text-tarvolen-text-secondary">
              {bodies[key] ?? header.description}
            </p>
            <div className="mt-2 text-[11px] text-tarvolen-text-muted">{SOURCE_LABELS[header.source](t)}</div>
            <div className="mt-3 flex items-start justify-between gap-3 rounded-lg bg-tarvolen-bg-muted px-3 py-2">
              <div className="min-w-0">
                <div className="text-[12px] font-medium text-tarvolen-text-primary">{m.privateLabel}</div>
                <div className="mt-0.5 text-[11px] leading-relaxed text-tarvolen-text-muted">{m.privateDesc}</div>
              </div>
              <Switch
                checked={header.private}
                aria-label={m.privateLabel}
                data-testid="memory-private-switch"
                onChange={(next) => void togglePrivate(group.workspacePath, header, next)}
              />
            </div>
            {hint && (
              <HintEditor
                hint={hint}
                onDraft={(draft) => setHints((current) => ({ ...current, [key]: { ...hint, draft } }))}
                onSave={() => void saveDescription(group.workspacePath, header, hint.draft)}
                onKeep={() => closeHint(key)}
              />
            )}
            <div className="mt-2 flex justify-end">
              <button
                type="button"
                data-testid="memory-delete"
                className={DANGER_TEXT_BUTTON}
                onClick={() => setConfirmation({ kind: "delete", workspacePath: group.workspacePath, header })}
              >
                <Trash2 className="size-3.5" />
                {t.common.delete}
              </button>
            </div>
          </div>
        )}
      </li>
    );
  };

  return (
    <div data-testid="personal-memory-page">
      <div className="mb-5">
        <div className="flex items-center gap-1.5">
          <h2 className="text-[20px] font-semibold text-tarvolen-text-primary">{t.sidebar.personalMemoryTitle}</h2>
          <MemoryGuide />
        </div>
        <p className="mt-1 text-[13px] text-tarvolen-text-muted">{t.sidebar.personalMemoryDesc}</p>
      </div>

      {groups === null ? (
        <div data-testid="memory-loading" className="flex justify-center py-12 text-tarvolen-text-muted">
          <Loader2 className="size-5 animate-spin" />
        </div>
      ) : total === 0 ? (
        <div data-testid="memory-empty" className="flex flex-col items-center py-10 text-center">
          <img src={petPoseImages.recording} alt="" className="size-24 select-none" draggable={false} />
          <div className="mt-3 text-[14px] font-medium text-tarvolen-text-secondary">{t.panel.memoryEmpty}</div>
          <div className="mt-1 text-[12px] text-tarvolen-text-muted">{m.emptyHint}</div>
        </div>
      ) : (
        <>
          <div data-testid="memory-bar" className="mb-3 flex flex-wrap items-center gap-2 text-[12px]">
            {bulk ? (
              <>
                <span data-testid="memory-selected-count" className="mr-1 font-medium text-tarvolen-text-secondary">
                  {format(m.bulkSelected, { count: selected.size })}
                </span>
                <Button variant="outline" size="xs" data-testid="bulk-pick-auto-stale" onClick={() => pick("auto-stale")}>
                  {m.bulkSelectAutoFlushUnused}
                </Button>
                <Button variant="outline" size="xs" data-testid="bulk-pick-stale" onClick={() => pick("stale")}>
                  {m.bulkSelectUnused}
                </Button>
                <Button variant="outline" size="xs" data-testid="bulk-pick-all" onClick={() => pick("all")}>
                  {m.bulkSelectAll}
                </Button>
                <Button variant="outline" size="xs" data-testid="bulk-clear" onClick={() => setSelected(new Set())}>
                  {m.bulkClearSelection}
                </Button>
                <Button
                  variant="destructive"
                  size="xs"
                  data-testid="bulk-delete"
                  disabled={selected.size === 0}
                  onClick={() => setConfirmation({ kind: "bulk" })}
                >
                  {m.bulkDelete}
                </Button>
                <Button variant="ghost" size="xs" data-testid="bulk-exit" className="ml-auto" onClick={exitBulk}>
                  {m.bulkExit}
                </Button>
              </>
            ) : (
              <>
                <span data-testid="memory-count" className="text-tarvolen-text-tertiary">
                  {format(m.entryCount, { count: total })}
                </span>
                <Button variant="outline" size="xs" data-testid="bulk-start" className="ml-auto" onClick={() => setBulk(true)}>
                  {m.bulkCleanup}
                </Button>
              </>
            )}
          </div>
          <div className="flex flex-col gap-4">
            {groups.map((group) => {
              const id = groupId(group);
              const isFolded = folded.has(id);
              const GroupIcon = group.workspacePath === null ? Globe : Folder;
              return (
                <section key={id} data-testid="memory-group" data-workspace={id}>
                  <button
                    type="button"
                    data-testid="memory-group-head"
                    aria-expanded={!isFolded}
                    onClick={() => toggleFold(id)}
                    className="mb-2 flex items-center gap-1.5 rounded-md text-[13px] font-medium text-tarvolen-text-secondary outline-none hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
                  >
                    {isFolded ? <ChevronRight className="size-3.5" /> : <ChevronDown className="size-3.5" />}
                    <GroupIcon className="size-3.5 text-tarvolen-text-tertiary" />
                    <span>{group.workspacePath === null ? m.globalMemories : group.label}</span>
                    <span className="text-tarvolen-text-muted">({group.memories.length})</span>
                  </button>
                  {!isFolded && <ul className="m-0 flex list-none flex-col gap-1.5 p-0">{group.memories.map((header) => renderRow(group, header))}</ul>}
                </section>
              );
            })}
          </div>
        </>
      )}

      <ConfirmDialog
        open={confirmation?.kind === "delete"}
        variant="danger"
        title={m.deleteTitle}
        message={confirmation?.kind === "delete" ? confirmation.header.name : ""}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        onConfirm={() => confirmation?.kind === "delete" && void deleteOne(confirmation.workspacePath, confirmation.header)}
        onCancel={() => setConfirmation(null)}
      />
      <ConfirmDialog
        open={confirmation?.kind === "bulk"}
        variant="danger"
        title={m.bulkConfirmTitle}
        message={format(m.bulkConfirmMessage, { count: selected.size })}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        onConfirm={() => void deleteSelected()}
        onCancel={() => setConfirmation(null)}
      />
    </div>
  );
}
