// The context procedure of one turn of the agent loop: the warning level,
// the cached or new summary from the third turn on, ageing, the usage
// percent, screenshot pruning and hard truncation; and the recovery when a
// server still refuses the prompt as too long.

import { createLogger } from "../../base/logger";
import { useChatStore } from "../../conversations/chatStore";
import type { SystemPromptSection } from "../../llm/types";
import { joinPromptSections, mergePromptSections } from "../prompt/systemPrompt";
import type { ChatMessage, ContextCache } from "../../conversations/records";
import {
  ageToolResults,
  computeUsagePercent,
  estimateMessagesTokens,
  estimateTokens,
  groupByUserTurn,
  hardTruncate,
  pruneScreenshots,
} from "./contextBudget";
import { compressContext, type CompressionBreaker, type CompressionCallOptions } from "./contextCompressor";

const log = createLogger("agentLoop");

const COMPRESS_FROM_TURN = 3;
const KEPT_TAIL_GROUPS = 4;

export const COMPRESSION_HINT_SECTION: SystemPromptSection = {
  name: "compression-hint",
  text: "\n[本轮对话历史经过压缩，较早的细节已摘要化。如果用户提到你不确定的早期细节，坦诚告知并请用户确认，不要编造。]",
  cacheable: false,
};

export interface TurnContextInput {
  conversationId: string;
  /** The conversation's messages without the turn's own assistant message. */
  history: readonly ChatMessage[];
  /** The static and per-turn sections, in order. */
  sections: readonly SystemPromptSection[];
  toolSchemaTokens: number;
  contextWindow: number;
  outputBudget: number;
  turnCount: number;
  breaker: CompressionBreaker;
  call: CompressionCallOptions;
}

export interface TurnContext {
  /** The list sent to the model. */
  messages: ChatMessage[];
  systemPrompt: string;
  systemPromptSections: SystemPromptSection[];
  usagePercent: number;
  level: number;
  usedSummary: boolean;
}

function messageCount(groups: readonly ChatMessage[][]): number {
  return groups.reduce((sum, group) => sum + group.length, 0);
}

export async function prepareTurnContext(input: TurnContextInput): Promise<TurnContext> {
  const { conversationId, history, toolSchemaTokens: schema, contextWindow: w, outputBudget: o, breaker } = input;
  const chat = useChatStore.getState();
  const maxInput = w - o;
  const baseText = joinPromptSections(mergePromptSections(input.sections));

  const level = breaker.updateLevel(estimateTokens(baseText) + estimateMessagesTokens(history) + schema, maxInput);
  chat.setContextWarningLevel(conversationId, level);

  let working: ChatMessage[] = [...history];
  let usedSummary = false;
  if (input.turnCount >= COMPRESS_FROM_TURN) {
    const groups = groupByUserTurn(history);
    const cache = chat.conversations[conversationId]?.contextCache;
    if (cache && cache.messageCountAtCompression <= history.length) {
      working = [...(groups[0] ?? []), cache.summaryMessage, ...history.slice(cache.summarizedRange[1])];
      usedSummary = true;
    } else if (!breaker.isDisabled()) {
      const result = await compressContext(history, baseText, w, o, input.call, schema);
      if (result.compressed) {
        working = result.messages;
        usedSummary = true;
        breaker.recordSuccess();
        const summaryMessage = working[groups[0].length];
        const newCache: ContextCache = {
          summaryMessage,
          summarizedRange: [groups[0].length, history.length - messageCount(groups.slice(-KEPT_TAIL_GROUPS))],
          messageCountAtCompression: history.length,
        };
        chat.setContextCache(conversationId, newCache);
      } else if (result.failure) {
        breaker.recordFailure(result.failure.code);
      }
    }
  }

  working = ageToolResults(working);
  const sections = usedSummary ? [...input.sections, COMPRESSION_HINT_SECTION] : [...input.sections];
  const systemPromptSections = mergePromptSections(sections);
  const systemPrompt = joinPromptSections(systemPromptSections);
  const usagePercent = computeUsagePercent(estimateTokens(systemPrompt) + estimateMessagesTokens(working) + schema, maxInput);
  const messages = hardTruncate(pruneScreenshots(working, usagePercent), systemPrompt, w, o, schema);
  return { messages, systemPrompt, systemPromptSections, usagePercent, level, usedSummary };
}

export interface RecoveryInput {
  history: readonly ChatMessage[];
  systemPrompt: string;
  toolSchemaTokens: number;
  contextWindow: number;
  outputBudget: number;
  breaker: CompressionBreaker;
  call: CompressionCallOptions;
}

/** A shorter list after the server refused the prompt: a summary when one can be made, else the first and last turns. */
export async function recoverContext(input: RecoveryInput): Promise<ChatMessage[]> {
  const { history, systemPrompt, toolSchemaTokens: schema, contextWindow: w, outputBudget: o, breaker } = input;
  if (!breaker.isDisabled()) {
    const result = await compressContext(history, systemPrompt, w, o, input.call, schema);
    if (result.compressed) {
      breaker.recordSuccess();
      log.info("Context recovered via semantic compression");
      return hardTruncate(result.messages, systemPrompt, w, o, schema);
    }
    if (result.failure) breaker.recordFailure(result.failure.code);
  }
  log.info("Attempting hard truncation recovery");
  const groups = groupByUserTurn(history);
  const lastTwo = groups.slice(-2).flat();
  return groups.length > 3 ? [...groups[0], ...lastTwo] : lastTwo;
}
