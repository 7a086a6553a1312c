// Background agent tasks: sub-agents started with async delegation. Their
// results are queued as system input of their conversation, which the agent
// loop takes at its next turn. Ended tasks stay listed for 30 seconds.

import { createLogger } from "../../base/logger";
import { enqueuePendingInput } from "../../conversations/pendingInput";

const log = createLogger("backgroundAgents");

export const MAX_BACKGROUND_AGENTS = 5;
const REMOVAL_DELAY_MS = 30_000;
const RESULT_LIMIT = 3000;

export type BackgroundAgentStatus = "running" | "completed" | "error";

export interface BackgroundAgentTask {
  taskId: string;
  agentName: string;
  task: string;
  status: BackgroundAgentStatus;
  startTime: number;
  endTime?: number;
  conversationId: string;
  subagentId: string;
  currentActivity?: string;
  toolCallCount?: number;
  result?: string;
  error?: string;
}

type Listener = () => void;

const tasks = new Map<string, BackgroundAgentTask>();
const removalTimers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<Listener>();
let version = 0;
let conversationExists: ((conversationId: string) => boolean) | null = null;

function notify(): void {
  version += 1;
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      log.warn("listener failed", { error: String(error) });
    }
  }
}

export function subscribeBackgroundAgents(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getBackgroundAgentsVersion(): number {
  return version;
}

export function listBackgroundAgents(): BackgroundAgentTask[] {
  return [...tasks.values()].map((task) => ({ ...task }));
}

export function getRunningBackgroundAgents(): BackgroundAgentTask[] {
  return listBackgroundAgents().filter((task) => task.status === "running");
}

/** Fewer than five running tasks in the conversation (in all conversations without an id). */
export function canStartBackgroundAgent(conversationId?: string): boolean {
  const running = getRunningBackgroundAgents().filter(
    (task) => conversationId === undefined || task.conversationId === conversationId,
  );
  return running.length < MAX_BACKGROUND_AGENTS;
}

/** The chat store's test whether a conversation is still there; without one every conversation counts. */
export function setConversationLookup(lookup: ((conversationId: string) => boolean) | null): void {
  conversationExists = lookup;
}

export function registerBackgroundAgent(task: BackgroundAgentTask): void {
  if (!task.conversationId) {
    console.warn("[BackgroundAgentRegistry] Cannot register agent without conversationId:", task.taskId);
    return;
  }
  tasks.set(task.taskId, { ...task });
  notify();
}

export function updateBackgroundAgentProgress(taskId: string, activity: string, toolCallCount: number): void {
  const task = tasks.get(taskId);
  if (!task || task.status !== "running") return;
  task.currentActivity = activity;
  task.toolCallCount = toolCallCount;
  notify();
}

function scheduleRemoval(taskId: string): void {
  const earlier = removalTimers.get(taskId);
  if (earlier !== undefined) clearTimeout(earlier);
  removalTimers.set(
    taskId,
    setTimeout(() => {
      removalTimers.delete(taskId);
      const task = tasks.get(taskId);
      if (!task || task.status === "running") return;
      tasks.delete(taskId);
      notify();
    }, REMOVAL_DELAY_MS),
  );
}

const exists = (conversationId: string) => (conversationExists ? conversationExists(conversationId) : true);
const openingTag = (task: BackgroundAgentTask, status: "completed" | "error") =>
  `<agent-result task-id="${task.taskId}" agent="${task.agentName}" status="${status}">`;

/** The result as the conversation receives it: cut to 3,000 characters, with how long it took and how many tools it called. */
export function formatBackgroundResult(task: BackgroundAgentTask, text: string): string {
  const seconds = Math.round(((task.endTime ?? Date.now()) - task.startTime) / 1000);
  const body = text.length > RESULT_LIMIT ? `${text.slice(0, RESULT_LIMIT)}\n...(结果已截断，完整内容共 ${text.length} 字符)` : text;
  return [
    openingTag(task, "completed"),
    `<summary>代理 "${task.agentName}" 已完成任务，耗时 ${seconds}s，调用 ${task.toolCallCount ?? 0} 次工具</summary>`,
    "<result>",
    body,
    "</result>",
    "</agent-result>",
  ].join("\n");
}

export function completeBackgroundAgent(taskId: string, text: string): void {
  const task = tasks.get(taskId);
  if (!task) return;
  task.status = "completed";
  task.result = text;
  task.endTime = Date.now();
  notify();
  if (!exists(task.conversationId)) {
    console.warn(`[BackgroundAgentRegistry] Conversation ${task.conversationId} no longer exists, discarding result for agent ${taskId}`);
  } else {
    enqueuePendingInput(task.conversationId, formatBackgroundResult(task, text), true);
  }
  scheduleRemoval(taskId);
}

export function failBackgroundAgent(taskId: string, error: string): void {
  const task = tasks.get(taskId);
  if (!task) return;
  task.status = "error";
  task.error = error;
  task.endTime = Date.now();
  notify();
  if (!exists(task.conversationId)) {
    console.warn(`[BackgroundAgentRegistry] Conversation ${task.conversationId} no longer exists, discarding error for agent ${taskId}`);
  } else {
    enqueuePendingInput(task.conversationId, `${openingTag(task, "error")}\nError: ${error}\n</agent-result>`, true);
  }
  scheduleRemoval(taskId);
}

export function removeBackgroundAgent(taskId: string): void {
  const timer = removalTimers.get(taskId);
  if (timer !== undefined) clearTimeout(timer);
  removalTimers.delete(taskId);
  if (tasks.delete(taskId)) notify();
}

/** Deletes every task of the conversation; answers the sub-agent ids of those still running, for the caller to stop. */
export function removeConversationAgents(conversationId: string): string[] {
  const stillRunning: string[] = [];
  let changed = false;
  for (const [taskId, task] of [...tasks]) {
    if (task.conversationId !== conversationId) continue;
    const timer = removalTimers.get(taskId);
    if (timer !== undefined) clearTimeout(timer);
    removalTimers.delete(taskId);
    tasks.delete(taskId);
    changed = true;
    if (task.status === "running") stillRunning.push(task.subagentId);
  }
  if (changed) notify();
  return stillRunning;
}

/** Forgets every task and timer (tests). */
export function resetBackgroundAgents(): void {
  for (const timer of removalTimers.values()) clearTimeout(timer);
  removalTimers.clear();
  tasks.clear();
  notify();
}
