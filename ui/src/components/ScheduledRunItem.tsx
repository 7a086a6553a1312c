import { MessageSquareText } from "lucide-react";
import { useChatStore } from "../conversations/chatStore";
import { useI18n, useSettingsStore } from "../settings";
import { Button } from "./Button";
import { cn } from "./cn";
import { formatRunTime } from "./scheduleFormat";
import { Tooltip } from "./Tooltip";

/** The fields of a run the row shows. */
export interface ScheduledRunLike {
  id: string;
  status: "running" | "completed" | "error" | string;
  error?: string;
  startedAt: number;
  completedAt?: number | null;
  conversationId?: string | null;
}

const DOT: Record<string, string> = {
  running: "bg-tarvolen-warning animate-pulse",
  completed: "bg-tarvolen-success",
  error: "bg-tarvolen-danger",
};

/** One run of a task: its state, start and end, and a way to the conversation it ran in. */
export function ScheduledRunItem({ run }: { run: ScheduledRunLike }) {
  const { t } = useI18n();
  const conversationExists = useChatStore((s) => !!run.conversationId && run.conversationId in s.conversationIndex);
  const state =
    run.status === "running"
      ? t.schedule.runStatusRunning
      : run.status === "completed"
        ? t.schedule.runStatusCompleted
        : run.error
          ? run.error.slice(0, 30)
          : t.schedule.runStatusError;
  const openConversation = () => {
    if (!run.conversationId) return;
    void useChatStore.getState().switchConversation(run.conversationId);
    useSettingsStore.getState().setViewMode("chat");
  };
  return (
    <div data-testid="scheduled-run-item" className="flex items-center gap-3 rounded-lg px-3 py-2 text-xs hover:bg-tarvolen-bg-muted">
      <span className={cn("size-2 shrink-0 rounded-full", DOT[run.status] ?? DOT.error)} />
      <div className="min-w-0 flex-1 leading-relaxed">
        <div className="flex items-center gap-2">
          <span className="text-tarvolen-text-muted">{t.schedule.startedAtLabel}</span>
          <span className="tabular-nums text-tarvolen-text-secondary">{formatRunTime(run.startedAt)}</span>
          <span className={cn("truncate", run.status === "error" ? "text-tarvolen-danger" : "text-tarvolen-text-tertiary")}>{state}</span>
        </div>
        {run.status !== "running" && run.completedAt ? (
          <div className="flex items-center gap-2">
            <span className="text-tarvolen-text-muted">{t.schedule.completedAtLabel}</span>
            <span className="tabular-nums text-tarvolen-text-secondary">{formatRunTime(run.completedAt)}</span>
          </div>
        ) : null}
      </div>
      {conversationExists && (
        <Tooltip content={t.schedule.viewConversation}>
          <Button variant="ghost" size="icon-xs" aria-label={t.schedule.viewConversation} onClick={openConversation}>
            <MessageSquareText className="size-3.5" />
          </Button>
        </Tooltip>
      )}
    </div>
  );
}

/** A task's runs, newest as given; "No run history" when there are none. */
export function ScheduledRunList({ runs }: { runs: readonly ScheduledRunLike[] }) {
  const { t } = useI18n();
  if (runs.length === 0) return <div className="px-3 py-6 text-center text-xs text-tarvolen-text-muted">{t.schedule.noRuns}</div>;
  return (
    <div className="flex flex-col gap-0.5">
      {runs.map((run) => (
        <ScheduledRunItem key={run.id} run={run} />
      ))}
    </div>
  );
}
