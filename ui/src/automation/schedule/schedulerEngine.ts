// Runs the scheduled tasks that fall due, once a minute while the main window
// is open: each in a conversation of its own, unattended (a command that
// needs a confirmation is refused; a file the user's grants do not cover is
// refused), with its result pushed to a channel when the task asks for it.

import { errorText } from "../../platform";
import { createLogger } from "../../base/logger";
import { addToast } from "../../base/toastStore";
import { formatMessage, getMessages } from "../../settings";
import { grantPathAccess } from "../../skills/pathGuard";
import { hasPermission } from "../../agent/tools/permissionStore";
import { runAgentLoop } from "../../agent/loop/agentLoop";
import { notifyScheduledTaskCompleted, notifyScheduledTaskError } from "../../notices";
import { formatAutomationTime, formatTitleTime, UNKNOWN_ERROR } from "../format";
import { createRunConversation, withSkill } from "../runConversation";
import { outputTargets, triggerOutputSender } from "../triggers/output";
import { useScheduleStore } from "./scheduleStore";
import type { ScheduledTask } from "./types";

const log = createLogger("Scheduler");

export const TICK_MS = 60_000;
export const TASK_CANCELLED_TEXT = "Task was cancelled";

const store = () => useScheduleStore.getState();
const first100 = (text: string) => text.slice(0, 100);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : errorText(error));

export class SchedulerEngine {
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly running = new Set<string>();

  start(): void {
    if (this.timer) return;
    log.info("Engine started");
    this.timer = setInterval(() => this.tick(), TICK_MS);
    this.tick();
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    log.info("Engine stopped");
  }

  isTaskRunning(taskId: string): boolean {
    return this.running.has(taskId);
  }

  /** Starts every due task that is not running; does not wait for them. */
  tick(): void {
    for (const task of store().getDueTasks(Date.now())) {
      if (this.running.has(task.id)) continue;
      this.running.add(task.id);
      void this.execute(task);
    }
  }

  /** Runs the task now, whatever its status and schedule; resolves when the run has ended. */
  async runNow(taskId: string): Promise<void> {
    const task = store().tasks[taskId];
    if (!task) {
      log.warn(`Task not found: ${taskId}`);
      return;
    }
    if (this.running.has(taskId)) {
      log.info(`Task already running: ${taskId}`);
      return;
    }
    this.running.add(taskId);
    await this.execute(task);
  }

  private async execute(task: ScheduledTask): Promise<void> {
    const t = getMessages().schedule;
    const { name } = task;
    let runId: string | null = null;
    try {
      log.info(`Executing task: ${name} (${task.id})`);
      const conversationId = createRunConversation(`[定时] ${name} - ${formatTitleTime(Date.now())}`, {
        workspacePath: task.workspacePath ?? null,
        scheduledTaskId: task.id,
        ...(task.projectId !== undefined && { projectId: task.projectId }),
      });
      runId = store().startRun(task.id, conversationId);
      const result = await runAgentLoop(conversationId, withSkill(task.prompt, task.skillName), {
        commandConfirmCallback: async ({ command }) => {
          log.warn(`Auto-denied dangerous command: ${command}`);
          return false;
        },
        filePermissionCallback: async ({ path, capability }) => {
          if (hasPermission(path, capability)) {
            grantPathAccess(path, ["read", "write"]);
            return true;
          }
          log.warn(`Auto-denied file access: ${path} (${capability})`);
          return false;
        },
      });
      if (result.reason === "completed") {
        store().completeRun(task.id, runId);
        if (task.outputChannelId) await this.pushResult(task, conversationId);
        void notifyScheduledTaskCompleted(name);
        addToast({ type: "success", title: formatMessage(t.taskCompleted, { name }) });
        log.info(`Task completed: ${name}`);
      } else {
        const message = result.error || (result.reason === "aborted" ? TASK_CANCELLED_TEXT : UNKNOWN_ERROR);
        store().errorRun(task.id, runId, message);
        if (result.reason === "error") {
          void notifyScheduledTaskError(name);
          addToast({ type: "error", title: formatMessage(t.taskError, { name }), message: first100(message) });
        } else {
          addToast({ type: "info", title: formatMessage(t.taskCompleted, { name }) });
        }
        log.error(`Task ${result.reason}: ${name}`, message);
      }
    } catch (error) {
      const message = messageOf(error);
      if (runId !== null) store().errorRun(task.id, runId, message);
      void notifyScheduledTaskError(name);
      addToast({ type: "error", title: formatMessage(t.taskError, { name }), message: first100(message) });
      log.error(`Task error: ${message}`);
    } finally {
      this.running.delete(task.id);
    }
  }

  /** Sends the run's last answer to each chat and user the task names, all at once. */
  private async pushResult(task: ScheduledTask, conversationId: string): Promise<void> {
    const config = { enabled: true, target: "im_channel" as const, outputChannelId: task.outputChannelId!, extractMode: "last_message" as const };
    const message = triggerOutputSender.buildMessage(conversationId, config, {
      triggerName: task.name,
      aiResponse: "",
      timestamp: formatAutomationTime(Date.now()),
    });
    const targets = outputTargets(task.outputChatIds, task.outputUserIds);
    if (targets.length === 0) {
      log.warn(`No chat/user IDs configured for ${task.name}, skipping push`);
      return;
    }
    const results = await Promise.all(
      targets.map((target) =>
        triggerOutputSender.send({ ...config, outputChatId: target.id }, message, undefined, target.type).catch((error: unknown) => ({
          success: false,
          error: messageOf(error),
        })),
      ),
    );
    const succeeded = results.filter((r) => r.success).length;
    if (succeeded === targets.length) {
      log.info(`Result pushed to ${targets.length} target(s): ${task.name}`);
      return;
    }
    log.warn(`IM push: ${succeeded}/${targets.length} succeeded for ${task.name}`);
    const t = getMessages().schedule;
    addToast({ type: "error", title: formatMessage(t.taskCompleted, { name: task.name }), message: t.outputPushFailed });
  }
}

export const schedulerEngine = new SchedulerEngine();
