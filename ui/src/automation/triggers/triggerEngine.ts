// Runs triggers when their events come: HTTP calls to the trigger server,
// changes in a watched folder, a fixed interval, a message in a channel.
// For each event it decides whether and when the trigger runs (quiet hours,
// the filter, de-duplication, one run per trigger and five in all), runs the
// agent in a new conversation within the trigger's capability, and pushes
// the result where the trigger says.

import { errorText, fs, invoke, listen, type UnlistenFn } from "../../platform";
import { basename } from "../../base/pathUtils";
import { createLogger } from "../../base/logger";
import { addToast } from "../../base/toastStore";
import { formatMessage, getMessages } from "../../settings";
import { runAgentLoop } from "../../agent/loop/agentLoop";
import { notifyTriggerCompleted, notifyTriggerError } from "../../notices";
import { getRegisteredPluginManifests, useIMChannelStore, type IMInboundMessage } from "../../channels";
import { formatAutomationTime, formatTitleTime, jsonSummary, UNKNOWN_ERROR } from "../format";
import { createRunConversation, lastAssistantText, withSkill } from "../runConversation";
import { triggerOutputSender, type TriggerOutputContext } from "./output";
import { buildTriggerPolicy, rememberIMTriggerReply } from "./policy";
import { eventFingerprint, fileNameMatches, isQuietTime, matchFilter, passesScope } from "./rules";
import { revealOutput } from "./triggerSecrets";
import { loadTriggerSecrets, useTriggerStore } from "./triggerStore";
import type { FileEventKind, Trigger, TriggerEvent } from "./types";

const log = createLogger("Trigger");

export const TRIGGER_SERVER_PORT = 18080;

/** The address outside programs post to; the default port while the server does not run. */
export function triggerEndpointFor(port: number | null, triggerId: string): string {
  return `http://localhost:${port ?? TRIGGER_SERVER_PORT}/trigger/${triggerId}`;
}
export const MAX_CONCURRENT_TRIGGERS = 5;
export const MAX_RETRIES = 3;
export const RETRY_STEP_MS = 5_000;
export const DEDUP_MAX_ENTRIES = 10_000;
export const DEDUP_SWEEP_MS = 300_000;
export const DEDUP_MAX_AGE_MS = 3_600_000;
export const FILE_SETTLE_MS = 2_000;
export const MIN_CRON_INTERVAL_MS = 10_000;
export const IM_REPLY_MAX = 800;
export const IM_TRIGGER_NOTE = "\n\n（注意：这是自动触发器任务，请直接给出完整结果，不要反问用户或等待确认。）";
export const TRIGGER_CANCELLED_TEXT = "Trigger was cancelled";

export interface HandleOptions {
  /** A test run from the triggers page: no pause, quiet-hour, filter or de-duplication check. */
  skipChecks?: boolean;
  _retryCount?: number;
}

const store = () => useTriggerStore.getState();
const messageOf = (error: unknown) => (error instanceof Error ? error.message : errorText(error));
const first100 = (text: string) => text.slice(0, 100);

const WATCH_KINDS: Record<string, FileEventKind> = { create: "create", modify: "modify", remove: "delete" };

/** An HTTP event's data: the body's "data" member when it has one that is not null, else the body. */
export function httpEventData(payload: unknown): unknown {
  if (payload === null || payload === undefined) return {};
  if (typeof payload === "object" && !Array.isArray(payload)) {
    const data = (payload as Record<string, unknown>).data;
    if (data !== undefined && data !== null) return data;
  }
  return payload;
}

export class TriggerEngine {
  private readonly running = new Set<string>();
  private readonly dedup = new Map<string, number>();
  private serverPort: number | null = null;
  private readonly watchers = new Map<string, () => void>();
  private readonly timers = new Map<string, ReturnType<typeof setInterval>>();
  private readonly channelMap = new Map<string, Set<string>>();
  private readonly retries = new Set<ReturnType<typeof setTimeout>>();
  private unlistenHttp: UnlistenFn | null = null;
  private unsubscribeStore: (() => void) | null = null;
  private sweepTimer: ReturnType<typeof setInterval> | null = null;
  /** Raised by every start and stop: a start that a stop overtook gives up. */
  private generation = 0;

  async start(): Promise<void> {
    const mine = ++this.generation;
    log.info("Engine starting...");
    await loadTriggerSecrets().catch((error: unknown) => log.warn("Reading the push settings failed:", messageOf(error)));
    if (mine !== this.generation) return;

    const heartbeat = getRegisteredPluginManifests().some((m) => m.capabilities.connectionType === "heartbeat");
    const bindAddr = heartbeat ? "0.0.0.0" : "127.0.0.1";
    let port: number | null = null;
    try {
      port = await invoke<number>("start_trigger_server", { port: TRIGGER_SERVER_PORT, bindAddr });
      log.info(`HTTP server started on port ${port}`);
    } catch (error) {
      log.warn("HTTP server start:", errorText(error));
      try {
        const running = await invoke<number | null>("get_trigger_server_port");
        if (typeof running === "number") port = running;
      } catch {
        // no server then: file, timer and IM triggers still work
      }
    }
    if (mine !== this.generation) return;
    this.serverPort = port;

    const unlisten = await listen<{ triggerId?: unknown; payload?: unknown }>("trigger-http-event", (event) => {
      const { triggerId, payload } = event.payload ?? {};
      if (typeof triggerId !== "string") return;
      void this.handleEvent(triggerId, { data: httpEventData(payload) });
    });
    if (mine !== this.generation) {
      unlisten();
      return;
    }
    this.unlistenHttp = unlisten;

    for (const trigger of store().getActiveTriggers()) this.startSource(trigger);
    this.unsubscribeStore = useTriggerStore.subscribe((state, previous) => {
      if (state.triggers !== previous.triggers) this.followStore(state.triggers, previous.triggers);
    });
    this.sweepTimer = setInterval(() => this.sweepDedup(), DEDUP_SWEEP_MS);
    log.info("Engine started");
  }

  stop(): void {
    this.generation += 1;
    this.unlistenHttp?.();
    this.unlistenHttp = null;
    if (this.sweepTimer) clearInterval(this.sweepTimer);
    this.sweepTimer = null;
    for (const id of [...this.watchers.keys(), ...this.timers.keys()]) this.stopSource(id);
    for (const channelId of [...this.channelMap.keys()]) for (const id of [...(this.channelMap.get(channelId) ?? [])]) this.stopSource(id);
    for (const timer of this.retries) clearTimeout(timer);
    this.retries.clear();
    this.unsubscribeStore?.();
    this.unsubscribeStore = null;
    this.running.clear();
    this.dedup.clear();
    this.channelMap.clear();
    this.serverPort = null;
    log.info("Engine stopped");
  }

  getServerPort(): number | null {
    return this.serverPort;
  }

  isTriggerRunning(triggerId: string): boolean {
    return this.running.has(triggerId);
  }

  // -- sources ---------------------------------------------------------------

  private followStore(now: Record<string, Trigger>, before: Record<string, Trigger>): void {
    for (const id of Object.keys(before)) if (!now[id]) this.stopSource(id);
    for (const [id, trigger] of Object.entries(now)) {
      const old = before[id];
      if (!old) {
        if (trigger.status === "active") this.startSource(trigger);
      } else if (old.status !== trigger.status) {
        if (trigger.status === "active") this.startSource(trigger);
        else this.stopSource(id);
      } else if (old.source !== trigger.source) {
        this.stopSource(id);
        if (trigger.status === "active") this.startSource(trigger);
      }
    }
  }

  private startSource(trigger: Trigger): void {
    const { source, id, name } = trigger;
    switch (source.type) {
      case "http":
        return;
      case "file":
        if (!this.watchers.has(id)) void this.startWatcher(trigger, source.path, source.events, source.pattern);
        return;
      case "cron": {
        if (this.timers.has(id)) return;
        const ms = source.intervalSeconds * 1000;
        if (!(ms >= MIN_CRON_INTERVAL_MS)) {
          log.warn(`Cron interval too short (${source.intervalSeconds}s), min 10s`);
          return;
        }
        let count = 0;
        this.timers.set(
          id,
          setInterval(() => {
            count += 1;
            void this.handleEvent(id, { data: { event: "cron", run: count, timestamp: Date.now() } });
          }, ms),
        );
        log.info(`Cron timer started: ${name} every ${source.intervalSeconds}s`);
        return;
      }
      case "im": {
        const set = this.channelMap.get(source.channelId) ?? new Set<string>();
        set.add(id);
        this.channelMap.set(source.channelId, set);
        const channel = useIMChannelStore.getState().channels[source.channelId];
        log.info(`IM listener registered: ${name} → channel "${channel?.name ?? source.channelId}"`);
        return;
      }
    }
  }

  private async startWatcher(trigger: Trigger, path: string, events: FileEventKind[], pattern: string | undefined): Promise<void> {
    const { id, name } = trigger;
    // Held in place while the watch is set up, so a second start does nothing and a stop is not lost.
    let cancelled = false;
    this.watchers.set(id, () => void (cancelled = true));
    try {
      const stop = await fs.watch(
        path,
        (change) => {
          const kind = WATCH_KINDS[change.type];
          if (!kind || !events.includes(kind)) return;
          const paths = pattern ? change.paths.filter((p) => fileNameMatches(pattern, basename(p))) : change.paths;
          if (paths.length === 0) return;
          void this.handleEvent(id, { data: { event: kind, paths, watchPath: path } });
        },
        { recursive: true, delayMs: FILE_SETTLE_MS },
      );
      if (cancelled) {
        stop();
        return;
      }
      this.watchers.set(id, stop);
      log.info(`File watcher started: ${name} → ${path}`);
    } catch (error) {
      if (this.watchers.get(id) && !cancelled) this.watchers.delete(id);
      const text = messageOf(error);
      log.error(`Failed to start file watcher for ${name}:`, text);
      addToast({ type: "error", title: formatMessage(getMessages().trigger.triggerError, { name }), message: text });
    }
  }

  private stopSource(id: string): void {
    const watcher = this.watchers.get(id);
    if (watcher) {
      watcher();
      this.watchers.delete(id);
      log.info(`Stopped file watcher: ${id}`);
    }
    const timer = this.timers.get(id);
    if (timer) {
      clearInterval(timer);
      this.timers.delete(id);
      log.info(`Stopped cron timer: ${id}`);
    }
    for (const [channelId, set] of this.channelMap) {
      if (!set.delete(id)) continue;
      log.info(`IM listener unregistered: ${id} from channel ${channelId}`);
      if (set.size === 0) this.channelMap.delete(channelId);
    }
  }

  // -- instant messages --------------------------------------------------------

  /** Runs the IM triggers the message fits; answers how many took it. */
  tryMatchIMTriggers(message: IMInboundMessage): number {
    const channels = useIMChannelStore.getState().channels;
    let count = 0;
    for (const [channelId, ids] of this.channelMap) {
      // A message names its platform, not its channel: the channel decides only the platform.
      if (channels[channelId]?.platform !== message.platform) continue;
      for (const id of ids) {
        const trigger = store().triggers[id];
        if (!trigger || trigger.status !== "active" || trigger.source.type !== "im") continue;
        const source = trigger.source;
        if (source.chatId && source.chatId !== message.chatId) continue;
        if (!passesScope(source.listenScope, message)) continue;
        const event: TriggerEvent = {
          data: {
            platform: message.platform,
            sender: message.senderName,
            senderId: message.senderId,
            text: message.text,
            chatId: message.chatId,
            chatName: message.chatName,
            isDirect: message.isDirect,
            isMention: message.isMention,
          },
          _replyContext: message.replyContext,
        };
        if (!matchFilter(trigger.filter, trigger.source, event.data)) continue;
        void this.handleEvent(id, event);
        count += 1;
      }
    }
    return count;
  }

  // -- events ------------------------------------------------------------------

  /** Decides what becomes of one event; resolves when its run has ended, or at once when it is dropped or put off. */
  async handleEvent(triggerId: string, event: TriggerEvent, options: HandleOptions = {}): Promise<void> {
    const trigger = store().triggers[triggerId];
    if (!trigger) {
      log.warn(`Unknown trigger ID: ${triggerId}`);
      return;
    }
    const { name } = trigger;
    if (!options.skipChecks && trigger.status === "paused") {
      log.info(`Trigger ${name} is paused, skipping`);
      return;
    }
    const summary = jsonSummary(event.data);
    const retries = options._retryCount ?? 0;
    if (!options.skipChecks) {
      if (isQuietTime(trigger.quietHours)) {
        log.info(`Quiet hours active for ${name}, skipping`);
        return;
      }
      if (!matchFilter(trigger.filter, trigger.source, event.data)) {
        log.info(`Filter not matched for ${name}`);
        store().addSkippedRun(triggerId, "filtered", summary);
        return;
      }
      // A retry is the same event that already passed: it must not count as its own repeat.
      if (retries === 0 && this.isDebounced(trigger, event.data)) {
        log.info(`Debounced for ${name}`);
        store().addSkippedRun(triggerId, "debounced", summary);
        return;
      }
    }
    if (this.running.has(triggerId)) {
      this.retryLater(triggerId, event, options, `Already running: ${name}`, `Max retries reached for ${name}, dropping event`);
      return;
    }
    if (this.running.size >= MAX_CONCURRENT_TRIGGERS) {
      this.retryLater(triggerId, event, options, `Concurrency limit (${MAX_CONCURRENT_TRIGGERS})`, `Concurrency limit reached, dropping event for ${name}`);
      return;
    }
    this.running.add(triggerId);
    try {
      await this.executeAction(trigger, event, summary);
    } finally {
      this.running.delete(triggerId);
    }
  }

  private retryLater(triggerId: string, event: TriggerEvent, options: HandleOptions, why: string, dropped: string): void {
    const retries = options._retryCount ?? 0;
    if (retries >= MAX_RETRIES) {
      log.warn(dropped);
      return;
    }
    const delay = RETRY_STEP_MS * (retries + 1);
    log.info(`${why}, retry ${retries + 1}/${MAX_RETRIES} in ${delay / 1000}s`);
    const timer = setTimeout(() => {
      this.retries.delete(timer);
      void this.handleEvent(triggerId, event, { ...options, _retryCount: retries + 1 });
    }, delay);
    this.retries.add(timer);
  }

  private isDebounced(trigger: Trigger, data: unknown): boolean {
    if (!trigger.debounce?.enabled) return false;
    const key = `${trigger.id}:${eventFingerprint(data)}`;
    const now = Date.now();
    const seen = this.dedup.get(key);
    if (seen !== undefined && now - seen < trigger.debounce.windowSeconds * 1000) return true;
    if (this.dedup.size >= DEDUP_MAX_ENTRIES && !this.dedup.has(key)) {
      let oldestKey: string | undefined;
      let oldest = Infinity;
      for (const [k, at] of this.dedup) {
        if (at < oldest) {
          oldest = at;
          oldestKey = k;
        }
      }
      if (oldestKey !== undefined) this.dedup.delete(oldestKey);
    }
    this.dedup.set(key, now);
    return false;
  }

  private sweepDedup(): void {
    const limit = Date.now() - DEDUP_MAX_AGE_MS;
    for (const [key, at] of this.dedup) if (at < limit) this.dedup.delete(key);
  }

  // -- running -----------------------------------------------------------------

  private async executeAction(trigger: Trigger, event: TriggerEvent, summary: string): Promise<void> {
    const { id, name, action, source } = trigger;
    const t = getMessages().trigger;
    let runId: string | null = null;
    try {
      log.info(`Executing: ${name} (${id})`);
      const workspace = action.workspacePath || (source.type === "file" ? source.path : undefined);
      const conversationId = createRunConversation(`[Trigger] ${name} - ${formatTitleTime(Date.now())}`, {
        workspacePath: workspace ?? null,
        triggerId: id,
        ...(trigger.projectId !== undefined && { projectId: trigger.projectId }),
      });
      const startedAt = Date.now();
      runId = store().startRun(id, conversationId, summary);

      let prompt = action.prompt.split("$EVENT_DATA").join(JSON.stringify(event.data ?? null, null, 2));
      if (source.type === "im") prompt += IM_TRIGGER_NOTE;
      prompt = withSkill(prompt, action.skillName);

      const policy = buildTriggerPolicy({ ...action, ...(workspace && { workspacePath: workspace }) });
      const result = await runAgentLoop(conversationId, prompt, {
        commandConfirmCallback: policy.commandConfirmCallback,
        filePermissionCallback: policy.filePermissionCallback,
        blockedTools: policy.blockedTools,
        ...(policy.allowedTools && { allowedTools: policy.allowedTools }),
      });
      if (result.reason !== "completed") {
        const message = result.error || (result.reason === "aborted" ? TRIGGER_CANCELLED_TEXT : UNKNOWN_ERROR);
        store().errorRun(id, runId, message);
        log.error(`${result.reason}: ${name}`, message);
        return;
      }
      store().completeRun(id, runId);

      const data = event.data as Record<string, unknown> | null;
      const chatId = source.type === "im" && data && typeof data.chatId === "string" ? data.chatId : "";
      if (chatId) {
        const reply = lastAssistantText(conversationId);
        if (reply) rememberIMTriggerReply(chatId, name, reply.length > IM_REPLY_MAX ? `${reply.slice(0, IM_REPLY_MAX)}...` : reply);
      }

      const current = store().triggers[id] ?? trigger;
      if (current.output?.enabled) await this.pushOutput(current, runId, startedAt, conversationId, event);

      void notifyTriggerCompleted(name);
      addToast({ type: "success", title: formatMessage(t.triggerCompleted, { name }) });
      log.info(`Completed: ${name}`);
    } catch (error) {
      const message = messageOf(error);
      if (runId !== null) store().errorRun(id, runId, message);
      void notifyTriggerError(name);
      addToast({ type: "error", title: formatMessage(t.triggerError, { name }), message: first100(message) });
      log.error(`Error: ${message}`);
    }
  }

  private async pushOutput(trigger: Trigger, runId: string, startedAt: number, conversationId: string, event: TriggerEvent): Promise<void> {
    const { id, name } = trigger;
    const t = getMessages().trigger;
    store().updateRunOutput(id, runId, "pending");
    const seconds = Math.round((Date.now() - startedAt) / 1000);
    const data = event.data;
    const content = data && typeof data === "object" ? (data as Record<string, unknown>).content : undefined;
    const context: TriggerOutputContext = {
      triggerName: name,
      eventSummary: typeof content === "string" ? content : jsonSummary(data),
      aiResponse: "",
      runTime: seconds > 0 ? `${seconds}s` : "",
      timestamp: formatAutomationTime(Date.now()),
      eventData: jsonSummary(data, Infinity),
    };
    const output = await revealOutput(id, trigger.output!);
    const message = triggerOutputSender.buildMessage(conversationId, output, context);
    const result = await triggerOutputSender.send(output, message, event._replyContext);
    if (result.success) {
      store().updateRunOutput(id, runId, "sent", result.error);
      log.info(`Output pushed: ${name}`);
      addToast({ type: "success", title: formatMessage(t.outputPushSent, { name }) });
      return;
    }
    const error = result.error ?? UNKNOWN_ERROR;
    store().updateRunOutput(id, runId, "failed", error);
    log.warn(`Output push failed for ${name}: ${error}`);
    addToast({ type: "error", title: formatMessage(t.outputPushFailed, { name }), message: first100(error) });
    void notifyTriggerError(name);
  }
}

export const triggerEngine = new TriggerEngine();
