// The scheduled tasks: the list (newest first), one task's page with its
// controls and run history, and the editor.

import { useState } from "react";
import { CalendarClock, Info, Pause, Pencil, Play } from "lucide-react";
import { schedulerEngine, useScheduleStore, type ScheduledTask } from "../../automation";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { ScheduledTaskListItem } from "../../components/ScheduledTaskListItem";
import { ScheduledRunList } from "../../components/ScheduledRunItem";
import { formatFrequency } from "../../components/scheduleFormat";
import { startChatWithPrompt } from "../chat";
import { PanelHeader } from "../settings-view/settingsUi";
import { BackBar, DeleteWithConfirm, DetailRow, EmptyList, HeaderActions, TextBlock } from "./parts";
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
  const create = () => store().openEditor();
  return (
    <div data-testid="scheduled-tasks-page">
      <PanelHeader
        title={s.title}
        aside={tasks.length > 0 && <HeaderActions askLabel={s.askTarvolenToCreate} onAsk={ask} createLabel={s.newTask} onCreate={create} testPrefix="task" />}
      />
      <AwakeNote />
      {tasks.length === 0 ? (
        <EmptyList
          testId="tasks-empty"
          icon={CalendarClock}
          title={s.noTasks}
          hint={s.noTasksHint}
          createLabel={s.noTasksCTA}
          onCreate={create}
          askLabel={s.askTarvolenToCreate}
          onAsk={ask}
          testPrefix="task"
        />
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
  const { t, plural } = useI18n();
  const s = t.schedule;
  const [running, setRunning] = useState(false);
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
        <DetailRow label={s.runHistory}>{plural(s.totalRuns, task.totalRuns, { count: task.totalRuns })}</DetailRow>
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
        <DeleteWithConfirm testId="task-delete" label={s.delete} message={s.deleteConfirm} onDelete={() => store().deleteTask(task.id)} />
      </div>
      <div className="mt-6">
        <div className="mb-2 text-[13px] font-semibold text-tarvolen-text-primary">{s.runHistory}</div>
        <ScheduledRunList runs={task.runs} />
      </div>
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
