import { Switch } from "radix-ui";
import { useI18n } from "../settings";
import { cn } from "./cn";
import { formatAge, formatFrequency, type TaskSchedule } from "./scheduleFormat";

/** The fields of a scheduled task the row shows. */
export interface ScheduledTaskLike {
  id: string;
  name: string;
  status: "active" | "paused" | string;
  lastRunAt?: number | null;
  schedule: TaskSchedule;
}

export interface ScheduledTaskListItemProps {
  task: ScheduledTaskLike;
  selected?: boolean;
  onSelect: (id: string) => void;
  /** Pauses the task when it runs, resumes it when paused. */
  onToggleStatus: (id: string) => void;
  now?: number;
}

/** One task of the scheduled-tasks page: its state, name, frequency and last run, and a pause switch. */
export function ScheduledTaskListItem({ task, selected = false, onSelect, onToggleStatus, now }: ScheduledTaskListItemProps) {
  const { t, format } = useI18n();
  const paused = task.status === "paused";
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="scheduled-task-item"
      onClick={() => onSelect(task.id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect(task.id);
        }
      }}
      className={cn(
        "flex cursor-default items-center gap-3 rounded-xl px-3 py-2.5 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
        selected ? "bg-tarvolen-bg-active" : "hover:bg-tarvolen-bg-muted",
      )}
    >
      <span className={cn("size-2 shrink-0 rounded-full", paused ? "bg-tarvolen-text-placeholder" : "bg-tarvolen-success")} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13px] font-medium text-tarvolen-text-primary">{task.name}</div>
        <div className="truncate text-xs text-tarvolen-text-muted">
          {formatFrequency(task.schedule, t)}
          {task.lastRunAt ? ` · ${t.schedule.lastRun}: ${format(t.schedule.ago, { time: formatAge(task.lastRunAt, now) })}` : ""}
        </div>
      </div>
      <Switch.Root
        checked={!paused}
        aria-label={paused ? t.schedule.resume : t.schedule.pause}
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => event.stopPropagation()}
        onCheckedChange={() => onToggleStatus(task.id)}
        className="relative inline-flex h-[18px] w-8 shrink-0 items-center rounded-full bg-tarvolen-bg-pressed outline-none transition-colors data-[state=checked]:bg-tarvolen-clay focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
      >
        <Switch.Thumb className="block size-3.5 translate-x-0.5 rounded-full bg-white shadow-sm transition-transform data-[state=checked]:translate-x-4" />
      </Switch.Root>
    </div>
  );
}
