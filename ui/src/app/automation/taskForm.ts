// The scheduled-task editor's fields, and the task they make when saved.

import type { NewScheduledTask, ScheduleFrequency, ScheduledTask, TaskSchedule } from "../../automation";

export interface TaskForm {
  name: string;
  description: string;
  prompt: string;
  frequency: ScheduleFrequency;
  hour: number;
  minute: number;
  dayOfWeek: number;
  skillName: string;
  projectId: string;
  workspacePath: string;
  outputChannelId: string;
  outputChatIds: string;
  outputUserIds: string;
}

export function emptyTaskForm(): TaskForm {
  return {
    name: "",
    description: "",
    prompt: "",
    frequency: "daily",
    hour: 9,
    minute: 0,
    dayOfWeek: 1,
    skillName: "",
    projectId: "",
    workspacePath: "",
    outputChannelId: "",
    outputChatIds: "",
    outputUserIds: "",
  };
}

export function formFromTask(task: ScheduledTask): TaskForm {
  return {
    name: task.name,
    description: task.description ?? "",
    prompt: task.prompt,
    frequency: task.schedule.frequency,
    hour: task.schedule.time?.hour ?? 9,
    minute: task.schedule.time?.minute ?? 0,
    dayOfWeek: task.schedule.dayOfWeek ?? 1,
    skillName: task.skillName ?? "",
    projectId: task.projectId ?? "",
    workspacePath: task.workspacePath ?? "",
    outputChannelId: task.outputChannelId ?? "",
    outputChatIds: task.outputChatIds ?? "",
    outputUserIds: task.outputUserIds ?? "",
  };
}

export const canSaveTask = (form: TaskForm) => form.name.trim() !== "" && form.prompt.trim() !== "";

/**
 * The task the form describes. Fields left empty are absent (so an edit
 * clears them); the workspace is the chosen project's when there is one.
 */
export function taskFromForm(form: TaskForm, projectPath: (id: string) => string | undefined): NewScheduledTask {
  const schedule: TaskSchedule = { frequency: form.frequency };
  if (form.frequency !== "manual") schedule.time = { hour: form.hour, minute: form.minute };
  if (form.frequency === "weekly") schedule.dayOfWeek = form.dayOfWeek;
  const orNothing = (text: string) => (text.trim() === "" ? undefined : text.trim());
  const workspace = form.projectId ? (projectPath(form.projectId) ?? form.workspacePath) : form.workspacePath;
  const channel = form.outputChannelId || undefined;
  return {
    name: form.name.trim(),
    description: orNothing(form.description),
    prompt: form.prompt.trim(),
    schedule,
    skillName: form.skillName || undefined,
    workspacePath: orNothing(workspace),
    projectId: form.projectId || undefined,
    outputChannelId: channel,
    outputChatIds: channel ? orNothing(form.outputChatIds) : undefined,
    outputUserIds: channel ? orNothing(form.outputUserIds) : undefined,
  };
}
