// The one-time memory safety check. The root view places it once; it runs
// when the settings ask for the audit and it has not been done, and offers to
// mark memories that look like they hold personal data as private.

import { useEffect, useRef, useState } from "react";
import { formatMessage, useI18n, useSettingsStore, type Locale } from "../settings";
import { useWorkspaceStore } from "../skills/workspaceStore";
import { SENSITIVE_MEMORY_PATTERNS, findSensitiveMemories, type FlaggedMemory } from "../conversations/memory/audit";
import { setMemoryPrivate } from "../conversations/memory/write";

const TEXTS: Record<Locale, { title: string; intro: string; selected: string; skip: string; markAll: string }> = {
  "zh-CN": {
    title: "记忆安全检查",
    intro: "检测到 {count} 条记忆可能含有敏感信息，建议设为私密。私密记忆不会自动注入对话，但你主动询问时仍可查看。",
    selected: "已选 {count} 条",
    skip: "稍后处理",
    markAll: "全部设为私密",
  },
  "en-US": {
    title: "Memory safety check",
    intro:
      "{count} memories appear to contain sensitive information. We recommend marking them as private. Private memories are never auto-injected, but Tarvolen AI can still read them when you explicitly ask.",
    selected: "{count} selected",
    skip: "Skip for now",
    markAll: "Mark all as private",
  },
};

const rowKey = (row: FlaggedMemory) => `${row.workspacePath ?? ""}\n${row.header.filename}`;

export function MemoryAuditDialog() {
  const { locale } = useI18n();
  const texts = TEXTS[locale];
  const shouldRun = useSettingsStore((s) => s.shouldRunMemoryAudit);
  const hasRun = useSettingsStore((s) => s.hasRunSensitiveAudit_v015);
  const [rows, setRows] = useState<FlaggedMemory[] | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [working, setWorking] = useState(false);
  const running = useRef(false);

  useEffect(() => {
    if (!shouldRun || hasRun || running.current) return;
    running.current = true;
    void (async () => {
      let flagged: FlaggedMemory[] = [];
      try {
        flagged = await findSensitiveMemories(useWorkspaceStore.getState().recentPaths);
      } catch (error) {
        console.warn("[Audit] memory scan failed:", error);
      }
      const settings = useSettingsStore.getState();
      settings.setShouldRunMemoryAudit(false);
      running.current = false;
      if (flagged.length === 0) {
        settings.setHasRunSensitiveAudit_v015(true);
        return;
      }
      setRows(flagged);
      setChecked(new Set(flagged.map(rowKey)));
    })();
  }, [shouldRun, hasRun]);

  const close = () => {
    setRows(null);
    useSettingsStore.getState().setHasRunSensitiveAudit_v015(true);
  };

  const markAll = async () => {
    if (!rows) return;
    setWorking(true);
    for (const row of rows.filter((r) => checked.has(rowKey(r)))) {
      try {
        await setMemoryPrivate(row.header.filename, true, row.workspacePath);
      } catch (error) {
        console.warn(`[Audit] failed to mark ${row.header.filename} private:`, error);
      }
    }
    setWorking(false);
    close();
  };

  useEffect(() => {
    if (!rows) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !working) close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  if (!rows) return null;

  const toggle = (key: string) =>
    setChecked((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const labelOf = (id: string) => SENSITIVE_MEMORY_PATTERNS.find((p) => p.id === id)?.label[locale] ?? id;

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" data-testid="memory-audit-dialog">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="memory-audit-title"
        className="flex max-h-[80vh] w-[520px] flex-col rounded-lg bg-white shadow-xl"
      >
        <div className="border-b border-[var(--tarvolen-border)] px-5 py-4">
          <h2 id="memory-audit-title" className="text-base font-semibold text-[var(--tarvolen-text-primary)]">
            {texts.title}
          </h2>
          <p className="mt-2 text-sm text-[var(--tarvolen-text-tertiary)]">
            {formatMessage(texts.intro, { count: rows.length })}
          </p>
        </div>
        <ul className="flex-1 overflow-y-auto px-5 py-3">
          {rows.map((row) => {
            const key = rowKey(row);
            return (
              <li key={key} className="flex items-start gap-3 py-2" data-testid="memory-audit-row">
                <input
                  type="checkbox"
                  className="mt-1"
                  checked={checked.has(key)}
                  onChange={() => toggle(key)}
                  aria-label={row.header.name}
                />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm text-[var(--tarvolen-text-primary)]">{row.header.name}</div>
                  <div className="truncate text-xs text-[var(--tarvolen-text-muted)]">{row.header.filename}</div>
                  <div className="mt-1 flex flex-wrap gap-1">
                    {row.matches.map((match) => (
                      <span
                        key={match.patternId}
                        title={match.reason}
                        className="rounded bg-[var(--tarvolen-clay-bg)] px-1.5 py-0.5 text-xs text-[var(--tarvolen-clay)]"
                      >
                        {labelOf(match.patternId)}
                      </span>
                    ))}
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
        <div className="flex items-center justify-between border-t border-[var(--tarvolen-border)] px-5 py-3">
          <span className="text-xs text-[var(--tarvolen-text-muted)]">
            {formatMessage(texts.selected, { count: checked.size })}
          </span>
          <div className="flex gap-2">
            <button
              type="button"
              className="rounded-md px-3 py-1.5 text-sm text-[var(--tarvolen-text-secondary)] hover:bg-[var(--tarvolen-bg-hover)]"
              onClick={close}
              disabled={working}
            >
              {texts.skip}
            </button>
            <button
              type="button"
              className="rounded-md bg-[var(--tarvolen-clay)] px-3 py-1.5 text-sm text-white hover:bg-[var(--tarvolen-clay-hover)] disabled:opacity-50"
              onClick={() => void markAll()}
              disabled={working || checked.size === 0}
            >
              {texts.markAll}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
