// The sub-agents running now, each with its own cancellation tied to the run
// that started it, so the user can stop one alone or with its parent.

import { prefixedId } from "../../base/ids";

export interface SubagentRegistration {
  subagentId: string;
  signal: AbortSignal;
  /** Forgets the entry and its link to the parent; harmless to call twice. */
  cleanup: () => void;
}

export interface RunningSubagent {
  id: string;
  agentName: string;
  startTime: number;
}

interface Entry extends RunningSubagent {
  controller: AbortController;
  unlink: () => void;
}

const running = new Map<string, Entry>();

export function registerSubagent(agentName: string, parentSignal?: AbortSignal): SubagentRegistration {
  const id = prefixedId("sub-");
  const controller = new AbortController();
  let unlink = () => undefined as void;
  if (parentSignal?.aborted) controller.abort();
  else if (parentSignal) {
    const onAbort = () => controller.abort();
    parentSignal.addEventListener("abort", onAbort, { once: true });
    unlink = () => parentSignal.removeEventListener("abort", onAbort);
  }
  running.set(id, { id, agentName, startTime: Date.now(), controller, unlink });
  return {
    subagentId: id,
    signal: controller.signal,
    cleanup: () => {
      const entry = running.get(id);
      if (!entry) return;
      entry.unlink();
      running.delete(id);
    },
  };
}

/** Stops one running sub-agent; false when there is none by that id. */
export function abortSubagent(subagentId: string): boolean {
  const entry = running.get(subagentId);
  if (!entry) return false;
  running.delete(subagentId);
  entry.unlink();
  entry.controller.abort();
  return true;
}

export function listRunningSubagents(): RunningSubagent[] {
  return [...running.values()].map(({ id, agentName, startTime }) => ({ id, agentName, startTime }));
}
