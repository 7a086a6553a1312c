// One steps block of a turn: the agent's progress as a list of step rows on a
// connector line under a one-line summary that opens and closes the list.
// While the turn runs the list previews its first steps and ends with a
// running row; when the turn ends it folds to its summary.

import {
  AlertCircle,
  Ban,
  Bot,
  Brain,
  Check,
  ChevronDown,
  ChevronRight,
  FileEdit,
  FilePlus,
  FileText,
  Folder,
  Globe,
  Hand,
  Info,
  Loader2,
  Plug,
  RotateCcw,
  Sparkles,
  Terminal,
  Wrench,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { useExecutionStore, type ExecutionStep } from "../../agent/execution";
import { TOOL_INTERRUPTED_TEXT } from "../../agent/loop/loopTexts";
import { opener } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { basename } from "../../base/pathUtils";
import { describeToolOutcome, type LegacyStep } from "../progressLabels";
import { cn } from "../../components/cn";
import { isWebAddress } from "./cards/SourcesList";
import {
  LIST_ITEMS_SHOWN,
  PREVIEW_STEPS,
  TABLE_ROWS_SHOWN,
  fromExecutionStep,
  fromLegacyStep,
  inDisplayLanguage,
  hasError,
  isAllDone,
  isAwaitingApproval,
  isSettledWithCancellations,
  resultSizeBadge,
  stepInputText,
  stepOutputText,
  stripTrailingEllipsis,
  summarizeSteps,
  typeLabel,
  visibleSteps,
  type DrawnDetailBlock,
  type DrawnStep,
  type DrawnStepType,
  type ViewMode,
} from "./taskStepsModel";

export interface TaskStepsProps {
  steps?: readonly LegacyStep[];
  executionSteps?: readonly ExecutionStep[];
  isActive: boolean;
  onRetry?: () => void;
}

export function BouncingDots({ className }: { className?: string }) {
  return (
    <span className={cn("inline-flex items-center gap-[3px]", className)} aria-hidden>
      <span className="typing-dot size-1 rounded-full bg-current" />
      <span className="typing-dot size-1 rounded-full bg-current" />
      <span className="typing-dot size-1 rounded-full bg-current" />
    </span>
  );
}

const TYPE_ICONS: Record<DrawnStepType, typeof Wrench> = {
  thinking: Brain,
  "file-read": FileText,
  "file-write": FileEdit,
  "file-create": FilePlus,
  command: Terminal,
  skill: Sparkles,
  mcp: Plug,
  delegate: Bot,
  tool: Wrench,
  search: Globe,
};

/** A call the user's stop cut off, as against one the user declined before it ran. */
const wasStopped = (step: DrawnStep) => step.status === "cancelled" && (step.toolResult ?? "").includes(TOOL_INTERRUPTED_TEXT);

function StepIcon({ step }: { step: DrawnStep }) {
  if (step.awaitingApproval) return <Hand className="size-3.5 text-amber-600" />;
  if (step.status === "cancelled") return <Ban className="size-3.5 text-tarvolen-text-muted" />;
  if (step.status === "running") return <Loader2 className="size-3.5 animate-spin text-tarvolen-clay" />;
  if (step.status === "error") return <AlertCircle className="size-3.5 text-tarvolen-danger" />;
  const label = step.label.toLowerCase();
  let Icon = TYPE_ICONS[step.type] ?? Wrench;
  if (step.detail?.includes("list_directory") || step.label.includes("目录") || label.includes("directory")) Icon = Folder;
  else if (step.label.includes("搜索") || label.includes("search") || step.type === "search") Icon = Globe;
  else if (step.label.includes("系统信息") || label.includes("system")) Icon = Info;
  return <Icon className="size-3.5 text-tarvolen-text-tertiary" />;
}

function Fold({ label, children, defaultOpen = false }: { label: ReactNode; children: ReactNode; defaultOpen?: boolean }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <div className="mt-1">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="flex items-center gap-1 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-secondary"
      >
        {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
        {label}
      </button>
      {open && <div className="mt-1">{children}</div>}
    </div>
  );
}

function Pre({ children, error, heading }: { children: string; error?: boolean; heading?: string }) {
  return (
    <div className="overflow-hidden rounded-md border border-tarvolen-border">
      {heading && (
        <div className="border-b border-tarvolen-border bg-tarvolen-bg-active px-2 py-0.5 font-mono text-[11px] text-tarvolen-text-muted">
          {heading}
        </div>
      )}
      <pre
        className={cn(
          "select-text m-0 max-h-[300px] overflow-auto whitespace-pre-wrap px-2.5 py-2 font-mono text-[12px] leading-relaxed [overflow-wrap:anywhere]",
          error ? "bg-red-50 text-red-700" : "bg-tarvolen-bg-muted text-tarvolen-text-secondary",
        )}
      >
        {children}
      </pre>
    </div>
  );
}

const CHIP_COLOURS: Record<string, string> = {
  error: "bg-red-50 text-red-700 hover:bg-red-100",
  list: "bg-blue-50 text-blue-700 hover:bg-blue-100",
  json: "bg-purple-50 text-purple-700 hover:bg-purple-100",
  image: "bg-green-50 text-green-700 hover:bg-green-100",
};

function prettyJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

function ImageThumb({ block }: { block: DrawnDetailBlock }) {
  const [full, setFull] = useState(false);
  if (!block.imageData) return <Pre>{block.content}</Pre>;
  const src = `data:${block.imageData.mediaType};base64,${block.imageData.base64}`;
  return (
    <figure className="m-0">
      <img
        src={src}
        alt={block.label}
        onClick={() => setFull(true)}
        className="max-h-48 max-w-full cursor-zoom-in rounded-md border border-tarvolen-border"
      />
      {block.content && <figcaption className="mt-1 text-[11px] text-tarvolen-text-muted">{block.content}</figcaption>}
      {full && (
        <div className="fixed inset-0 z-50 flex cursor-zoom-out items-center justify-center bg-black/70 p-8" onClick={() => setFull(false)}>
          <img src={src} alt={block.label} className="max-h-full max-w-full rounded-lg shadow-2xl" />
        </div>
      )}
    </figure>
  );
}

// Addresses in a tool's results come from outside: only web addresses are
// linked, and they go to the system's browser, never to this window.
function openWebLink(event: MouseEvent<HTMLAnchorElement>, url: string) {
  event.preventDefault();
  opener.openUrl(url).catch((reason: unknown) => console.error("[TaskSteps] Failed to open link:", reason));
}

function BlockContent({ block }: { block: DrawnDetailBlock }) {
  const { t, format } = useI18n();
  const textForm = (
    <div>
      {block.language && <div className="mb-0.5 font-mono text-[11px] text-tarvolen-text-muted">{block.language}</div>}
      <Pre error={block.type === "error"}>{block.content}</Pre>
    </div>
  );
  switch (block.type) {
    case "image":
      return <ImageThumb block={block} />;
    case "list": {
      const items = block.parsedItems ?? [];
      if (items.length === 0) return textForm;
      return (
        <ul className="m-0 list-none space-y-1.5 rounded-md border border-tarvolen-border bg-white p-2">
          {items.slice(0, LIST_ITEMS_SHOWN).map((item, index) => (
            <li key={index} className="flex min-w-0 items-start gap-2 text-[12px]">
              <span className="mt-0.5 shrink-0">{item.icon ?? <Globe className="size-3 text-tarvolen-text-muted" />}</span>
              <div className="min-w-0">
                {item.url && isWebAddress(item.url) ? (
                  <a
                    href={item.url}
                    target="_blank"
                    rel="noopener noreferrer"
                    onClick={(event) => openWebLink(event, item.url!)}
                    className="font-medium text-tarvolen-text-primary hover:underline"
                  >
                    {item.title}
                  </a>
                ) : (
                  <span className="font-medium text-tarvolen-text-primary">{item.title}</span>
                )}
                {item.description && <div className="line-clamp-2 text-tarvolen-text-tertiary">{item.description}</div>}
              </div>
            </li>
          ))}
          {items.length > LIST_ITEMS_SHOWN && (
            <li className="text-[11px] text-tarvolen-text-muted">{format(t.task.moreItems, { count: items.length - LIST_ITEMS_SHOWN })}</li>
          )}
        </ul>
      );
    }
    case "json":
      return <Pre>{prettyJson(block.content)}</Pre>;
    case "table": {
      const table = block.tableData;
      if (!table) return textForm;
      return (
        <div className="overflow-x-auto rounded-md border border-tarvolen-border bg-white">
          <table className="w-full border-collapse text-[12px]">
            <thead className="bg-tarvolen-bg-muted">
              <tr>
                {table.headers.map((header, index) => (
                  <th key={index} className="px-2 py-1 text-left font-medium">
                    {header}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.slice(0, TABLE_ROWS_SHOWN).map((row, index) => (
                <tr key={index}>
                  {row.map((cell, at) => (
                    <td key={at} className="border-t border-tarvolen-border px-2 py-1">
                      {cell}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {table.rows.length > TABLE_ROWS_SHOWN && (
            <div className="border-t border-tarvolen-border px-2 py-1 text-[11px] text-tarvolen-text-muted">
              {format(t.task.moreRows, { count: table.rows.length - TABLE_ROWS_SHOWN })}
            </div>
          )}
        </div>
      );
    }
    default:
      return textForm;
  }
}

function DetailBlockView({ block, step }: { block: DrawnDetailBlock; step: DrawnStep }) {
  const { t } = useI18n();
  const toggleInStore = useExecutionStore((state) => state.toggleDetailExpanded);
  // Blocks of steps rebuilt from a snapshot have no live record to hold their state.
  const [localOpen, setLocalOpen] = useState(block.isExpanded);
  const live = !!step.executionId;
  const open = live ? block.isExpanded : localOpen;
  const toggle = () => (live ? toggleInStore(step.executionId!, step.id, block.id) : setLocalOpen(!localOpen));
  const count = block.type === "list" && block.parsedItems && block.parsedItems.length > 0 ? block.parsedItems.length : null;
  return (
    <div className="mt-1">
      <button
        type="button"
        data-testid="detail-chip"
        onClick={toggle}
        className={cn(
          "inline-flex max-w-full items-center gap-1 rounded-md px-1.5 py-0.5 text-[11.5px] transition-colors",
          CHIP_COLOURS[block.type] ?? "bg-tarvolen-bg-active text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover",
        )}
      >
        {open ? <ChevronDown className="size-3 shrink-0" /> : <ChevronRight className="size-3 shrink-0" />}
        <span className="truncate">{block.label}</span>
        {block.isTruncated && !open && block.fullContentLength !== undefined && (
          <span className="shrink-0 opacity-70">
            ({block.fullContentLength.toLocaleString()} {t.task.chars})
          </span>
        )}
        {count !== null && <span className="shrink-0 opacity-70">({count})</span>}
      </button>
      {open && (
        <div className="mt-1">
          <BlockContent block={block} />
        </div>
      )}
    </div>
  );
}

function ThinkingBody({ step }: { step: DrawnStep }) {
  const { t } = useI18n();
  const running = step.status === "running";
  const [open, setOpen] = useState(running);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (running) setOpen(true);
  }, [running]);
  useLayoutEffect(() => {
    if (running && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [running, step.detail]);
  if (!step.detail) return null;
  if (running) {
    return (
      <div
        ref={box}
        className="mt-1 max-h-40 overflow-y-auto whitespace-pre-wrap rounded-md bg-tarvolen-bg-muted px-2.5 py-2 text-[12.5px] leading-relaxed text-tarvolen-text-tertiary"
      >
        {step.detail}
        <span className="streaming-cursor" />
      </div>
    );
  }
  return (
    <div className="mt-1">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="flex items-center gap-1 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-secondary"
      >
        {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
        {t.chat.thinkingProcess}
      </button>
      {open && (
        <div className="select-text mt-1 whitespace-pre-wrap rounded-md bg-tarvolen-bg-muted px-2.5 py-2 text-[12.5px] leading-relaxed text-tarvolen-text-tertiary">
          {step.detail}
        </div>
      )}
    </div>
  );
}

function StepBody({ step }: { step: DrawnStep }) {
  const { t, locale } = useI18n();
  if (step.type === "thinking") return <ThinkingBody step={step} />;
  const blocks = step.detailBlocks ?? [];
  const label = typeLabel(step.type, t);
  const completed = step.status === "completed";
  // A declined call shows what was asked for, but no result: it never ran.
  const cancelled = step.status === "cancelled";
  const parts: ReactNode[] = [];
  if (blocks.length > 0) {
    parts.push(...blocks.map((block) => <DetailBlockView key={block.id} block={block} step={step} />));
  } else if ((completed || cancelled) && (step.toolInput !== undefined || step.toolResult !== undefined)) {
    const input = step.toolInput && Object.keys(step.toolInput).length > 0 ? stepInputText(step.toolName, step.toolInput) : null;
    if (label && input) {
      parts.push(
        <Fold key="input" label={label}>
          <Pre heading={input.isCommand ? "bash" : t.task.input}>{input.text}</Pre>
        </Fold>,
      );
    }
    if (step.toolResult !== undefined && !cancelled) {
      parts.push(
        <Fold key="output" label={t.task.result}>
          <Pre heading={t.task.output}>{stepOutputText(step.toolResult)}</Pre>
        </Fold>,
      );
    }
  }
  if (completed) {
    const line =
      step.completionMessage ??
      (step.toolName && step.toolInput && step.toolResult !== undefined
        ? describeToolOutcome(step.toolName, step.toolInput, step.toolResult, locale, step.duration)
        : null);
    if (line) {
      parts.push(
        <div key="outcome" title={line} className="mt-0.5 truncate text-[12px] text-tarvolen-text-muted">
          {line}
        </div>,
      );
    }
  }
  if (step.awaitingApproval) {
    parts.unshift(
      <div key="awaiting" data-testid="step-awaiting" className="mt-0.5 text-[12px] text-amber-700">
        {t.task.awaitingApproval}
      </div>,
    );
  } else if (cancelled) {
    parts.unshift(
      <div key="cancelled" data-testid="step-cancelled" className="mt-0.5 text-[12px] text-tarvolen-text-muted">
        {wasStopped(step) ? t.task.stepStopped : t.task.stepCancelled}
      </div>,
    );
  }
  if (step.detail && !step.completionMessage && !label && blocks.length === 0) {
    parts.push(
      <div key="detail" className="mt-0.5 truncate text-[12px] text-tarvolen-text-muted">
        {basename(step.detail)}
      </div>,
    );
  }
  if (step.type === "delegate" && step.childSteps && step.childSteps.length > 0) {
    parts.push(
      <div key="children" className="mt-1.5 border-l border-tarvolen-border pl-3">
        {step.childSteps.map((child, index) => (
          <StepRow key={child.id} step={child} connector={index < step.childSteps!.length - 1} />
        ))}
      </div>,
    );
  }
  if (parts.length === 0) return null;
  return <>{parts}</>;
}

function StepRow({ step, connector }: { step: DrawnStep; connector: boolean }) {
  const { t, format } = useI18n();
  const badge = resultSizeBadge(step);
  const title =
    step.type === "thinking" && step.status === "completed" && step.duration !== undefined
      ? format(t.task.thoughtFor, { seconds: step.duration })
      : step.label;
  return (
    <div data-testid="step-row" data-status={step.awaitingApproval ? "awaiting-approval" : step.status} className="relative flex gap-2.5">
      <div className="relative flex w-5 shrink-0 flex-col items-center">
        <div className="z-10 flex size-5 items-center justify-center rounded-full bg-tarvolen-bg-base">
          <StepIcon step={step} />
        </div>
        {connector && <div className="absolute top-5 bottom-0 w-px bg-tarvolen-border" />}
      </div>
      <div className="min-w-0 flex-1 pb-2.5">
        <div className="flex min-w-0 items-center gap-2 pt-px">
          <span
            title={title}
            className={cn(
              "truncate text-[13px] leading-5",
              step.status === "error"
                ? "text-tarvolen-danger"
                : step.status === "cancelled"
                  ? "text-tarvolen-text-muted line-through"
                  : step.status === "running" || step.status === "pending"
                    ? "text-tarvolen-text-muted"
                    : "text-tarvolen-text-secondary",
            )}
          >
            {title}
          </span>
          {badge !== null && (
            <span
              title={format(t.task.kChars, { count: badge })}
              className="shrink-0 rounded bg-tarvolen-bg-active px-1 text-[10.5px] leading-4 text-tarvolen-text-muted"
            >
              {badge}K
            </span>
          )}
        </div>
        <StepBody step={step} />
      </div>
    </div>
  );
}

function ClosingRow({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div data-testid="closing-row" className="flex items-center gap-2.5">
      <div className="flex size-5 shrink-0 items-center justify-center">{icon}</div>
      <div className="flex min-w-0 items-center gap-2 text-[13px] text-tarvolen-text-tertiary">{children}</div>
    </div>
  );
}

export function TaskSteps({ steps: legacy, executionSteps, isActive, onRetry }: TaskStepsProps) {
  const { t, locale } = useI18n();
  const steps: DrawnStep[] = inDisplayLanguage(
    executionSteps && executionSteps.length > 0 ? executionSteps.map(fromExecutionStep) : (legacy ?? []).map(fromLegacyStep),
    t,
    locale,
  );
  const [mode, setMode] = useState<ViewMode>(isActive ? "preview" : "collapsed");
  const wasActive = useRef(isActive);
  useEffect(() => {
    if (wasActive.current && !isActive) setMode("collapsed");
    wasActive.current = isActive;
  }, [isActive]);

  if (steps.length === 0) return null;

  const allDone = isAllDone(steps, isActive);
  const declined = isSettledWithCancellations(steps, isActive);
  const awaiting = isAwaitingApproval(steps);
  const failed = hasError(steps);
  // Nothing has run while the user is being asked: the header says what it waits for.
  const summary = isActive && awaiting ? t.task.awaitingApproval : summarizeSteps(steps, isActive, t, locale === "zh-CN");
  const shown = visibleSteps(steps, mode);
  const wholeList = shown.length === steps.length;
  const open = mode !== "collapsed";

  const toggleHeader = () => {
    if ((allDone || declined) && !failed) setMode(mode === "collapsed" ? "expanded" : "collapsed");
    else setMode(mode === "collapsed" ? "preview" : "collapsed");
  };

  const closing: ReactNode[] = [];
  if (isActive && awaiting) {
    closing.push(
      <ClosingRow key="awaiting" icon={<Hand className="size-3.5 text-amber-600" />}>
        {t.task.awaitingApprovalRow}
      </ClosingRow>,
    );
  } else if (isActive) {
    closing.push(
      <ClosingRow key="running" icon={<Loader2 className="size-3.5 animate-spin text-tarvolen-clay" />}>
        {t.task.running}
      </ClosingRow>,
    );
  } else if (wholeList && failed) {
    closing.push(
      <ClosingRow key="error" icon={<AlertCircle className="size-3.5 text-tarvolen-danger" />}>
        <span className="text-tarvolen-danger">{t.task.errorOccurred}</span>
        {onRetry && (
          <button
            type="button"
            onClick={onRetry}
            className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 text-[12px] text-tarvolen-clay transition-colors hover:bg-tarvolen-clay-bg"
          >
            <RotateCcw className="size-3" />
            {t.task.retryAction}
          </button>
        )}
      </ClosingRow>,
    );
  } else if (wholeList && declined) {
    closing.push(
      <ClosingRow key="cancelled" icon={<Ban className="size-3.5 text-tarvolen-text-muted" />}>
        {steps.some(wasStopped) ? t.task.stopped : t.task.cancelled}
      </ClosingRow>,
    );
  } else if (wholeList && allDone) {
    closing.push(
      <ClosingRow key="done" icon={<Check className="size-3.5 text-tarvolen-success" />}>
        {t.task.done}
      </ClosingRow>,
    );
  }

  return (
    <div data-testid="task-steps" className="my-2">
      <button
        type="button"
        data-testid="task-steps-header"
        onClick={toggleHeader}
        className="group flex max-w-full items-center gap-1.5 rounded-md py-1 text-left text-[13px] text-tarvolen-text-tertiary transition-colors hover:text-tarvolen-text-primary"
      >
        <span className="truncate">{isActive ? stripTrailingEllipsis(summary) : summary}</span>
        {isActive && <BouncingDots className="text-tarvolen-text-muted" />}
        {open ? <ChevronDown className="size-3.5 shrink-0" /> : <ChevronRight className="size-3.5 shrink-0" />}
      </button>
      {open && (
        <div className="mt-1.5 pl-0.5">
          {shown.map((step, index) => (
            <StepRow key={step.id} step={step} connector={index < shown.length - 1 || closing.length > 0} />
          ))}
          {steps.length > PREVIEW_STEPS && (
            <button
              type="button"
              data-testid="task-steps-more"
              onClick={() => setMode(mode === "expanded" ? "preview" : "expanded")}
              className="mb-2 ml-7 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-clay"
            >
              {mode === "expanded" ? t.task.collapse : t.task.showMore}
            </button>
          )}
          {closing}
        </div>
      )}
    </div>
  );
}
