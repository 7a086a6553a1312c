// Fitting a conversation into a model's input budget: a character-based
// token estimate calibrated by what servers report, usage levels, ageing of
// long tool results, pruning of old screenshots and hard truncation as the
// last resort. Every function here leaves its input as it was.

import { createLogger } from "../../base/logger";
import type { ChatMessage, ContentBlock, ToolCallContext, ToolCallRecord, ToolResultBlock } from "../../conversations/records";
import type { ToolDefinition } from "../tools/types";

const log = createLogger("contextManager");

const CJK_DIVISOR = 1.5;
const OTHER_DIVISOR = 4;
const CALIBRATION_WEIGHT = 0.3;
export const IMAGE_TOKENS = 1600;
const MESSAGE_OVERHEAD = 4;
const TOOL_OVERHEAD = 10;
const LEVEL_THRESHOLDS = [0.85, 0.75, 0.6] as const;
const KEPT_TAIL_GROUPS = 4;
const FIRST_GROUP_MAX_AGE_MS = 604_800_000;
const CONDENSED_CHARS = 200;
const AGEING_LIMIT = 6000;
const AGEING_HEAD = 1500;
const AGEING_TAIL = 500;

/** Tools whose results are short-lived facts the model must keep whole. */
const AGEING_EXEMPT: ReadonlySet<string> = new Set([
  "report_plan",
  "recall",
  "get_system_info",
  "clipboard_read",
  "system_notify",
  "update_memory",
  "todo_write",
  "computer",
]);

// ---------------------------------------------------------------------------
// Estimate and calibration

const DEFAULT_KEY = "_default";
const factors = new Map<string, number>();
let calibrationKey = DEFAULT_KEY;

/** The key later estimates and calibrations use: the model of the run that started last. */
export function setCalibrationKey(modelId: string): void {
  calibrationKey = modelId || DEFAULT_KEY;
}

function currentFactor(): number {
  return factors.get(calibrationKey) ?? 1;
}

/** The calibration factor in force (views and tests). */
export function getCalibrationFactor(key: string = calibrationKey): number {
  return factors.get(key) ?? 1;
}

/** Moves the current key's factor towards what the server counted. */
export function calibrate(estimated: number, actual: number): void {
  if (!(estimated > 0) || !(actual > 0)) return;
  factors.set(calibrationKey, CALIBRATION_WEIGHT * (actual / estimated) + (1 - CALIBRATION_WEIGHT) * currentFactor());
}

/** Forgets every factor and the key (tests). */
export function resetCalibration(): void {
  factors.clear();
  calibrationKey = DEFAULT_KEY;
}

function isCjk(code: number): boolean {
  return (
    (code >= 0x4e00 && code <= 0x9fff) ||
    (code >= 0x3400 && code <= 0x4dbf) ||
    (code >= 0x3000 && code <= 0x303f) ||
    (code >= 0xff00 && code <= 0xffef)
  );
}

export function estimateTokens(text: string | null | undefined): number {
  if (!text) return 0;
  let cjk = 0;
  for (let i = 0; i < text.length; i++) if (isCjk(text.charCodeAt(i))) cjk++;
  const other = text.length - cjk;
  return Math.ceil((cjk / CJK_DIVISOR + other / OTHER_DIVISOR) * currentFactor());
}

/** A message's text: the text itself, or its text blocks joined by line feeds. */
export function contentText(content: ChatMessage["content"]): string {
  if (typeof content === "string") return content;
  return content
    .filter((block): block is Extract<ContentBlock, { type: "text" }> => block.type === "text")
    .map((block) => block.text)
    .join("\n");
}

function callTokens(call: { name: string; input: Record<string, unknown>; result?: string }): number {
  return estimateTokens(call.name) + estimateTokens(JSON.stringify(call.input ?? {})) + estimateTokens(call.result);
}

export function estimateMessagesTokens(messages: readonly ChatMessage[]): number {
  let total = 0;
  for (const message of messages) {
    total += estimateTokens(contentText(message.content));
    if (Array.isArray(message.content)) {
      for (const block of message.content) if (block.type === "image") total += IMAGE_TOKENS;
    }
    total += estimateTokens(message.thinking);
    for (const call of message.toolCalls ?? []) total += callTokens(call);
    for (const context of message.toolCallsForContext ?? []) total += callTokens(context);
    total += MESSAGE_OVERHEAD;
  }
  return total;
}

export function estimateToolSchemaTokens(tools: readonly Pick<ToolDefinition, "name" | "description" | "inputSchema">[]): number {
  let total = 0;
  for (const tool of tools) {
    total += estimateTokens(tool.name) + estimateTokens(tool.description) + estimateTokens(JSON.stringify(tool.inputSchema));
    total += TOOL_OVERHEAD;
  }
  return total;
}

// ---------------------------------------------------------------------------
// Groups and levels

/** Splits the history at each user message (system notes included); what precedes the first is a group of its own. */
export function groupByUserTurn(messages: readonly ChatMessage[]): ChatMessage[][] {
  const groups: ChatMessage[][] = [];
  let current: ChatMessage[] = [];
  for (const message of messages) {
    if (message.role === "user" && current.length > 0) {
      groups.push(current);
      current = [];
    }
    current.push(message);
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

export function usageLevel(estimated: number, inputBudget: number): number {
  if (inputBudget <= 0) return 0;
  const ratio = estimated / inputBudget;
  const at = LEVEL_THRESHOLDS.findIndex((threshold) => ratio >= threshold);
  return at < 0 ? 0 : LEVEL_THRESHOLDS.length - at;
}

export function computeUsagePercent(estimated: number, inputBudget: number): number {
  if (inputBudget <= 0) return 0;
  return Math.round((estimated / inputBudget) * 100);
}

// ---------------------------------------------------------------------------
// Screenshots and long results

const textBlocks = (blocks: readonly ToolResultBlock[] | undefined): ToolResultBlock[] =>
  (blocks ?? []).filter((block) => block.type === "text");

/** Keeps the images of the last few screenshot results (fewer as the context fills) and notes the removal in the others. */
export function pruneScreenshots(messages: readonly ChatMessage[], percent: number): ChatMessage[] {
  const kept = percent < 40 ? 4 : percent < 60 ? 3 : 2;
  const found: { message: number; call: number }[] = [];
  messages.forEach((message, m) => {
    if (message.role !== "assistant") return;
    message.toolCalls?.forEach((call, c) => {
      if (call.resultContent?.some((block) => block.type === "image")) found.push({ message: m, call: c });
    });
  });
  if (found.length <= kept) return [...messages];

  const out = [...messages];
  for (const { message: m, call: c } of found.slice(0, found.length - kept)) {
    const message = out[m];
    const toolCalls = [...(message.toolCalls ?? [])];
    const call = toolCalls[c];
    const images = call.resultContent?.filter((block) => block.type === "image").length ?? 0;
    toolCalls[c] = {
      ...call,
      resultContent: [...textBlocks(call.resultContent), { type: "text", text: `[${images} screenshot(s) removed from history to save context]` }],
    };
    const next: ChatMessage = { ...message, toolCalls };
    if (message.toolCallsForContext && c < message.toolCallsForContext.length) {
      const contexts = [...message.toolCallsForContext];
      contexts[c] = {
        ...contexts[c],
        resultContent: [...textBlocks(contexts[c].resultContent), { type: "text", text: "[screenshot removed from history]" }],
      };
      next.toolCallsForContext = contexts;
    }
    out[m] = next;
  }
  return out;
}

function agedResult(result: string): string {
  return (
    `${result.slice(0, AGEING_HEAD)}\n\n` +
    `[... ${result.length - AGEING_HEAD - AGEING_TAIL} characters truncated for context management. Call the tool again if you need the full content ...]` +
    `\n\n${result.slice(result.length - AGEING_TAIL)}`
  );
}

/**
 * Shortens long tool results of older assistant messages in what is sent;
 * the last `pairsKept` exchanges stay whole.
 */
export function ageToolResults(messages: readonly ChatMessage[], pairsKept = 2): ChatMessage[] {
  const untouched = Math.min(2 * pairsKept, messages.length);
  return messages.map((message, index) => {
    if (index >= messages.length - untouched || message.role !== "assistant") return message;
    const list: readonly (ToolCallContext | ToolCallRecord)[] = message.toolCallsForContext ?? message.toolCalls ?? [];
    const isLong = (entry: ToolCallContext | ToolCallRecord) =>
      typeof entry.result === "string" && entry.result.length > AGEING_LIMIT && !AGEING_EXEMPT.has(entry.name);
    if (!list.some(isLong)) return message;
    // An entry without a result keeps that absence: it tells the model the call was interrupted.
    const contexts = list.map((entry) => (isLong(entry) ? { ...entry, result: agedResult(entry.result!) } : { ...entry })) as ToolCallContext[];
    return { ...message, toolCallsForContext: contexts };
  });
}

// ---------------------------------------------------------------------------
// Hard truncation

type CallEntry = { name: string; result?: string };

const callListOf = (message: ChatMessage): readonly CallEntry[] => message.toolCallsForContext ?? message.toolCalls ?? [];
const bracketedNames = (calls: readonly CallEntry[]) => calls.map((call) => `[${call.name}]`).join(", ");

function withoutCalls(message: ChatMessage): ChatMessage {
  const { toolCalls: _calls, toolCallsForContext: _contexts, ...rest } = message;
  return rest;
}

function condense(message: ChatMessage): ChatMessage {
  const text = contentText(message.content);
  const short = text.length > CONDENSED_CHARS ? `${text.slice(0, CONDENSED_CHARS)}...` : text;
  const calls = callListOf(message);
  const { thinking: _thinking, ...rest } = withoutCalls(message);
  return { ...rest, content: calls.length > 0 ? `${bracketedNames(calls)}\n${short}` : short };
}

/** Assistant messages whose calls all lost their results say so in their text instead. */
function markLostResults(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.map((message) => {
    if (message.role !== "assistant") return message;
    const calls = callListOf(message);
    if (calls.length === 0 || calls.some((call) => call.result !== undefined)) return message;
    const text = contentText(message.content);
    const names = bracketedNames(calls);
    const content = text === "" ? `${names} [tool results lost during context compression]` : `${names}\n${text.slice(0, CONDENSED_CHARS)}`;
    return { ...withoutCalls(message), content };
  });
}

/** Only the last assistant message with thinking keeps it. */
function thinThinking(messages: readonly ChatMessage[]): ChatMessage[] {
  let last = -1;
  messages.forEach((message, index) => {
    if (message.role === "assistant" && message.thinking !== undefined) last = index;
  });
  return messages.map((message, index) => {
    if (message.role !== "assistant" || message.thinking === undefined || index === last) return message;
    const { thinking: _thinking, ...rest } = message;
    return rest;
  });
}

/** Cuts the history down to the input budget W − O, keeping the start and the latest turns. */
export function hardTruncate(
  messages: readonly ChatMessage[],
  systemText: string,
  contextWindow: number,
  outputBudget: number,
  toolSchemaTokens = 0,
  now = Date.now(),
): ChatMessage[] {
  const maxInput = contextWindow - outputBudget;
  const systemTokens = estimateTokens(systemText);
  const messageTokens = estimateMessagesTokens(messages);
  const totalTokens = systemTokens + messageTokens + toolSchemaTokens;
  if (totalTokens <= maxInput) return [...messages];
  log.info("Hard truncation needed", {
    systemTokens,
    messageTokens,
    toolSchemaTokens,
    totalTokens,
    maxInputTokens: maxInput,
    usagePercent: computeUsagePercent(totalTokens, maxInput),
  });

  const groups = groupByUserTurn(messages);
  if (groups.length <= 1) return [...messages];
  const firstKept = now - groups[0][0].timestamp < FIRST_GROUP_MAX_AGE_MS;
  const head = firstKept ? groups[0] : [];
  const tail = groups.slice(-KEPT_TAIL_GROUPS).flat();
  const middle = groups.slice(firstKept ? 1 : 0, Math.max(groups.length - KEPT_TAIL_GROUPS, 0)).flat();
  if (middle.length === 0) return [...messages];

  const fits = (candidate: readonly ChatMessage[]) =>
    systemTokens + toolSchemaTokens + estimateMessagesTokens(candidate) <= maxInput;

  const condensedMiddle = middle.flatMap((message) =>
    message.role === "user" ? [message] : message.role === "assistant" ? [condense(message)] : [],
  );
  const candidateA = markLostResults([...head, ...condensedMiddle, ...tail]);
  if (fits(candidateA)) return thinThinking(candidateA);

  const candidateB = markLostResults([...head, ...tail]);
  if (fits(candidateB)) return thinThinking(candidateB);

  const lastTwo = groups.slice(-2).flat();
  const firstUser = firstKept ? messages.find((message) => message.role === "user") : undefined;
  return thinThinking(markLostResults(firstUser && !lastTwo.includes(firstUser) ? [firstUser, ...lastTwo] : lastTwo));
}
