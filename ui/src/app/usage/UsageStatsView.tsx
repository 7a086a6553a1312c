// The body of the usage statistics panel: period buttons, four total cards,
// the heat map of the last year, the chart of the last 30 days and the
// rankings by model and by skill. Everything is drawn with plain elements.

import { useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useI18n } from "../../settings";
import { cn } from "../../components/cn";
import {
  NO_VALUE,
  USAGE_PERIODS,
  cacheHitRate,
  dailyBars,
  dottedDate,
  formatCount,
  heatmapCells,
  monthDay,
  summarize,
  utcDate,
  type RankRow,
  type UsagePeriod,
} from "./usageStats";
import { useUsageStatsStore } from "./usageStatsStore";

const RANKED_ROWS = 10;
/** A tip stays this far from the card's edges so it is never cut off. */
const TIP_EDGE_MARGIN = 110;

/** From no usage to the most: the border colour, three tints of the accent, the accent. */
const STEP_CLASSES = ["bg-tarvolen-border", "bg-tarvolen-clay-20", "bg-tarvolen-clay-40", "bg-tarvolen-clay-60", "bg-tarvolen-clay"];

export function UsageStatsView() {
  const { t } = useI18n();
  const [period, setPeriod] = useState<UsagePeriod>("all");
  const records = useUsageStatsStore((s) => s.records);
  const today = utcDate();
  const summary = useMemo(() => summarize(records, period, today), [records, period, today]);
  const cells = useMemo(() => heatmapCells(records, today), [records, today]);
  const bars = useMemo(() => dailyBars(records, today), [records, today]);

  const periodLabels: Record<UsagePeriod, string> = {
    all: t.usage.periodAll,
    month: t.usage.periodMonth,
    week: t.usage.periodWeek,
    today: t.usage.periodToday,
  };
  const { totals } = summary;
  const rate = cacheHitRate(totals);
  const allTokens = totals.inputTokens + totals.outputTokens;

  return (
    <div data-testid="usage-stats-panel" className="flex flex-col gap-4">
      <div role="group" className="flex w-fit gap-1 rounded-lg bg-tarvolen-bg-muted p-1">
        {USAGE_PERIODS.map((id) => (
          <button
            key={id}
            type="button"
            aria-pressed={id === period}
            onClick={() => setPeriod(id)}
            className={cn(
              "rounded-md px-3 py-1 text-[12.5px] transition-colors",
              id === period
                ? "bg-white font-medium text-tarvolen-text-primary shadow-xs"
                : "text-tarvolen-text-tertiary hover:text-tarvolen-text-primary",
            )}
          >
            {periodLabels[id]}
          </button>
        ))}
      </div>

      <div className="grid grid-cols-4 gap-3">
        <StatCard label={t.usage.requests} value={String(totals.requests)} />
        <StatCard
          label={t.usage.inputTokens}
          value={formatCount(totals.inputTokens)}
          note={totals.cacheReadTokens > 0 ? `${t.usage.cacheNote} ${formatCount(totals.cacheReadTokens)}` : undefined}
        />
        <StatCard label={t.usage.outputTokens} value={formatCount(totals.outputTokens)} />
        <StatCard
          label={t.usage.cacheHitRate}
          value={rate === null ? NO_VALUE : `${rate}%`}
          note={allTokens > 0 ? `${formatCount(allTokens)} ${t.usage.totalNote}` : undefined}
        />
      </div>

      <Heatmap cells={cells} />
      <DailyChart bars={bars} />

      <div className="grid grid-cols-2 gap-3">
        <Ranking testId="usage-by-model" title={t.usage.byModel} rows={summary.byModel} />
        <Ranking testId="usage-by-skill" title={t.usage.bySkill} rows={summary.bySkill} />
      </div>
    </div>
  );
}

function Card({ title, aside, children, cardRef, testId }: { title?: string; aside?: ReactNode; children: ReactNode; cardRef?: RefObject<HTMLDivElement | null>; testId?: string }) {
  return (
    <div ref={cardRef} data-testid={testId} className="relative rounded-xl border border-tarvolen-border bg-white px-4 py-3">
      {title !== undefined && (
        <div className="mb-3 flex items-center justify-between gap-2">
          <h3 className="m-0 text-[13px] font-medium text-tarvolen-text-primary">{title}</h3>
          {aside}
        </div>
      )}
      {children}
    </div>
  );
}

function StatCard({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <Card>
      <div className="text-[12px] text-tarvolen-text-tertiary">{label}</div>
      <div className="mt-1 text-[22px] font-semibold tabular-nums leading-tight text-tarvolen-text-primary">{value}</div>
      <div className="mt-0.5 h-4 text-[11px] tabular-nums text-tarvolen-text-muted">{note}</div>
    </Card>
  );
}

// ---------------------------------------------------------------------------
// Hover tips

interface Tip {
  text: string;
  left: number;
  top: number;
}

/** A tip above the hovered element, centred on it but kept clear of the card's edges. */
function useHoverTip(cardRef: RefObject<HTMLDivElement | null>) {
  const [tip, setTip] = useState<Tip | null>(null);
  const show = (target: HTMLElement, text: string) => {
    const card = cardRef.current;
    if (!card) return;
    const box = card.getBoundingClientRect();
    const cell = target.getBoundingClientRect();
    const centre = cell.left + cell.width / 2 - box.left;
    const left = box.width > 2 * TIP_EDGE_MARGIN ? Math.min(Math.max(centre, TIP_EDGE_MARGIN), box.width - TIP_EDGE_MARGIN) : box.width / 2;
    setTip({ text, left, top: cell.top - box.top });
  };
  const element = tip && (
    <div
      role="tooltip"
      style={{ left: tip.left, top: tip.top }}
      className="pointer-events-none absolute z-10 -translate-x-1/2 -translate-y-full whitespace-nowrap rounded-md bg-tarvolen-text-primary px-2 py-1 text-[11px] text-white shadow-md"
    >
      {tip.text}
    </div>
  );
  return { show, hide: () => setTip(null), element };
}

function useDayTip() {
  const { t, format } = useI18n();
  return (date: string, tokens: number) =>
    tokens > 0
      ? format(t.usage.heatmapTooltipUsed, { date: dottedDate(date), tokens: formatCount(tokens) })
      : format(t.usage.heatmapTooltipNoData, { date: dottedDate(date) });
}

// ---------------------------------------------------------------------------
// Heat map

function Heatmap({ cells }: { cells: ReturnType<typeof heatmapCells> }) {
  const { t } = useI18n();
  const cardRef = useRef<HTMLDivElement>(null);
  const tip = useHoverTip(cardRef);
  const dayTip = useDayTip();
  const legend = (
    <div className="flex items-center gap-1 text-[11px] text-tarvolen-text-muted">
      <span>{t.usage.heatmapLegendLess}</span>
      {STEP_CLASSES.map((step) => (
        <span key={step} className={cn("size-2.5 rounded-[2px]", step)} />
      ))}
      <span>{t.usage.heatmapLegendMore}</span>
    </div>
  );
  return (
    <Card title={t.usage.heatmapTitle} aside={legend} cardRef={cardRef} testId="usage-heatmap">
      <div className="flex gap-1.5" onMouseLeave={tip.hide}>
        <div className="grid grid-rows-7 gap-[3px] text-[10px] leading-none text-tarvolen-text-muted">
          {t.usage.heatmapWeekdays.map((day, i) => (
            // Tuesday, Thursday and Saturday keep their row but show no label.
            <span key={day} className={cn("flex items-center", i % 2 === 1 && "invisible")}>
              {day}
            </span>
          ))}
        </div>
        <div className="grid flex-1 auto-cols-fr grid-flow-col grid-rows-7 gap-[3px]">
          {cells.map((cell) => (
            <div
              key={cell.date}
              data-date={cell.date}
              data-step={cell.future ? undefined : cell.step}
              className={cn("aspect-square rounded-[2px]", cell.future ? "bg-transparent" : STEP_CLASSES[cell.step])}
              onMouseEnter={cell.future ? tip.hide : (e) => tip.show(e.currentTarget, dayTip(cell.date, cell.tokens))}
            />
          ))}
        </div>
      </div>
      {tip.element}
    </Card>
  );
}

// ---------------------------------------------------------------------------
// Daily chart

function DailyChart({ bars }: { bars: ReturnType<typeof dailyBars> }) {
  const { t } = useI18n();
  const cardRef = useRef<HTMLDivElement>(null);
  const tip = useHoverTip(cardRef);
  const dayTip = useDayTip();
  return (
    <Card title={t.usage.dailyTitle} cardRef={cardRef} testId="usage-daily-chart">
      <div className="flex h-28 items-end gap-[3px]" onMouseLeave={tip.hide}>
        {bars.map((bar) => (
          <div
            key={bar.date}
            data-date={bar.date}
            className="group flex h-full flex-1 items-end"
            onMouseEnter={(e) => tip.show(e.currentTarget.firstElementChild as HTMLElement, dayTip(bar.date, bar.tokens))}
          >
            <div
              style={{ height: `${bar.height}%` }}
              className={cn(
                "w-full rounded-t-[2px] transition-colors",
                bar.tokens > 0 ? "bg-tarvolen-clay-60 group-hover:bg-tarvolen-clay" : "bg-tarvolen-border",
              )}
            />
          </div>
        ))}
      </div>
      <div className="mt-1.5 flex justify-between text-[11px] tabular-nums text-tarvolen-text-muted">
        <span>{monthDay(bars[0].date)}</span>
        <span>{monthDay(bars[bars.length - 1].date)}</span>
      </div>
      {tip.element}
    </Card>
  );
}

// ---------------------------------------------------------------------------
// Rankings

function Ranking({ title, rows, testId }: { title: string; rows: RankRow[]; testId: string }) {
  const top = rows.slice(0, RANKED_ROWS);
  const largest = top[0]?.tokens ?? 0;
  return (
    <Card title={title} testId={testId}>
      {top.length === 0 ? (
        <div className="py-2 text-center text-[12px] text-tarvolen-text-muted">{NO_VALUE}</div>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {top.map((row) => (
            <li key={row.name} className="flex items-center gap-2 text-[12px]">
              <span className="w-28 shrink-0 truncate text-tarvolen-text-secondary" title={row.name}>
                {row.name}
              </span>
              <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-tarvolen-bg-muted">
                <div
                  className="h-full rounded-full bg-tarvolen-clay"
                  style={{ width: `${largest > 0 ? Math.max(2, (row.tokens / largest) * 100) : 2}%` }}
                />
              </div>
              <span className="w-12 shrink-0 text-right tabular-nums text-tarvolen-text-tertiary">{formatCount(row.tokens)}</span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
