// The scheduled tasks: the list (newest first), one task's page with its
// controls and run history, and the editor.

import { useState } from "react";
import { CalendarClock, Info, Pause, Pencil, Play, Plus, Sparkles, Trash2 } from "lucide-react";
import { schedulerEngine, useScheduleStore, type ScheduledTask } from "../../automation";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ScheduledTaskListItem } from "../../components/ScheduledTaskListItem";
import { ScheduledRunList } from "../../components/ScheduledRunItem";
import { formatFrequency } from "../../components/scheduleFormat";
import { startChatWithPrompt } from "../chat";
import { PanelHeader } from "../settings-view/settingsUi";
import { BackBar, DetailRow, TextBlock } from "./parts";
import { TaskEditorDialog } from "./TaskEditorDialog";

const store = () => useScheduleStore.getState();

function toggle(task: ScheduledTask): void {
  if (task.status === "paused") store().resumeTask(task.id);
  else store().pauseTask(task.id);
}

function AwakeNote() {
  const { t } = useI18n();
  return (
    <div className="mb-4 flex items-center gap-2 rounded-xl bg-tarvolen-bg-subtle px-3 py-2 text-[12.5px] text-tarvolen-text-tertiary">
      <Info className="size-3.5 shrink-0" />
      {t.schedule.onlyRunWhileAwake}
    </div>
  );
}

function TaskList({ tasks }: { tasks: ScheduledTask[] }) {
  const { t } = useI18n();
  const s = t.schedule;
  const ask = () => startChatWithPrompt(s.askTarvolenCreatePrompt);
  return (
    <div data-testid="scheduled-tasks-page">
      <PanelHeader
        title={s.title}
        aside={
          tasks.length > 0 && (
            <div className="flex gap-2">
              <Button variant="outline" size="sm" data-testid="task-ask" onClick={ask}>
                <Sparkles className="size-3.5" />
                {s.askTarvolenToCreate}
              </Button>
              <Button size="sm" data-testid="task-new" onClick={() => store().openEditor()}>
                <Plus className="size-3.5" />
                {s.newTask}
              </Button>
            </div>
          )
        }
      />
      <AwakeNote />
      {tasks.length === 0 ? (
        <div data-testid="tasks-empty" className="flex flex-col items-center gap-3 rounded-2xl border border-dashed border-tarvolen-border px-6 py-12 text-center">
          <CalendarClock className="size-8 text-tarvolen-text-placeholder" strokeWidth={1.5} />
          <div className="text-[15px] font-medium text-tarvolen-text-primary">{s.noTasks}</div>
          <div className="max-w-sm text-[13px] text-tarvolen-text-muted">{s.noTasksHint}</div>
          <div className="mt-2 flex gap-2">
            <Button size="sm" data-testid="task-create" onClick={() => store().openEditor()}>
              <Plus className="size-3.5" />
              {s.noTasksCTA}
            </Button>
            <Button variant="outline" size="sm" data-testid="task-ask" onClick={ask}>
              <Sparkles className="size-3.5" />
              {s.askTarvolenToCreate}
            </Button>
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-0.5">
          {tasks.map((task) => (
            <ScheduledTaskListItem key={task.id} task={task} onSelect={(id) => store().setSelectedTaskId(id)} onToggleStatus={() => toggle(task)} />
          ))}
        </div>
      )}
    </div>
  );
}

function TaskDetail({ task }: { task: ScheduledTask }) {
  const { t, format } = useI18n();
  const s = t.schedule;
  const [running, setRunning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const paused = task.status === "paused";
  const runNow = () => {
    setRunning(true);
    void schedulerEngine.runNow(task.id).finally(() => setRunning(false));
  };
  return (
    <div data-testid="task-detail">
      <BackBar
        title={task.name}
        backLabel={s.backToList}
        onBack={() => store().setSelectedTaskId(null)}
        actions={
          <Button variant="outline" size="sm" data-testid="task-edit" onClick={() => store().openEditor(task.id)}>
            <Pencil className="size-3.5" />
            {s.edit}
          </Button>
        }
      />
      <div className="rounded-xl border border-tarvolen-border bg-white px-4">
        <DetailRow label={s.status} testId="task-status">
          {paused ? s.statusPaused : s.statusActive}
        </DetailRow>
        <DetailRow label={s.schedule} testId="task-schedule">
          {formatFrequency(task.schedule, t)}
        </DetailRow>
        <DetailRow label={s.runHistory}>{format(s.totalRuns, { count: task.totalRuns })}</DetailRow>
      </div>
      {task.description && <TextBlock label={s.description} text={task.description} />}
      <TextBlock label={s.prompt} text={task.prompt} testId="task-prompt-text" />
      <div className="mt-5 flex flex-wrap gap-2">
        <Button size="sm" data-testid="task-run-now" disabled={running} onClick={runNow}>
          <Play className="size-3.5" />
          {running ? s.running : s.runNow}
        </Button>
        <Button variant="outline" size="sm" data-testid="task-toggle" onClick={() => toggle(task)}>
          {paused ? <Play className="size-3.5" /> : <Pause className="size-3.5" />}
          {paused ? s.resume : s.pause}
        </Button>
        <Button variant="outline" size="sm" data-testid="task-delete" className="text-tarvolen-danger" onClick={() => setConfirming(true)}>
          <Trash2 className="size-3.5" />
          {s.delete}
        </Button>
      </div>
      <div className="mt-6">
        <div className="mb-2 text-[13px] font-semibold text-tarvolen-text-primary">{s.runHistory}</div>
        <ScheduledRunList runs={task.runs} />
      </div>
      <ConfirmDialog
        open={confirming}
        variant="danger"
        title={t.common.delete}
        message={s.deleteConfirm}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          store().deleteTask(task.id);
        }}
      />
    </div>
  );
}

export function ScheduledTasksPage() {
  const tasks = useScheduleStore((s) => s.tasks);
  const selectedId = useScheduleStore((s) => s.selectedTaskId);
  const selected = selectedId ? tasks[selectedId] : undefined;
  const list = Object.values(tasks).sort((a, b) => b.createdAt - a.createdAt);
  return (
    <>
      {selected ? <TaskDetail key={selected.id} task={selected} /> : <TaskList tasks={list} />}
      <TaskEditorDialog />
    </>
  );
}
