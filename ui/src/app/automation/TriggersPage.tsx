// The triggers: the list (newest first) with the templates, one trigger's
// page with its endpoint, figures, controls and run history, and the editor.

import { useEffect, useState } from "react";
import { FileText, Info, MessageSquareText, Pause, Pencil, Play, Send, Timer, Webhook, Zap } from "lucide-react";
import { triggerEndpointFor, triggerEngine, useTriggerStore, type Trigger, type TriggerRun } from "../../automation";
import { platformDisplayName, useIMChannelStore } from "../../channels";
import { useChatStore } from "../../conversations/chatStore";
import { addToast } from "../../base/toastStore";
import { useI18n, useSettingsStore, type Messages } from "../../settings";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { CopyButton } from "../../components/CopyButton";
import { Switch } from "../../components/Switch";
import { Tooltip } from "../../components/Tooltip";
import { startChatWithPrompt } from "../chat";
import { PanelHeader } from "../settings-view/settingsUi";
import { useTriggerServerPort } from "../settings-view/channels/IMChannelSettings";
import { BackBar, DeleteWithConfirm, DetailRow, EmptyList, HeaderActions, TextBlock } from "./parts";
import { curlExample, relativeTime, ruleSummary, runFigures, testEvent, triggerTemplates } from "./triggerForm";
import { TriggerEditorDialog } from "./TriggerEditorDialog";

const store = () => useTriggerStore.getState();

/** Re-renders once a minute, for the relative times. */
function useNow(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function sourceLabel(trigger: Trigger, t: Messages): string {
  const tr = t.trigger;
  return { http: tr.sourceHttp, file: tr.sourceFile, cron: tr.sourceCron, im: tr.imSource }[trigger.source.type];
}

function TriggerRow({ trigger, now }: { trigger: Trigger; now: number }) {
  const { t } = useI18n();
  const tr = t.trigger;
  const active = trigger.status === "active";
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="trigger-row"
      data-trigger-id={trigger.id}
      onClick={() => store().setSelectedTriggerId(trigger.id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          store().setSelectedTriggerId(trigger.id);
        }
      }}
      className="flex cursor-default items-center gap-3 rounded-xl px-3 py-2.5 outline-none transition-colors hover:bg-tarvolen-bg-muted focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
    >
      <span className={cn("size-2 shrink-0 rounded-full", active ? "bg-tarvolen-success" : "bg-tarvolen-text-placeholder")} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13px] font-medium text-tarvolen-text-primary">{trigger.name}</div>
        <div className="truncate text-xs text-tarvolen-text-muted">
          {ruleSummary(trigger.filter, t)}
          {trigger.output?.enabled ? ` · ${tr.outputEnabled}` : ""}
          {trigger.lastTriggeredAt ? ` · ${tr.lastTriggered} ${relativeTime(trigger.lastTriggeredAt, now, t)}` : ""}
        </div>
      </div>
      <Switch
        checked={active}
        aria-label={active ? tr.pause : tr.resume}
        data-testid="trigger-row-switch"
        onChange={(on) => store().setTriggerStatus(trigger.id, on ? "active" : "paused")}
      />
    </div>
  );
}

const TEMPLATE_ICONS = { alert: Webhook, log: FileText, health: Timer } as const;

function Templates() {
  const { t } = useI18n();
  return (
    <div className="mt-6 w-full text-left">
      <div className="mb-2 text-[12.5px] font-medium text-tarvolen-text-secondary">{t.trigger.useTemplate}</div>
      <div className="grid grid-cols-3 gap-2">
        {triggerTemplates(t).map(({ id, description, ...defaults }) => {
          const Icon = TEMPLATE_ICONS[id as keyof typeof TEMPLATE_ICONS];
          return (
            <button
              key={id}
              type="button"
              data-testid={`trigger-template-${id}`}
              onClick={() => store().openEditor(null, defaults)}
              className="flex flex-col gap-1 rounded-xl border border-tarvolen-border bg-white p-3 text-left outline-none transition-colors hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
            >
              <Icon className="size-4 text-tarvolen-clay" />
              <span className="text-[13px] font-medium text-tarvolen-text-primary">{defaults.name}</span>
              <span className="text-[12px] leading-snug text-tarvolen-text-muted">{description}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

function TriggerList({ triggers }: { triggers: Trigger[] }) {
  const { t } = useI18n();
  const tr = t.trigger;
  const now = useNow();
  const ask = () => startChatWithPrompt(tr.askTarvolenCreatePrompt);
  const create = () => store().openEditor();
  return (
    <div data-testid="triggers-page">
      <PanelHeader
        title={tr.title}
        aside={triggers.length > 0 && <HeaderActions askLabel={tr.askTarvolenToCreate} onAsk={ask} createLabel={tr.newTrigger} onCreate={create} testPrefix="trigger" />}
      />
      <div className="mb-4 flex items-center gap-2 rounded-xl bg-tarvolen-bg-subtle px-3 py-2 text-[12.5px] text-tarvolen-text-tertiary">
        <Info className="size-3.5 shrink-0" />
        {tr.infoBanner}
      </div>
      {triggers.length === 0 ? (
        <EmptyList
          testId="triggers-empty"
          icon={Zap}
          title={tr.noTriggers}
          hint={tr.noTriggersHint}
          createLabel={tr.noTriggersCTA}
          onCreate={create}
          askLabel={tr.askTarvolenToCreate}
          onAsk={ask}
          testPrefix="trigger"
        >
          <Templates />
        </EmptyList>
      ) : (
        <div className="flex flex-col gap-0.5">
          {triggers.map((trigger) => (
            <TriggerRow key={trigger.id} trigger={trigger} now={now} />
          ))}
        </div>
      )}
    </div>
  );
}

function RunRow({ run, now }: { run: TriggerRun; now: number }) {
  const { t } = useI18n();
  const tr = t.trigger;
  const exists = useChatStore((s) => !!run.conversationId && run.conversationId in s.conversationIndex);
  const skipped = run.status === "filtered" || run.status === "debounced";
  const state =
    run.status === "running"
      ? tr.runStatusRunning
      : run.status === "completed"
        ? tr.runStatusCompleted
        : run.status === "error"
          ? run.error
            ? run.error.slice(0, 30)
            : tr.runStatusError
          : run.status === "filtered"
            ? tr.runStatusFiltered
            : tr.runStatusDebounced;
  const dot = { running: "bg-tarvolen-warning animate-pulse", completed: "bg-tarvolen-success", error: "bg-tarvolen-danger" }[run.status as string] ?? "bg-tarvolen-text-placeholder";
  const open = () => {
    void useChatStore.getState().switchConversation(run.conversationId);
    useSettingsStore.getState().setViewMode("chat");
  };
  return (
    <div data-testid="trigger-run" data-status={run.status} className="flex items-center gap-3 rounded-lg px-3 py-2 text-xs hover:bg-tarvolen-bg-muted">
      <span className={cn("size-2 shrink-0 rounded-full", dot)} />
      <span className="w-20 shrink-0 text-tarvolen-text-muted">{relativeTime(run.startedAt, now, t)}</span>
      <span className={cn("min-w-0 flex-1 truncate", run.status === "error" ? "text-tarvolen-danger" : "text-tarvolen-text-secondary")}>{state}</span>
      {run.outputStatus === "sent" && <span className="text-tarvolen-success">{tr.outputSent}</span>}
      {run.outputStatus === "failed" && (
        <span title={run.outputError} data-testid="trigger-run-push-failed" className="text-tarvolen-danger">
          {tr.outputFailed}
        </span>
      )}
      {exists ? (
        <Tooltip content={tr.viewConversation}>
          <Button variant="ghost" size="icon-xs" aria-label={tr.viewConversation} data-testid="trigger-run-open" onClick={open}>
            <MessageSquareText className="size-3.5" />
          </Button>
        </Tooltip>
      ) : (
        run.conversationId &&
        !skipped && (
          <span title={tr.conversationDeleted} data-testid="trigger-run-deleted" className="opacity-40">
            <MessageSquareText className="size-3.5" />
          </span>
        )
      )}
    </div>
  );
}

function Figure({ label, value, testId }: { label: string; value: string | number; testId: string }) {
  return (
    <div className="rounded-xl border border-tarvolen-border bg-white px-3 py-2.5">
      <div data-testid={testId} className="text-[17px] font-semibold tabular-nums text-tarvolen-text-primary">
        {value}
      </div>
      <div className="text-[11.5px] text-tarvolen-text-muted">{label}</div>
    </div>
  );
}

function TriggerDetail({ trigger }: { trigger: Trigger }) {
  const { t, format, plural } = useI18n();
  const tr = t.trigger;
  const now = useNow();
  const port = useTriggerServerPort();
  const channel = useIMChannelStore((s) => (trigger.source.type === "im" ? s.channels[trigger.source.channelId] : undefined));
  const paused = trigger.status === "paused";
  const { source } = trigger;
  const figures = runFigures(trigger.runs);
  const endpoint = triggerEndpointFor(port, trigger.id);

  const test = () => {
    void triggerEngine.handleEvent(trigger.id, testEvent(trigger, Date.now()), { skipChecks: true });
    addToast({ type: "success", title: tr.testTriggerSent });
  };

  return (
    <div data-testid="trigger-detail">
      <BackBar
        title={trigger.name}
        backLabel={t.schedule.backToList}
        onBack={() => store().setSelectedTriggerId(null)}
        actions={
          <Button variant="outline" size="sm" data-testid="trigger-edit" onClick={() => store().openEditor(trigger.id)}>
            <Pencil className="size-3.5" />
            {tr.edit}
          </Button>
        }
      />
      <div className="rounded-xl border border-tarvolen-border bg-white px-4">
        <DetailRow label={tr.status} testId="trigger-status">
          {paused ? tr.statusPaused : tr.statusActive}
        </DetailRow>
        <DetailRow label={tr.sourceType}>{sourceLabel(trigger, t)}</DetailRow>
        {source.type === "file" && <DetailRow label={tr.filePath}>{source.path}</DetailRow>}
        {source.type === "cron" && <DetailRow label={tr.cronInterval}>{format(tr.cronIntervalSeconds, { n: source.intervalSeconds })}</DetailRow>}
        {source.type === "im" && (
          <DetailRow label={tr.imSelectChannel}>{channel ? `${channel.name} (${platformDisplayName(channel.platform)})` : source.channelId}</DetailRow>
        )}
        <DetailRow label={tr.filterType}>{ruleSummary(trigger.filter, t)}</DetailRow>
        <DetailRow label={tr.debounce}>{trigger.debounce.enabled ? format(tr.debounceSeconds, { n: trigger.debounce.windowSeconds }) : tr.debounceOff}</DetailRow>
        <DetailRow label={tr.quietHours}>{trigger.quietHours?.enabled ? `${trigger.quietHours.start} ~ ${trigger.quietHours.end}` : tr.debounceOff}</DetailRow>
        <DetailRow label={tr.totalRuns} testId="trigger-total-runs">
          {plural(tr.totalRunsCount, trigger.totalRuns, { n: trigger.totalRuns })}
        </DetailRow>
      </div>

      {trigger.runs.length > 0 && (
        <div className={cn("mt-4 grid gap-2", figures.debounced > 0 ? "grid-cols-5" : "grid-cols-4")}>
          <Figure label={tr.statsSuccessRate} value={figures.successRate} testId="trigger-figure-rate" />
          <Figure label={tr.statsCompleted} value={figures.completed} testId="trigger-figure-completed" />
          <Figure label={tr.statsErrors} value={figures.errors} testId="trigger-figure-errors" />
          <Figure label={tr.statsFiltered} value={figures.notMatched} testId="trigger-figure-skipped" />
          {figures.debounced > 0 && <Figure label={tr.runStatusDebounced} value={figures.debounced} testId="trigger-figure-debounced" />}
        </div>
      )}

      {source.type === "http" && (
        <div className="mt-5 space-y-3">
          <div>
            <div className="mb-1.5 text-[12.5px] font-medium text-tarvolen-text-secondary">{tr.httpEndpoint}</div>
            <div className="flex items-center gap-2 rounded-xl border border-tarvolen-border bg-tarvolen-bg-subtle px-3 py-2 font-mono text-[12px]">
              <span data-testid="trigger-endpoint" className="min-w-0 flex-1 truncate">
                POST {endpoint}
              </span>
              <CopyButton text={endpoint} label={tr.copyEndpoint} testId="trigger-endpoint-copy" />
            </div>
          </div>
          <div>
            <div className="mb-1.5 text-[12.5px] font-medium text-tarvolen-text-secondary">{tr.curlExample}</div>
            <pre data-testid="trigger-curl" className="overflow-x-auto rounded-xl bg-[#1f1f1e] px-3 py-2.5 font-mono text-[12px] leading-relaxed text-[#f3f1ea]">
              {curlExample(endpoint)}
            </pre>
          </div>
        </div>
      )}

      {trigger.description && <TextBlock label={tr.description} text={trigger.description} />}
      <TextBlock label={tr.prompt} text={trigger.action.prompt} />

      <div className="mt-5 flex flex-wrap gap-2">
        <Button variant="outline" size="sm" data-testid="trigger-toggle" onClick={() => store().setTriggerStatus(trigger.id, paused ? "active" : "paused")}>
          {paused ? <Play className="size-3.5" /> : <Pause className="size-3.5" />}
          {paused ? tr.resume : tr.pause}
        </Button>
        <Button size="sm" data-testid="trigger-test" disabled={paused} onClick={test}>
          <Send className="size-3.5" />
          {tr.testTrigger}
        </Button>
        <DeleteWithConfirm testId="trigger-delete" label={tr.delete} message={tr.deleteConfirm} onDelete={() => store().deleteTrigger(trigger.id)} />
      </div>

      <div className="mt-6">
        <div className="mb-2 text-[13px] font-semibold text-tarvolen-text-primary">{tr.runHistory}</div>
        {trigger.runs.length === 0 ? (
          <div className="px-3 py-6 text-center text-xs text-tarvolen-text-muted">{tr.noRuns}</div>
        ) : (
          <div className="flex flex-col gap-0.5">
            {trigger.runs.map((run) => (
              <RunRow key={run.id} run={run} now={now} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

export function TriggersPage() {
  const triggers = useTriggerStore((s) => s.triggers);
  const selectedId = useTriggerStore((s) => s.selectedTriggerId);
  const selected = selectedId ? triggers[selectedId] : undefined;
  const list = Object.values(triggers).sort((a, b) => b.createdAt - a.createdAt);
  return (
    <>
      {selected ? <TriggerDetail key={selected.id} trigger={selected} /> : <TriggerList triggers={list} />}
      <TriggerEditorDialog />
    </>
  );
}
