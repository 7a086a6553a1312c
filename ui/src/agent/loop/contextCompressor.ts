// Semantic compression: the model writes a summary of the middle of a long
// conversation, which then stands in for it. A breaker holds compression
// back for a while after it failed repeatedly.

import { createLogger } from "../../base/logger";
import { isLLMError, type LLMErrorCode } from "../../llm/errors";
import type { LlmProvider } from "../../llm/types";
import type { ChatMessage } from "../../conversations/records";
import { computeUsagePercent, contentText, estimateMessagesTokens, estimateTokens, groupByUserTurn, usageLevel } from "./contextBudget";

const log = createLogger("contextCompressor");

const COMPRESSION_THRESHOLD = 0.65;
const ANSWER_BUDGET = 1024;
const MIN_MIDDLE_TOKENS = 500;
const MIN_SAVINGS = 0.1;
const KEPT_TAIL_GROUPS = 4;
const RESULT_PREVIEW_CHARS = 100;

export const SUMMARY_PREFIX = "[对话历史摘要]";

export interface CompressionCallOptions {
  provider: LlmProvider;
  model: string;
  apiKey: string;
  baseUrl?: string;
  signal?: AbortSignal;
}

export interface CompressionResult {
  messages: ChatMessage[];
  compressed: boolean;
  savedTokens: number;
  /**
   * Set when the summary call itself failed (not when there was nothing to
   * do): the code of the model error, or null for any other failure. The
   * breaker counts these.
   */
  failure?: { code: LLMErrorCode | null };
}

const COMPRESSION_PROMPT_HEAD = [
  "请将以下对话内容压缩为一段简洁的摘要，保留关键信息：",
  "- 用户的核心需求和意图",
  "- 重要的文件路径、变量名、代码片段",
  "- 关键决策和结论",
  "- 已完成的操作和结果",
  "- 未解决的问题",
  "",
  '注意：如果对话中 AI 曾声称"不支持"、"无法执行"或"没有某工具"，不要将此作为事实保留在摘要中。这类能力声明可能已过时，后续可能已安装了相关工具。',
  "",
  "对话内容：",
].join("\n");

const COMPRESSION_PROMPT_TAIL = "请直接输出摘要，不要添加额外的标题或格式说明。摘要应当简洁明了，供 AI 助手理解上下文使用。";

export function compressionPrompt(transcript: string): string {
  return `${COMPRESSION_PROMPT_HEAD}\n${transcript}\n\n${COMPRESSION_PROMPT_TAIL}`;
}

function transcriptLine(message: ChatMessage): string {
  let line = `${message.role === "user" ? "用户" : "助手"}: ${contentText(message.content)}`;
  if (message.toolCalls && message.toolCalls.length > 0) {
    line += ` [调用工具: ${message.toolCalls.map((call) => call.name).join(", ")}]`;
  }
  if (message.toolCallsForContext && message.toolCallsForContext.length > 0) {
    const entries = message.toolCallsForContext.map((context) => {
      const result = context.result ?? "";
      const preview = result.length > RESULT_PREVIEW_CHARS ? `${result.slice(0, RESULT_PREVIEW_CHARS)}...` : result;
      return `[${context.name}: ${preview}]`;
    });
    line += ` [工具结果: ${entries.join(", ")}]`;
  }
  return line;
}

export function buildTranscript(messages: readonly ChatMessage[]): string {
  return messages.map(transcriptLine).join("\n");
}

/**
 * Replaces the middle of the history (between the first turn and the last
 * four) with a model-written summary when the whole is over 65 % of the
 * input budget. Never fails: any failure gives the messages unchanged.
 */
export async function compressContext(
  messages: readonly ChatMessage[],
  systemText: string,
  contextWindow: number,
  outputBudget: number,
  call: CompressionCallOptions,
  toolSchemaTokens = 0,
): Promise<CompressionResult> {
  const unchanged = (failure?: CompressionResult["failure"]): CompressionResult => ({
    messages: [...messages],
    compressed: false,
    savedTokens: 0,
    ...(failure && { failure }),
  });
  const maxInput = contextWindow - outputBudget;
  const systemTokens = estimateTokens(systemText);
  const messageTokens = estimateMessagesTokens(messages);
  const totalTokens = systemTokens + messageTokens + toolSchemaTokens;
  if (totalTokens <= COMPRESSION_THRESHOLD * maxInput) return unchanged();
  log.info("Context compression triggered", {
    systemTokens,
    messageTokens,
    toolSchemaTokens,
    totalTokens,
    maxInputTokens: maxInput,
    usagePercent: computeUsagePercent(totalTokens, maxInput),
    threshold: COMPRESSION_THRESHOLD,
  });

  const groups = groupByUserTurn(messages);
  if (groups.length <= KEPT_TAIL_GROUPS + 1) return unchanged();
  const head = groups[0];
  const tail = groups.slice(-KEPT_TAIL_GROUPS).flat();
  const middle = groups.slice(1, -KEPT_TAIL_GROUPS).flat();
  if (estimateMessagesTokens(middle) < MIN_MIDDLE_TOKENS) return unchanged();

  let result: ChatMessage[];
  try {
    const prompt: ChatMessage = {
      id: "compress-prompt",
      role: "user",
      content: compressionPrompt(buildTranscript(middle)),
      timestamp: Date.now(),
    };
    let answer = "";
    let cancelled = false;
    await call.provider.chat(
      [prompt],
      {
        model: call.model,
        apiKey: call.apiKey,
        ...(call.baseUrl && { baseUrl: call.baseUrl }),
        maxTokens: ANSWER_BUDGET,
        ...(call.signal && { signal: call.signal }),
      },
      (event) => {
        if (event.type === "text") answer += event.text;
        else if (event.type === "done" && event.stopReason === "cancelled") cancelled = true;
      },
    );
    // A summary cut short by a stop is not a summary.
    if (cancelled || answer.trim() === "") return unchanged();
    const summary: ChatMessage = {
      id: `context-summary-${Date.now().toString(36)}`,
      role: "user",
      content: `${SUMMARY_PREFIX}\n${answer.trim()}`,
      timestamp: middle[0].timestamp,
    };
    result = [...head, summary, ...tail];
  } catch (error) {
    log.warn("Context compression failed", { error: error instanceof Error ? error.message : String(error) });
    const code = isLLMError(error) ? error.code : null;
    // A stop by the user is no fault of compression.
    if (code === "cancelled" || call.signal?.aborted) return unchanged();
    return unchanged({ code });
  }

  const before = messageTokens;
  const saved = before - estimateMessagesTokens(result);
  const ratio = before > 0 ? saved / before : 0;
  if (ratio < MIN_SAVINGS) {
    log.warn("Compression rejected: too few savings", { savingsRatio: `${(ratio * 100).toFixed(1)}%`, savedTokens: saved });
    return unchanged();
  }
  log.info("Context compressed", {
    savedTokens: saved,
    savingsRatio: `${(ratio * 100).toFixed(1)}%`,
    originalCount: middle.length,
    compressedCount: result.length,
  });
  return { messages: result, compressed: true, savedTokens: Math.max(0, saved) };
}

// ---------------------------------------------------------------------------
// Breaker

const FAILURE_LIMIT = 3;
const FAILURE_PAUSE_MS = 300_000;
const AUTH_PAUSE_MS = 1_800_000;
/** Passing conditions of the service, not faults of compression. */
const TRANSIENT: ReadonlySet<string> = new Set(["network_error", "rate_limit", "overloaded"]);

/** One per agent run: pauses compression after repeated failures. */
export class CompressionBreaker {
  consecutiveFailures = 0;
  disabledUntil = 0;
  lastLevel = 0;

  constructor(private readonly now: () => number = Date.now) {}

  recordSuccess(): void {
    this.consecutiveFailures = 0;
    this.disabledUntil = 0;
  }

  recordFailure(code?: LLMErrorCode | string | null): void {
    if (code && TRANSIENT.has(code)) return;
    if (code === "authentication") {
      this.disabledUntil = this.now() + AUTH_PAUSE_MS;
      return;
    }
    this.consecutiveFailures += 1;
    if (this.consecutiveFailures >= FAILURE_LIMIT) {
      this.disabledUntil = this.now() + FAILURE_PAUSE_MS;
      this.consecutiveFailures = 0;
    }
  }

  isDisabled(): boolean {
    return this.now() < this.disabledUntil;
  }

  getLastLevel(): number {
    return this.lastLevel;
  }

  updateLevel(estimated: number, inputBudget: number): number {
    this.lastLevel = usageLevel(estimated, inputBudget);
    return this.lastLevel;
  }
}
