// The background agents of a conversation as the chat view's status bar shows
// them, read live from the background-agent registry.

import { useMemo, useSyncExternalStore } from "react";
import {
  getBackgroundAgentsVersion,
  listBackgroundAgents,
  removeBackgroundAgent,
  subscribeBackgroundAgents,
} from "../../agent/loop/backgroundAgents";
import { abortSubagent } from "../../agent/loop/subagentRegistry";

export interface BackgroundTaskView {
  id: string;
  agentName: string;
  status: "running" | "completed" | "error" | "cancelled";
  currentActivity?: string;
  toolCallCount: number;
  startedAt: number;
  endedAt?: number;
}

/** The conversation's background agents, in the order they started. */
export function useBackgroundTasks(conversationId: string | null): BackgroundTaskView[] {
  const version = useSyncExternalStore(subscribeBackgroundAgents, getBackgroundAgentsVersion);
  return useMemo(() => {
    if (!conversationId) return [];
    return listBackgroundAgents()
      .filter((task) => task.conversationId === conversationId)
      .sort((a, b) => a.startTime - b.startTime)
      .map((task) => ({
        id: task.taskId,
        agentName: task.agentName,
        status: task.status,
        ...(task.currentActivity !== undefined && { currentActivity: task.currentActivity }),
        toolCallCount: task.toolCallCount ?? 0,
        startedAt: task.startTime,
        ...(task.endTime !== undefined && { endedAt: task.endTime }),
      }));
    // `version` changes whenever a task does.
  }, [conversationId, version]);
}

/** Aborts the task's sub-agent and takes the task off the bar. */
export function stopBackgroundTask(taskId: string): void {
  const task = listBackgroundAgents().find((t) => t.taskId === taskId);
  if (task) abortSubagent(task.subagentId);
  removeBackgroundAgent(taskId);
}
