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

/** The fields a task is created with. */
export interface NewScheduledTask {
  name: string;
  description?: string;
  /** The instruction sent to the agent on each run. */
  prompt: string;
  schedule: TaskSchedule;
  skillName?: string;
  workspacePath?: string;
  projectId?: string;
  outputChannelId?: string;
  /** Comma-separated chat ids. */
  outputChatIds?: string;
  /** Comma-separated user ids. */
  outputUserIds?: string;
}

export interface ScheduledTask extends NewScheduledTask {
  id: string;
  status: TaskStatus;
  createdAt: number;
  updatedAt: number;
  /** Absent for paused and manual tasks. */
  nextRunAt?: number;
  lastRunAt?: number;
  /** Newest first, at most 20. */
  runs: ScheduledTaskRun[];
  totalRuns: number;
}

export type ScheduledTaskChanges = Partial<Omit<NewScheduledTask, "schedule">> & { schedule?: TaskSchedule };
