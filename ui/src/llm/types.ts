// The contract between the agent engine and the model protocols: what a
// caller hands a provider, and the events a provider reports back.

import type { BuiltinWebSearch } from "../settings";
import type { Base64Source, DocumentBlock, ImageBlock, TextBlock } from "../conversations/records";

export type { Base64Source, BuiltinWebSearch, DocumentBlock, ImageBlock, TextBlock };

// ---------------------------------------------------------------------------
// What the providers read from the conversation records. These are the
// fields of the stored chat messages that the history conversion uses; the
// full records carry more, and are accepted wherever these are.

/** A block of a message's content; other block types are dropped by the conversion. */
export type HistoryContentBlock = TextBlock | ImageBlock | DocumentBlock | { type: string };

/** One tool call of an assistant message, as displayed or as shown to the model again. */
export interface HistoryToolCall {
  name: string;
  input: Record<string, unknown>;
  result?: string;
  resultContent?: ReadonlyArray<TextBlock | ImageBlock>;
  isError?: boolean;
}

export interface HistoryMessage {
  id: string;
  role: string;
  content: string | readonly HistoryContentBlock[];
  timestamp: number;
  isSystem?: boolean;
  toolCalls?: readonly HistoryToolCall[];
  toolCallsForContext?: readonly HistoryToolCall[];
  thinking?: string;
  /**
   * The server's signature of the turn's thinking. Anthropic servers only take
   * thinking back with it; without it the thinking is not sent.
   */
  thinkingSignature?: string;
}

/** The parts of a tool definition that a model is shown. */
export interface ProviderTool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface SystemPromptSection {
  name: string;
  text: string;
  cacheable: boolean;
}

// ---------------------------------------------------------------------------
// Provider options and events.

export type ToolChoice = { type: "auto" } | { type: "any" } | { type: "tool"; name: string };

export interface ProviderChatOptions {
  model: string;
  apiKey: string;
  maxTokens: number;
  baseUrl?: string;
  systemPrompt?: string;
  systemPromptSections?: readonly SystemPromptSection[];
  tools?: readonly ProviderTool[];
  toolChoice?: ToolChoice;
  temperature?: number;
  topP?: number;
  stopSequences?: readonly string[];
  metadata?: { userId?: string } & Record<string, unknown>;
  enableThinking?: boolean;
  thinkingBudget?: number;
  reasoningEffort?: string;
  signal?: AbortSignal;
  supportsVision?: boolean;
  builtinWebSearch?: BuiltinWebSearch;
  onMaxTokensLimitDiscovered?: (limit: number) => void;
}

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  cacheCreationInputTokens?: number;
  cacheReadInputTokens?: number;
}

export type StopReason = "end_turn" | "tool_use" | "max_tokens" | "cancelled" | (string & {});

export type ProviderStreamEvent =
  | { type: "text"; text: string }
  /** `signature` comes with the last piece of an Anthropic thinking block, when the server signed it. */
  | { type: "thinking"; thinking: string; signature?: string }
  | { type: "tool_use"; id: string; name: string; input: Record<string, unknown> }
  | { type: "usage"; usage: TokenUsage }
  | { type: "done"; stopReason: StopReason; usage?: TokenUsage };

export interface LlmProvider {
  /**
   * Streams one answer for `messages`. Events arrive synchronously in
   * protocol order; a completed call ends with exactly one "done". Failures
   * reject with an `LLMError`.
   */
  chat(
    messages: readonly HistoryMessage[],
    options: ProviderChatOptions,
    onEvent: (event: ProviderStreamEvent) => void,
  ): Promise<void>;
}

// ---------------------------------------------------------------------------
// Neutral turns: the history without any protocol's shape.

export type NeutralContentBlock =
  | { type: "text"; text: string }
  | { type: "image"; mediaType: string; data: string }
  | { type: "document"; mediaType: string; data: string };

export interface ImagePayload {
  mediaType: string;
  data: string;
}

export interface NeutralToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  result: string;
  resultImages: ImagePayload[];
  isError: boolean;
}

export type NeutralTurn =
  | { kind: "user"; content: NeutralContentBlock[] }
  | {
      kind: "assistant";
      text: string;
      thinking?: string;
      thinkingSignature?: string;
      toolCalls: NeutralToolCall[];
    };
