// Runs one model turn's batch of tool calls: schedules them, passes each
// through the lifecycle hooks and the active skill's input constraints,
// carries it out through `executeTool`, and records every result in the
// conversation, the offloaded results, the output snapshots and the
// execution's steps, strictly in the order the model gave the calls.

import { invoke } from "../../platform";
import { createLogger } from "../../base/logger";
import { isErrorResult } from "../../base/commandText";
import { processToolResult } from "../../conversations/sessionOutputs";
import { snapshotToolOutputs } from "../../conversations/outputSnapshots";
import { useChatStore } from "../../conversations/chatStore";
import { useExecutionStore, type ExecutionEventRouter } from "../execution";
import type { ToolCallRecord, ToolResultBlock } from "../../conversations/records";
import {
  registerLoopContext,
  unregisterLoopContext,
  type CommandConfirmCallback,
  type FilePermissionCallback,
} from "./approvals";
import { executeTool, toolRegistry } from "./registry";
import { toolLinks } from "./toolLinks";
import { isCallConcurrencySafe, resultToText, type ToolContext, type ToolInput } from "./types";

const log = createLogger("toolExecutor");

export interface BatchToolCall {
  id: string;
  name: string;
  input: ToolInput;
}

export interface ToolBatchRequest {
  /** The turn's calls in the order the model gave them. */
  collectedToolCalls: BatchToolCall[];
  /** Tool call id -> execution step id. */
  toolCallToStepId: ReadonlyMap<string, string>;
  conversationId: string;
  assistantMsgId: string;
  loopId: string;
  abortController: AbortController;
  eventRouter?: ExecutionEventRouter;
  executionId?: string;
  /** Tests of the input per tool name, from the active skill's allowed tools. */
  inputValidators?: ReadonlyMap<string, (input: unknown) => boolean>;
  /** When given, a call of any other tool is refused (a model may name a tool it was not offered). */
  allowedTools?: readonly string[];
  confirmCb?: CommandConfirmCallback;
  filePermCb?: FilePermissionCallback;
  toolContext?: ToolContext;
  /** Whether the turn ended for tool use. */
  continueLoop: boolean;
  contextUsagePercent?: number;
}

export interface ToolBatchResult {
  /** An MCP server was installed and the loop goes on: the offered tools changed. */
  mcpChanged: boolean;
}

interface CallOutcome {
  id: string;
  result: string;
  resultContent?: ToolResultBlock[];
  error: boolean;
  /** The user declined the call when asked (or the run was stopped before it began): it never ran. */
  cancelled?: boolean;
  /** Seconds. */
  duration: number;
}

type Strategy = "computer-sequential" | "command-sequential" | "parallel";

const HIDING_ACTIONS: ReadonlySet<string> = new Set(["click", "move", "scroll", "drag", "type", "key"]);
const OWN_APP_NAMES: ReadonlySet<string> = new Set(["塔沃AI", "塔沃AI Dev", "Tarvolen AI", "Tarvolen AI Dev"]);

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

function isComputer(call: BatchToolCall): boolean {
  return call.name === "computer";
}

function actionOf(call: BatchToolCall): string {
  return typeof call.input.action === "string" ? call.input.action : "";
}

/** The overlay's text for a computer action. */
export function computerActionLabel(input: ToolInput): string {
  const action = typeof input.action === "string" ? input.action : "";
  switch (action) {
    case "screenshot":
      return "截屏";
    case "click":
      return `点击 (${input.x}, ${input.y})`;
    case "move":
      return `移动鼠标 (${input.x}, ${input.y})`;
    case "scroll":
      return `滚动 ${input.direction}`;
    case "drag":
      return `拖拽 (${input.startX},${input.startY}) → (${input.endX},${input.endY})`;
    case "type":
      return `输入: ${String(input.text ?? "").slice(0, 30)}`;
    case "key": {
      const modifiers = Array.isArray(input.modifiers) ? input.modifiers.map(String) : [];
      return `按键: ${modifiers.length > 0 ? `${modifiers.join("+")}+` : ""}${input.key}`;
    }
    case "wait":
      return `等待 ${input.duration ?? 1000}ms`;
    default:
      return action;
  }
}

/** Whether the chat hides a computer call's images: `show_user` decides, else every action but a screenshot. */
function hidesScreenshot(call: BatchToolCall): boolean | undefined {
  if (!isComputer(call)) return undefined;
  if (typeof call.input.show_user === "boolean") return !call.input.show_user;
  return actionOf(call) !== "screenshot";
}

function chooseStrategy(calls: readonly BatchToolCall[]): Strategy {
  if (calls.some(isComputer)) return "computer-sequential";
  if (calls.length > 0 && calls.every((call) => call.name === "run_command")) return "command-sequential";
  return "parallel";
}

/** Ends the wait as soon as the run is cancelled, even while the tool still works. */
function untilCancelled<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      const reason: unknown = signal.reason;
      reject(reason instanceof Error ? reason : new Error("Aborted"));
    };
    if (signal.aborted) return onAbort();
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (reason: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(reason);
      },
    );
  });
}

async function quietly(what: () => Promise<unknown>): Promise<void> {
  try {
    await what();
  } catch {
    // Each step of hiding the window may fail on its own; the batch goes on.
  }
}

/** Hides the main window and gives the front application back its focus before the first computer action. */
async function prepareComputerBatch(calls: readonly BatchToolCall[], conversationId: string, loopId: string): Promise<void> {
  const links = toolLinks();
  // The user answers while the window is still in front; without a yes the
  // calls only report that computer use is off, so nothing is hidden.
  if (!(await links.confirmComputerUse(conversationId, loopId))) return;
  const hides = calls.some((call) => isComputer(call) && HIDING_ACTIONS.has(actionOf(call)));
  if (hides && !links.isSessionWindowHidden()) {
    await quietly(() => invoke("show_screen_border"));
    let frontApp: string | null = null;
    await quietly(async () => {
      const info = await invoke<{ app_name?: string } | null>("get_active_window");
      const name = info?.app_name;
      if (name && !OWN_APP_NAMES.has(name)) frontApp = name;
    });
    await quietly(() => invoke("window_hide"));
    await sleep(200);
    links.setSessionWindowHidden(true);
    if (frontApp !== null) {
      const appName: string = frontApp;
      await quietly(() => invoke("activate_app", { appName }));
      await sleep(100);
    }
  }
  links.setComputerUseActive(true, conversationId);
  links.setWindowHiddenByBatch(true);
}

export async function runToolBatch(request: ToolBatchRequest): Promise<ToolBatchResult> {
  const { collectedToolCalls: calls, conversationId, assistantMsgId, loopId } = request;
  const signal = request.abortController.signal;
  const links = toolLinks();
  const chat = useChatStore.getState();

  const startTime = Date.now();
  useChatStore.setState((state) => {
    const message = state.conversations[conversationId]?.messages.find((m) => m.id === assistantMsgId);
    if (!message) return;
    message.toolCalls = calls.map(
      (call): ToolCallRecord => ({ id: call.id, name: call.name, input: call.input, isExecuting: true, startTime }),
    );
  });
  chat.finishStreaming(conversationId, assistantMsgId);
  chat.setAgentStatus("tool-calling", `${calls.length} tools`);

  registerLoopContext(loopId, {
    commandConfirmCallback: request.confirmCb,
    filePermissionCallback: request.filePermCb,
    signal,
    eventRouter: request.eventRouter,
    loopId,
    conversationId,
    toolCallToStepId: request.toolCallToStepId,
  });

  let done = 0;
  const inputsUsed = new Map<string, ToolInput>();

  /** Marks the call's step while a dialog asks the user about it. */
  const markAwaiting = (stepId: string | undefined, waiting: boolean) => {
    if (stepId === undefined) return;
    const store = useExecutionStore.getState();
    const executionId = request.executionId ?? store.getExecutionByLoopId(loopId)?.id;
    if (executionId) store.setStepAwaitingApproval(executionId, stepId, waiting);
  };

  /** The batch's question to the user, for one call: its step shows the wait, and a "no" is remembered. */
  function askingFor<Q>(stepId: string | undefined, ask: ((question: Q) => Promise<boolean>) | undefined, onDecline: () => void) {
    if (!ask) return undefined;
    return async (question: Q): Promise<boolean> => {
      markAwaiting(stepId, true);
      try {
        const approved = await ask(question);
        if (!approved) onDecline();
        return approved;
      } finally {
        markAwaiting(stepId, false);
      }
    };
  }

  async function runOne(call: BatchToolCall): Promise<CallOutcome> {
    if (signal.aborted) return { id: call.id, result: "[已取消]", error: false, duration: 0, cancelled: true };
    if (request.allowedTools && !request.allowedTools.includes(call.name)) {
      return { id: call.id, result: `Error: 工具 ${call.name} 不在本次任务允许使用的工具列表中`, error: true, duration: 0 };
    }
    const started = Date.now();
    const stepId = request.toolCallToStepId.get(call.id);
    let declined = false;
    const decline = () => {
      declined = true;
    };
    const seconds = () => (Date.now() - started) / 1000;
    let input = call.input;
    let text: string;
    let resultContent: ToolResultBlock[] | undefined;
    let error = false;
    try {
      const pre = await links.runPreToolCallHooks({
        type: "preToolCall",
        timestamp: Date.now(),
        conversationId,
        toolName: call.name,
        toolInput: call.input,
      });
      if (pre.blocked) {
        return pre.blockReason
          ? { id: call.id, result: pre.blockReason, error: true, duration: seconds() }
          : { id: call.id, result: "[被 hook 拦截]", error: false, duration: seconds() };
      }
      input = pre.modifiedInput ?? call.input;
      inputsUsed.set(call.id, input);
      const validator = request.inputValidators?.get(call.name);
      if (validator && !validator(input)) {
        return {
          id: call.id,
          result: `此操作被技能的 allowed-tools 限制拦截：工具 ${call.name} 的输入不符合约束条件`,
          error: true,
          duration: seconds(),
        };
      }
      const result = await untilCancelled(
        executeTool(
          call.name,
          input,
          askingFor(stepId, request.confirmCb, decline),
          askingFor(stepId, request.filePermCb, decline),
          request.toolContext,
          request.contextUsagePercent,
        ),
        signal,
      );
      text = resultToText(result);
      if (Array.isArray(result)) resultContent = result;
    } catch (reason) {
      text = `Error: ${errorMessage(reason)}`;
      error = true;
    }
    // The user's stop cut the call off: it ends as stopped, not as a failure of the tool.
    const stopped = error && signal.aborted;
    // A tool that answers with an error text failed as much as one that threw.
    const failed = error || isErrorResult(text);
    // A failing hook or log line must not cost the call its outcome.
    await finishCall(call, input, text, failed, started).catch(() => undefined);
    // A stop while the dialog waited answers it "no" too; that call ends as interrupted, not declined.
    const outcome: CallOutcome = { id: call.id, result: text, ...(resultContent && { resultContent }), error: failed, duration: seconds() };
    if ((declined && !error) || stopped) {
      outcome.cancelled = true;
      outcome.error = false;
    }
    return outcome;
  }

  async function finishCall(call: BatchToolCall, input: ToolInput, result: string, error: boolean, started: number): Promise<void> {
    done += 1;
    if (calls.length > 1) useChatStore.getState().setAgentStatus("tool-calling", `${done}/${calls.length}: ${call.name}`);
    const durationMs = Date.now() - started;
    await links.runPostToolCallHooks({
      type: "postToolCall",
      timestamp: Date.now(),
      conversationId,
      toolName: call.name,
      toolInput: input,
      result,
      error,
      durationMs,
    });
    log.info("Tool executed", { toolName: call.name, durationMs, error });
  }

  const strategy = chooseStrategy(calls);
  log.info("Tool batch started", { toolCount: calls.length, strategy });
  const outcomes: (CallOutcome | undefined)[] = new Array(calls.length).fill(undefined);

  try {
    if (strategy === "computer-sequential") {
      await prepareComputerBatch(calls, conversationId, loopId);
      try {
        for (let i = 0; i < calls.length && !signal.aborted; i++) {
          const call = calls[i];
          links.setDeferAutoScreenshot(isComputer(call) && calls.slice(i + 1).some(isComputer));
          if (isComputer(call)) {
            links.setCurrentAction(computerActionLabel(call.input));
            links.incrementComputerUseStep(actionOf(call));
          }
          outcomes[i] = await runOne(call);
        }
      } finally {
        links.setDeferAutoScreenshot(false);
        links.setWindowHiddenByBatch(false);
      }
    } else {
      links.pauseComputerUseStatus();
      if (strategy === "command-sequential") {
        for (let i = 0; i < calls.length && !signal.aborted; i++) outcomes[i] = await runOne(calls[i]);
      } else {
        // Calls that may run side by side start at once; the others run one
        // after another in the model's order, so two edits of one file in
        // one batch cannot lose either edit.
        let unsafeChain: Promise<unknown> = Promise.resolve();
        await Promise.all(
          calls.map(async (call, i) => {
            if (isCallConcurrencySafe(toolRegistry.get(call.name), call.input)) {
              outcomes[i] = await runOne(call);
              return;
            }
            const turn = unsafeChain.then(() => runOne(call));
            unsafeChain = turn;
            outcomes[i] = await turn;
          }),
        );
      }
    }

    for (let i = 0; i < calls.length; i++) {
      const outcome = outcomes[i];
      if (outcome) await recordOutcome(request, calls, i, outcome, inputsUsed.get(calls[i].id) ?? calls[i].input);
    }
  } finally {
    unregisterLoopContext(loopId);
  }

  const mcpChanged =
    request.continueLoop && calls.some((call) => call.name === "manage_mcp_server" && call.input.action === "install");
  return { mcpChanged };
}

function workspaceOf(request: ToolBatchRequest): string | null {
  const conversation = useChatStore.getState().conversations[request.conversationId];
  return conversation?.workspacePath ?? request.toolContext?.workspacePath ?? null;
}

async function recordOutcome(
  request: ToolBatchRequest,
  calls: readonly BatchToolCall[],
  index: number,
  outcome: CallOutcome,
  input: ToolInput,
): Promise<void> {
  const call = calls[index];
  const { conversationId } = request;

  let stored = outcome.result;
  try {
    const processed = await processToolResult(conversationId, call.id, outcome.result);
    stored = processed.stored;
    if (processed.offloaded) log.info("Tool result offloaded to disk", { toolName: call.name, originalSize: outcome.result.length });
  } catch {
    // The store failed: the conversation keeps the full text.
  }

  if (!outcome.error && !outcome.cancelled) {
    const snapshot = { id: call.id, name: call.name, input, result: outcome.result };
    void snapshotToolOutputs(conversationId, snapshot, workspaceOf(request)).catch((reason: unknown) =>
      log.warn("snapshot tool output failed", { toolName: call.name, error: errorMessage(reason) }),
    );
  }

  useChatStore
    .getState()
    .updateToolCall(
      conversationId,
      request.assistantMsgId,
      call.id,
      stored,
      outcome.resultContent,
      outcome.error,
      hidesScreenshot(call),
      outcome.cancelled,
    );

  const stepId = request.toolCallToStepId.get(call.id);
  if (stepId === undefined) return;
  if (outcome.cancelled) {
    request.eventRouter?.route({ type: "step-cancelled", loopId: request.loopId, stepId, result: outcome.result });
  } else if (outcome.error) {
    request.eventRouter?.route({ type: "step-error", loopId: request.loopId, stepId, error: outcome.result });
  } else {
    request.eventRouter?.route({
      type: "step-end",
      loopId: request.loopId,
      stepId,
      result: outcome.result,
      ...(outcome.resultContent && { resultContent: outcome.resultContent }),
    });
  }
  advancePlan(request, calls, index, stepId, outcome.error);
}

/** The planned step carried out by this call is finished; the next pending one goes to the next call with a step. */
function advancePlan(request: ToolBatchRequest, calls: readonly BatchToolCall[], index: number, stepId: string, failed: boolean): void {
  const store = useExecutionStore.getState();
  const execution = request.executionId
    ? store.executions[request.executionId]
    : store.getExecutionByLoopId(request.loopId);
  if (!execution) return;
  const linked = execution.plannedSteps.find((planned) => planned.linkedStepId === stepId);
  if (!linked) return;
  store.updatePlannedStepStatus(execution.id, linked.index, failed ? "error" : "completed");
  const pending = useExecutionStore.getState().executions[execution.id]?.plannedSteps.find((p) => p.status === "pending");
  if (!pending) return;
  for (const next of calls.slice(index + 1)) {
    const nextStep = request.toolCallToStepId.get(next.id);
    if (nextStep !== undefined) {
      store.linkPlannedStep(execution.id, pending.index, nextStep);
      return;
    }
  }
}
