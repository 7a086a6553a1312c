// The records of scheduled tasks and their runs.

export type ScheduleFrequency = "hourly" | "daily" | "weekly" | "weekdays" | "manual";
export const SCHEDULE_FREQUENCIES: readonly ScheduleFrequency[] = ["hourly", "daily", "weekly", "weekdays", "manual"];

export interface TaskSchedule {
  frequency: ScheduleFrequency;
  /** Absent reads as 00:00. */
  time?: { hour: number; minute: number };
  /** 0 = Sunday; Monday when absent. */
  dayOfWeek?: number;
}

export type TaskStatus = "active" | "paused";

export interface ScheduledTaskRun {
  id: string;
  scheduledTaskId: string;
  conversationId: string;
  startedAt: number;
  status: "running" | "completed" | "error";
  completedAt?: number;
  error?: string;
}

export interface ScheduledTask {
  id: string;
  name: string;
  description?: string;
  prompt: string;
  schedule: TaskSchedule;
  status: TaskStatus;
  skillName?: string;
  workspacePath?: string;
  projectId?: string;
  outputChannelId?: string;
  /** Comma-separated chat ids. */
  outputChatIds?: string;
  /** Comma-separated user ids. */
  outputUserIds?: string;
  createdAt: number;
  updatedAt: number;
  /** Absent for paused and manual tasks. */
  nextRunAt?: number;
  lastRunAt?: number;
  /** Newest first, at most 20. */
  runs: ScheduledTaskRun[];
  totalRuns: number;
}

/** The fields a task is created with. */
export interface NewScheduledTask {
  name: string;
  description?: string;
  prompt: string;
  schedule: TaskSchedule;
  skillName?: string;
  workspacePath?: string;
  projectId?: string;
  outputChannelId?: string;
  outputChatIds?: string;
  outputUserIds?: string;
}

export type ScheduledTaskChanges = Partial<Omit<NewScheduledTask, "schedule">> & { schedule?: TaskSchedule };
