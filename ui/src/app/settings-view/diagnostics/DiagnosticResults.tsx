// The check results: one section per category with a one-line summary, and
// per item its outcome, what went wrong in plain words and what to do next.

import { useEffect, useRef, useState } from "react";
import { AlertTriangle, Check, CheckCircle2, ChevronRight, Copy, Loader2, MinusCircle, RotateCw, XCircle } from "lucide-react";
import { clipboard } from "../../../platform";
import { formatMessage, useI18n, useSettingsStore, type Messages } from "../../../settings";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { useDiagnosticStore } from "./diagnosticStore";
import { DIAGNOSTIC_CATEGORIES, renderDiagnosticText, type DiagnosticAction, type DiagnosticCategory, type DiagnosticResult, type DiagnosticStatus } from "./types";

const COPIED_MS = 1_500;

/** A flag that turns itself off again after `ms`: the check mark after a copy. */
export function useFlash(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const flash = () => {
    clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  };
  return [on, flash];
}

export function categoryTitle(category: DiagnosticCategory, t: Messages): string {
  const d = t.diagnostic;
  const titles: Record<DiagnosticCategory, string> = {
    "ai-services": d.categoryAiServices,
    permissions: d.categoryPermissions,
    mcp: d.categoryMcp,
    skills: d.categorySkills,
    network: d.categoryNetwork,
    app: d.categoryApp,
  };
  return titles[category];
}

/** "—", "Not configured", "All {n} passed", or the three counts. */
export function categorySummary(items: readonly DiagnosticResult[], t: Messages): string {
  const d = t.diagnostic;
  if (items.length === 0) return "—";
  const count = (status: DiagnosticStatus) => items.filter((i) => i.status === status).length;
  if (count("skipped") === items.length) return d.categorySummaryEmpty;
  const [pass, warn, fail] = [count("passed"), count("warning"), count("failed")];
  if (warn === 0 && fail === 0) return formatMessage(d.categorySummaryAllPassed, { n: pass });
  return formatMessage(d.categorySummaryMixed, { pass, warn, fail });
}

/** The text "Copy error" puts on the clipboard. */
export function copiedErrorText(item: DiagnosticResult, t: Messages): string {
  const message = item.errorMessage === undefined ? "" : renderDiagnosticText(item.errorMessage, t);
  return `[diagnostic] ${item.category}/${renderDiagnosticText(item.name, t)}: ${item.errorDetail || message || "(no detail)"}`;
}

function runAction(action: DiagnosticAction, itemId: string): void {
  const settings = useSettingsStore.getState();
  if (action.type === "open-settings") settings.openSystemSettings(action.target);
  else if (action.type === "open-toolbox") settings.openToolbox(action.target);
  else void useDiagnosticStore.getState().runItem(itemId);
}

function StatusIcon({ status, busy }: { status: DiagnosticStatus; busy: boolean }) {
  const className = "size-4 shrink-0";
  if (busy) return <Loader2 className={cn(className, "animate-spin text-tarvolen-clay")} />;
  switch (status) {
    case "passed":
      return <CheckCircle2 className={cn(className, "text-tarvolen-success")} />;
    case "failed":
      return <XCircle className={cn(className, "text-tarvolen-danger")} />;
    case "warning":
      return <AlertTriangle className={cn(className, "text-tarvolen-warning")} />;
    case "skipped":
      return <MinusCircle className={cn(className, "text-tarvolen-text-placeholder")} />;
  }
}

function ResultRow({ item }: { item: DiagnosticResult }) {
  const { t } = useI18n();
  const d = t.diagnostic;
  const busy = useDiagnosticStore((s) => Boolean(s.reRunning[item.id]));
  const [showDetail, setShowDetail] = useState(false);
  const [copied, flashCopied] = useFlash(COPIED_MS);
  const troubled = item.status === "failed" || item.status === "warning";
  const detail = item.errorDetail ?? "";
  const message = item.errorMessage === undefined ? "" : renderDiagnosticText(item.errorMessage, t);
  const hasDetail = detail !== "" && detail !== message;

  const copy = () => {
    clipboard.writeText(copiedErrorText(item, t)).then(flashCopied, () => undefined);
  };

  return (
    <li data-testid="diagnostic-item" data-item-id={item.id} data-status={item.status} className="px-4 py-2.5">
      <div className="flex items-center gap-2.5">
        <StatusIcon status={item.status} busy={busy} />
        <span className="min-w-0 truncate text-[13px] text-tarvolen-text-primary">{renderDiagnosticText(item.name, t)}</span>
        {item.metric && (
          <span data-testid="diagnostic-item-metric" className="ml-auto shrink-0 text-[12px] text-tarvolen-text-muted">
            {renderDiagnosticText(item.metric, t)}
          </span>
        )}
      </div>
      {troubled && (
        <div className="ml-[26px] mt-1.5 flex flex-col gap-2">
          {message && (
            <p data-testid="diagnostic-item-message" className="text-[12px] leading-relaxed text-tarvolen-text-secondary">
              {message}
            </p>
          )}
          {hasDetail && (
            <div>
              <button
                type="button"
                data-testid="diagnostic-item-detail-toggle"
                aria-expanded={showDetail}
                onClick={() => setShowDetail((v) => !v)}
                className="text-[12px] text-tarvolen-text-tertiary underline-offset-2 hover:text-tarvolen-text-primary hover:underline"
              >
                {showDetail ? d.detailHide : d.detailShow}
              </button>
              {showDetail && (
                <pre
                  data-testid="diagnostic-item-detail"
                  className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-all rounded-md bg-tarvolen-bg-muted px-2.5 py-2 font-mono text-[11px] text-tarvolen-text-secondary"
                >
                  {detail}
                </pre>
              )}
            </div>
          )}
          <div className="flex flex-wrap gap-1.5">
            {item.suggestedAction && (
              <Button size="xs" data-testid="diagnostic-item-action" onClick={() => runAction(item.suggestedAction!, item.id)}>
                {renderDiagnosticText(item.suggestedAction.label, t)}
              </Button>
            )}
            <Button
              size="xs"
              variant="outline"
              data-testid="diagnostic-item-rerun"
              disabled={busy}
              onClick={() => void useDiagnosticStore.getState().runItem(item.id)}
            >
              <RotateCw className="size-3" />
              {d.actionRecheck}
            </Button>
            <Button size="xs" variant="outline" data-testid="diagnostic-item-copy" onClick={copy}>
              {copied ? <Check className="size-3 text-tarvolen-success" /> : <Copy className="size-3" />}
              {copied ? d.copiedError : d.actionCopyError}
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

function CategorySection({ category, items }: { category: DiagnosticCategory; items: DiagnosticResult[] }) {
  const { t } = useI18n();
  const isChecking = useDiagnosticStore((s) => s.isChecking);
  const [running, setRunning] = useState(false);
  // Open by default only when there is something to look at; a click decides from then on.
  const [toggled, setToggled] = useState<boolean | null>(null);
  const quiet = items.length > 0 && (items.every((i) => i.status === "passed") || items.every((i) => i.status === "skipped"));
  const open = toggled ?? !quiet;

  const rerun = async () => {
    setRunning(true);
    try {
      await useDiagnosticStore.getState().runCategory(category);
    } finally {
      setRunning(false);
    }
  };

  return (
    <section data-testid="diagnostic-category" data-category={category} className="rounded-xl border border-tarvolen-border bg-white">
      <div className="flex items-center gap-2 px-4 py-3">
        <button
          type="button"
          data-testid="diagnostic-category-header"
          aria-expanded={open}
          onClick={() => setToggled(!open)}
          className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          <ChevronRight className={cn("size-4 shrink-0 text-tarvolen-text-tertiary transition-transform", open && "rotate-90")} />
          <span className="text-[14px] font-medium text-tarvolen-text-primary">{categoryTitle(category, t)}</span>
          <span className="text-tarvolen-text-placeholder">·</span>
          <span data-testid="diagnostic-category-summary" className="truncate text-[12px] text-tarvolen-text-muted">
            {categorySummary(items, t)}
          </span>
        </button>
        <Button
          size="xs"
          variant="ghost"
          data-testid="diagnostic-category-rerun"
          disabled={isChecking || running}
          onClick={() => void rerun()}
        >
          <RotateCw className={cn("size-3", running && "animate-spin")} />
          {t.diagnostic.categoryRecheck}
        </Button>
      </div>
      {open && items.length > 0 && (
        <ul className="divide-y divide-tarvolen-border border-t border-tarvolen-border">
          {items.map((item) => (
            <ResultRow key={item.id} item={item} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function DiagnosticResults() {
  const results = useDiagnosticStore((s) => s.results);
  const all = Object.values(results);
  return (
    <div className="flex flex-col gap-3">
      {DIAGNOSTIC_CATEGORIES.map((category) => (
        <CategorySection key={category} category={category} items={all.filter((r) => r.category === category)} />
      ))}
    </div>
  );
}
