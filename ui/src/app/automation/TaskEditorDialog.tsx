// The dialog that creates or edits a scheduled task. It saves only on
// "Save"; Escape or a press on the backdrop leaves without saving.

import { useEffect, useState } from "react";
import { SCHEDULE_FREQUENCIES, useScheduleStore, type ScheduleFrequency } from "../../automation";
import { useIMChannelStore } from "../../channels";
import { platformDisplayName } from "../../channels";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { useI18n, type Messages } from "../../settings";
import { Input, Textarea } from "../../components/Input";
import { SelectMenu } from "../../components/SelectMenu";
import { ChoiceButtons, EditorDialog, Field, PlacementFields } from "./parts";
import { canSaveTask, emptyTaskForm, formFromTask, taskFromForm, type TaskForm } from "./taskForm";

const pad2 = (n: number) => String(n).padStart(2, "0");
const HOURS = Array.from({ length: 24 }, (_, h) => ({ value: String(h), label: pad2(h) }));
const MINUTES = Array.from({ length: 60 }, (_, m) => ({ value: String(m), label: pad2(m) }));

const FREQUENCY_LABEL: Record<ScheduleFrequency, keyof Messages["schedule"]> = {
  hourly: "frequencyHourly",
  daily: "frequencyDaily",
  weekly: "frequencyWeekly",
  weekdays: "frequencyWeekdays",
  manual: "frequencyManual",
};
export const WEEKDAY_LABEL = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"] as const;

export function TaskEditorDialog() {
  const { t } = useI18n();
  const s = t.schedule;
  const open = useScheduleStore((state) => state.showEditor);
  const editingId = useScheduleStore((state) => state.editingTaskId);
  const channels = Object.values(useIMChannelStore((state) => state.channels));
  const [form, setForm] = useState<TaskForm>(emptyTaskForm);

  useEffect(() => {
    if (!open) return;
    const task = editingId ? useScheduleStore.getState().tasks[editingId] : undefined;
    setForm(task ? formFromTask(task) : emptyTaskForm());
  }, [open, editingId]);

  const set = <K extends keyof TaskForm>(key: K, value: TaskForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const close = () => useScheduleStore.getState().closeEditor();
  const save = () => {
    const store = useScheduleStore.getState();
    const task = taskFromForm(form, (id) => useProjectStore.getState().projects[id]?.workspacePath);
    if (editingId && store.tasks[editingId]) store.updateTask(editingId, task);
    else store.createTask(task);
    close();
  };

  return (
    <EditorDialog open={open} onClose={close} title={editingId ? s.editTask : s.newTask} testId="task-editor" width="max-w-[560px]" canSave={canSaveTask(form)} onSave={save}>
      <Field label={s.taskName}>
        <Input data-testid="task-name" value={form.name} placeholder={s.taskNamePlaceholder} onChange={(e) => set("name", e.target.value)} />
      </Field>
      <Field label={s.description}>
        <Textarea rows={2} className="min-h-0" value={form.description} placeholder={s.descriptionPlaceholder} onChange={(e) => set("description", e.target.value)} />
      </Field>
      <Field label={s.taskPrompt}>
        <Textarea data-testid="task-prompt" rows={4} value={form.prompt} placeholder={s.taskPromptPlaceholder} onChange={(e) => set("prompt", e.target.value)} />
      </Field>
      <Field label={s.frequency}>
        <ChoiceButtons
          testId="task-frequency"
          options={SCHEDULE_FREQUENCIES.map((f) => ({ value: f, label: s[FREQUENCY_LABEL[f]] }))}
          isChosen={(f) => f === form.frequency}
          onPick={(f) => set("frequency", f)}
        />
      </Field>
      {form.frequency !== "manual" && (
        <Field label={form.frequency === "hourly" ? s.minuteOfHour : s.executionTime}>
          <div className="flex items-center gap-2">
            {form.frequency !== "hourly" && (
              <>
                <SelectMenu aria-label={s.executionTime} className="w-20" value={String(form.hour)} options={HOURS} onChange={(v) => set("hour", Number(v))} />
                <span className="text-tarvolen-text-muted">:</span>
              </>
            )}
            <SelectMenu aria-label={s.minuteOfHour} className="w-20" value={String(form.minute)} options={MINUTES} onChange={(v) => set("minute", Number(v))} />
          </div>
        </Field>
      )}
      {form.frequency === "weekly" && (
        <Field label={s.dayOfWeek}>
          <ChoiceButtons
            small
            testId="task-day"
            options={WEEKDAY_LABEL.map((key, day) => ({ value: day, label: s[key] }))}
            isChosen={(day) => day === form.dayOfWeek}
            onPick={(day) => set("dayOfWeek", day)}
          />
        </Field>
      )}
      <PlacementFields
        value={form}
        onChange={(placement) => setForm((f) => ({ ...f, ...placement }))}
        labels={{
          bindSkill: s.bindSkill,
          bindSkillNone: s.bindSkillNone,
          project: s.project,
          projectNone: s.projectNone,
          workspacePath: s.workspacePath,
          workspacePathPlaceholder: s.workspacePathPlaceholder,
        }}
      />
      <Field label={s.outputChannel} hint={s.outputChannelHint}>
        <SelectMenu
          aria-label={s.outputChannel}
          value={form.outputChannelId}
          onChange={(id) => set("outputChannelId", id)}
          options={[
            { value: "", label: s.outputChannelNone },
            ...channels.map((c) => ({ value: c.id, label: `${c.name} (${platformDisplayName(c.platform)})` })),
          ]}
        />
      </Field>
      {form.outputChannelId && (
        <div className="grid grid-cols-2 gap-3">
          <Field label={s.outputToGroup}>
            <Input value={form.outputChatIds} placeholder={s.outputChatIdPlaceholder} onChange={(e) => set("outputChatIds", e.target.value)} />
          </Field>
          <Field label={s.outputToDM}>
            <Input value={form.outputUserIds} placeholder={s.outputUserIdPlaceholder} onChange={(e) => set("outputUserIds", e.target.value)} />
          </Field>
        </div>
      )}
    </EditorDialog>
  );
}
