// When a run ends, its execution steps are kept on its last assistant message
// and the live record is dropped, unless background agents it started are
// still at work: their child steps still arrive, and the last of them to end
// saves the steps again.

import { useChatStore } from "../../conversations/chatStore";
import { snapshotExecutionSteps, useExecutionStore } from "../execution";

/** Loop id -> background sub-agents started by that run and not yet ended. */
const backgroundRuns = new Map<string, number>();

export function addBackgroundRun(loopId: string): void {
  backgroundRuns.set(loopId, (backgroundRuns.get(loopId) ?? 0) + 1);
}

/** Counts one down; true when it was the run's last one. */
export function endBackgroundRun(loopId: string): boolean {
  const left = (backgroundRuns.get(loopId) ?? 0) - 1;
  if (left > 0) {
    backgroundRuns.set(loopId, left);
    return false;
  }
  backgroundRuns.delete(loopId);
  return true;
}

export function hasBackgroundRuns(loopId: string): boolean {
  return (backgroundRuns.get(loopId) ?? 0) > 0;
}

export function saveExecutionSnapshot(conversationId: string, loopId: string): void {
  const store = useExecutionStore.getState();
  const execution = store.getExecutionByLoopId(loopId);
  if (!execution) return;
  if (execution.steps.length > 0) {
    useChatStore.getState().setExecutionStepsSnapshot(conversationId, loopId, snapshotExecutionSteps(execution.steps));
  }
  if (!hasBackgroundRuns(loopId)) store.evictExecution(execution.id);
}
