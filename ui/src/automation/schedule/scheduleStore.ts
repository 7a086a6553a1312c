// The scheduled tasks and their run history, persisted in local storage.
// Only the tasks are kept; which task is selected and whether the editor is
// open start afresh with every load.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { generateId } from "../../base/ids";
import { RESTARTED_DURING_RUN } from "../format";
import { computeNextRun } from "./nextRun";
import type { NewScheduledTask, ScheduledTask, ScheduledTaskChanges } from "./types";

export const SCHEDULE_STORAGE_KEY = "tarvolen-schedule";
export const SCHEDULE_STORAGE_VERSION = 3;
export const MAX_TASK_RUNS = 20;

export interface ScheduleState {
  tasks: Record<string, ScheduledTask>;
  activeTaskId: string | null;
  selectedTaskId: string | null;
  showEditor: boolean;
  editingTaskId: string | null;

  createTask(task: NewScheduledTask): string;
  updateTask(id: string, changes: ScheduledTaskChanges): void;
  deleteTask(id: string): void;
  pauseTask(id: string): void;
  resumeTask(id: string): void;
  startRun(taskId: string, conversationId: string): string;
  completeRun(taskId: string, runId: string): void;
  errorRun(taskId: string, runId: string, message: string): void;
  removeRun(taskId: string, runId: string): void;
  getDueTasks(now: number): ScheduledTask[];
  getActiveTaskCount(): number;
  setActiveTaskId(id: string | null): void;
  setSelectedTaskId(id: string | null): void;
  openEditor(taskId?: string): void;
  closeEditor(): void;
}

const COPIED_FIELDS = [
  "name",
  "description",
  "prompt",
  "skillName",
  "workspacePath",
  "projectId",
  "outputChannelId",
  "outputChatIds",
  "outputUserIds",
] as const;

/**
 * The tasks as a load finds them. A task that missed a run while the
 * application was closed is due at once (one catch-up run however many were
 * missed); a run cut off by the close is closed as an error.
 */
export function reconcileTasksOnLoad(tasks: Record<string, ScheduledTask>, now: number): Record<string, ScheduledTask> {
  const out: Record<string, ScheduledTask> = {};
  for (const [id, stored] of Object.entries(tasks)) {
    const task: ScheduledTask = { ...stored, runs: Array.isArray(stored.runs) ? stored.runs.map((run) => ({ ...run })) : [] };
    const next = computeNextRun(task.schedule, task.status, now);
    const missed = task.lastRunAt !== undefined ? computeNextRun(task.schedule, task.status, task.lastRunAt) : undefined;
    const nextRunAt = missed !== undefined && missed < now ? now : next;
    if (nextRunAt === undefined) delete task.nextRunAt;
    else task.nextRunAt = nextRunAt;
    for (const run of task.runs) {
      if (run.status !== "running") continue;
      run.status = "error";
      run.completedAt = now;
      run.error = RESTARTED_DURING_RUN;
    }
    out[id] = task;
  }
  return out;
}

function setNextRun(task: ScheduledTask, now: number): void {
  const next = computeNextRun(task.schedule, task.status, now);
  if (next === undefined) delete task.nextRunAt;
  else task.nextRunAt = next;
}

export const useScheduleStore = create<ScheduleState>()(
  persist(
    immer((set, get) => {
      /** Ends a run, as an error when there is a message; the task's next run is counted from now. */
      const finishRun = (taskId: string, runId: string, error?: string) =>
        set((s) => {
          const task = s.tasks[taskId];
          if (!task) return;
          const now = Date.now();
          const run = task.runs.find((r) => r.id === runId);
          if (run) {
            run.status = error === undefined ? "completed" : "error";
            run.completedAt = now;
            if (error !== undefined) run.error = error;
          }
          setNextRun(task, now);
          task.updatedAt = now;
        });
      return {
        tasks: {},
        activeTaskId: null,
        selectedTaskId: null,
        showEditor: false,
        editingTaskId: null,

        createTask(input) {
          const id = generateId();
          const now = Date.now();
          const task: ScheduledTask = {
            id,
            name: input.name,
            prompt: input.prompt,
            schedule: input.schedule,
            status: "active",
            createdAt: now,
            updatedAt: now,
            runs: [],
            totalRuns: 0,
          };
          for (const field of COPIED_FIELDS) {
            const value = input[field];
            if (value !== undefined) task[field] = value;
          }
          setNextRun(task, now);
          set((s) => {
            s.tasks[id] = task;
          });
          return id;
        },

        updateTask(id, changes) {
          if (!get().tasks[id]) return;
          const now = Date.now();
          set((s) => {
            const task = s.tasks[id]!;
            for (const field of COPIED_FIELDS) {
              if (!(field in changes)) continue;
              const value = changes[field];
              if (value === undefined) delete task[field];
              else task[field] = value;
            }
            if (changes.schedule) {
              task.schedule = changes.schedule;
              setNextRun(task, now);
            }
            task.updatedAt = now;
          });
        },

        deleteTask(id) {
          set((s) => {
            delete s.tasks[id];
            if (s.activeTaskId === id) s.activeTaskId = null;
            if (s.selectedTaskId === id) s.selectedTaskId = null;
          });
        },

        pauseTask(id) {
          set((s) => {
            const task = s.tasks[id];
            if (!task) return;
            task.status = "paused";
            delete task.nextRunAt;
            task.updatedAt = Date.now();
          });
        },

        resumeTask(id) {
          set((s) => {
            const task = s.tasks[id];
            if (!task) return;
            const now = Date.now();
            task.status = "active";
            setNextRun(task, now);
            task.updatedAt = now;
          });
        },

        startRun(taskId, conversationId) {
          const id = generateId();
          const now = Date.now();
          set((s) => {
            const task = s.tasks[taskId];
            if (!task) return;
            task.runs.unshift({ id, scheduledTaskId: taskId, conversationId, startedAt: now, status: "running" });
            if (task.runs.length > MAX_TASK_RUNS) task.runs.length = MAX_TASK_RUNS;
            task.totalRuns += 1;
            task.lastRunAt = now;
          });
          return id;
        },

        completeRun: (taskId, runId) => finishRun(taskId, runId),
        errorRun: (taskId, runId, message) => finishRun(taskId, runId, message),

        removeRun(taskId, runId) {
          set((s) => {
            const task = s.tasks[taskId];
            if (task) task.runs = task.runs.filter((r) => r.id !== runId);
          });
        },

        getDueTasks(now) {
          return Object.values(get().tasks).filter((t) => t.status === "active" && t.nextRunAt !== undefined && t.nextRunAt <= now);
        },

        getActiveTaskCount() {
          return Object.values(get().tasks).filter((t) => t.status === "active").length;
        },

        setActiveTaskId: (id) => set((s) => void (s.activeTaskId = id)),
        setSelectedTaskId: (id) => set((s) => void (s.selectedTaskId = id)),
        openEditor: (taskId) =>
          set((s) => {
            s.showEditor = true;
            s.editingTaskId = taskId ?? null;
          }),
        closeEditor: () =>
          set((s) => {
            s.showEditor = false;
            s.editingTaskId = null;
          }),
      };
    }),
    {
      name: SCHEDULE_STORAGE_KEY,
      version: SCHEDULE_STORAGE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ tasks: state.tasks }),
      // Versions 1 and 2 hold the same shape.
      migrate: (stored) => stored as ScheduleState,
      merge: (stored, current) => {
        const tasks = (stored as { tasks?: Record<string, ScheduledTask> } | undefined)?.tasks;
        return {
          ...current,
          tasks: tasks && typeof tasks === "object" ? reconcileTasksOnLoad(tasks, Date.now()) : {},
          activeTaskId: null,
          selectedTaskId: null,
          showEditor: false,
          editingTaskId: null,
        };
      },
    },
  ),
);
