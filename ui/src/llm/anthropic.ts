// The provider for servers that speak the Anthropic Messages API. The
// vendor's client library does the request, its own retries and the reading
// of the event stream; this file builds the request, turns the stream events
// into provider events, guards the stream with a watchdog and maps failures.

import type { MessageCreateParamsStreaming } from "@anthropic-ai/sdk/resources/messages";
import { getBackendFetch, type FetchLike } from "../base/backendFetch";
import { classifyHttpError, LLMError } from "./errors";
import { toNeutralTurns } from "./history";
import type {
  HistoryMessage,
  LlmProvider,
  NeutralTurn,
  ProviderChatOptions,
  ProviderStreamEvent,
  TokenUsage,
} from "./types";

export const ANTHROPIC_IDLE_TIMEOUT_MS = 90_000;
const DEFAULT_MAX_TOKENS = 4096;
const DEFAULT_THINKING_BUDGET = 10_000;
const CACHE_MARK = { type: "ephemeral" } as const;

type Json = Record<string, unknown>;

export interface AnthropicProviderConfig {
  /** Limit for the first response and for silence inside the stream. */
  idleTimeoutMs?: number;
  /** The fetch the client sends through; the interface's fetch by default. */
  fetch?: FetchLike;
}

const idleError = (ms: number) =>
  new LLMError(`连接空闲超时：${Math.ceil(ms / 1000)} 秒未收到任何数据`, "network_error", { retryable: true });

function userContent(turn: Extract<NeutralTurn, { kind: "user" }>): Json[] {
  return turn.content.map((block) => {
    if (block.type === "text") return { type: "text", text: block.text };
    return { type: block.type, source: { type: "base64", media_type: block.mediaType, data: block.data } };
  });
}

/** The history as Messages API messages. */
export function toAnthropicMessages(messages: readonly HistoryMessage[]): Json[] {
  const out: Json[] = [];
  for (const turn of toNeutralTurns(messages)) {
    if (turn.kind === "user") {
      out.push({ role: "user", content: userContent(turn) });
      continue;
    }
    if (turn.toolCalls.length === 0) {
      out.push({ role: "assistant", content: turn.text });
      continue;
    }
    const content: Json[] = [];
    // Servers take thinking back only with the signature they gave it.
    if (turn.thinking && turn.thinkingSignature) {
      content.push({ type: "thinking", thinking: turn.thinking, signature: turn.thinkingSignature });
    }
    if (turn.text) content.push({ type: "text", text: turn.text });
    for (const call of turn.toolCalls) content.push({ type: "tool_use", id: call.id, name: call.name, input: call.input });
    out.push({ role: "assistant", content });
    out.push({
      role: "user",
      content: turn.toolCalls.map((call) => ({
        type: "tool_result",
        tool_use_id: call.id,
        content:
          call.resultImages.length === 0
            ? call.result
            : [
                { type: "text", text: call.result },
                ...call.resultImages.map((image) => ({
                  type: "image",
                  source: { type: "base64", media_type: image.mediaType, data: image.data },
                })),
              ],
        ...(call.isError && { is_error: true }),
      })),
    });
  }
  return out;
}

function systemBlocks(options: ProviderChatOptions): Json[] | undefined {
  const sections = options.systemPromptSections;
  if (sections && sections.length > 0) {
    // One mark, on the last cacheable section: everything up to it is the stable prefix.
    let marked = -1;
    sections.forEach((section, index) => {
      if (section.cacheable) marked = index;
    });
    return sections.map((section, index) => ({
      type: "text",
      text: section.text,
      ...(index === marked && { cache_control: CACHE_MARK }),
    }));
  }
  if (options.systemPrompt) return [{ type: "text", text: options.systemPrompt, cache_control: CACHE_MARK }];
  return undefined;
}

/** The streaming Messages request for a call. */
export function buildAnthropicRequest(messages: readonly HistoryMessage[], options: ProviderChatOptions): Json {
  const tools: Json[] = (options.tools ?? []).map((tool) => ({
    name: tool.name,
    description: tool.description,
    input_schema: tool.inputSchema,
  }));
  const hasOrdinaryTools = tools.length > 0;
  if (hasOrdinaryTools) tools[tools.length - 1] = { ...tools[tools.length - 1], cache_control: CACHE_MARK };
  if (options.builtinWebSearch?.type === "tool") tools.push(options.builtinWebSearch.toolSpec);

  const body: Json = {
    model: options.model,
    max_tokens: options.maxTokens ?? DEFAULT_MAX_TOKENS,
    messages: toAnthropicMessages(messages),
    stream: true,
  };
  const system = systemBlocks(options);
  if (system) body.system = system;
  if (tools.length > 0) body.tools = tools;
  if (hasOrdinaryTools && options.toolChoice) {
    const choice = options.toolChoice;
    body.tool_choice = choice.type === "tool" ? { type: "tool", name: choice.name } : { type: choice.type };
  }
  if (options.enableThinking) {
    body.thinking = { type: "enabled", budget_tokens: options.thinkingBudget ?? DEFAULT_THINKING_BUDGET };
    body.temperature = 1;
  } else if (options.temperature !== undefined) {
    body.temperature = options.temperature;
  }
  if (options.topP !== undefined) body.top_p = options.topP;
  if (options.stopSequences && options.stopSequences.length > 0) body.stop_sequences = [...options.stopSequences];
  if (options.metadata?.userId) body.metadata = { user_id: options.metadata.userId };
  return body;
}

const num = (value: unknown): number | undefined => (typeof value === "number" ? value : undefined);

function parseToolInput(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch {
    // fall through
  }
  return { _parse_error: `Failed to parse tool input: ${text.slice(0, 200)}` };
}

export class AnthropicProvider implements LlmProvider {
  private readonly idleTimeoutMs: number;
  private readonly fetchOverride?: FetchLike;

  constructor(config: AnthropicProviderConfig = {}) {
    this.idleTimeoutMs = config.idleTimeoutMs ?? ANTHROPIC_IDLE_TIMEOUT_MS;
    this.fetchOverride = config.fetch;
  }

  async chat(
    messages: readonly HistoryMessage[],
    options: ProviderChatOptions,
    onEvent: (event: ProviderStreamEvent) => void,
  ): Promise<void> {
    const callerSignal = options.signal;
    const controller = new AbortController();
    const onCallerAbort = () => controller.abort();
    if (callerSignal?.aborted) controller.abort();
    else callerSignal?.addEventListener("abort", onCallerAbort, { once: true });

    let idle = false;
    // Armed again for every event of the stream, thousands a second: arming only notes the
    // time, and the one timer that runs waits out whatever is left when it fires.
    const idleMs = this.idleTimeoutMs;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastActivity = 0;
    const check = () => {
      const left = lastActivity + idleMs - Date.now();
      if (left > 0) {
        timer = setTimeout(check, left);
        return;
      }
      timer = undefined;
      idle = true;
      controller.abort();
    };
    const armWatchdog = () => {
      lastActivity = Date.now();
      timer ??= setTimeout(check, idleMs);
    };
    const stopWatchdog = () => {
      clearTimeout(timer);
      timer = undefined;
    };
    const cancelled = () => onEvent({ type: "done", stopReason: "cancelled" });

    // The library reports an error answer with its own wording; the server's
    // text is kept here so the classifier reads what the server said.
    let errorAnswer: { status: number; text: Promise<string> } | undefined;

    // The client library is large; it is loaded on the first call, not with the page.
    let sdk: typeof import("@anthropic-ai/sdk") | undefined;
    try {
      sdk = await import("@anthropic-ai/sdk");
      const baseFetch = this.fetchOverride ?? (await getBackendFetch());
      const fetch: FetchLike = async (resource, init) => {
        const response = await baseFetch(resource, init);
        if (!response.ok) {
          errorAnswer = { status: response.status, text: response.clone().text().catch(() => "") };
        }
        return response;
      };
      const client = new sdk.Anthropic({
        apiKey: options.apiKey,
        fetch,
        dangerouslyAllowBrowser: true,
        ...(options.baseUrl ? { baseURL: options.baseUrl } : {}),
      });

      armWatchdog(); // first response
      const stream = await client.messages.create(
        buildAnthropicRequest(messages, options) as unknown as MessageCreateParamsStreaming,
        { signal: controller.signal },
      );
      armWatchdog(); // silence inside the stream

      let tool: { id: string; name: string; json: string } | undefined;
      let thinking: { text: string; signature: string } | undefined;
      for await (const raw of stream) {
        armWatchdog();
        if (callerSignal?.aborted) {
          stopWatchdog();
          cancelled();
          return;
        }
        const event = raw as unknown as Json;
        switch (event.type) {
          case "message_start": {
            const usage = (event.message as Json | undefined)?.usage as Json | undefined;
            if (usage) {
              const counts: TokenUsage = {
                inputTokens: num(usage.input_tokens) ?? 0,
                outputTokens: num(usage.output_tokens) ?? 0,
              };
              const created = num(usage.cache_creation_input_tokens);
              const read = num(usage.cache_read_input_tokens);
              if (created !== undefined) counts.cacheCreationInputTokens = created;
              if (read !== undefined) counts.cacheReadInputTokens = read;
              onEvent({ type: "usage", usage: counts });
            }
            break;
          }
          case "content_block_start": {
            const block = (event.content_block ?? {}) as Json;
            if (block.type === "tool_use") tool = { id: String(block.id ?? ""), name: String(block.name ?? ""), json: "" };
            else if (block.type === "thinking") thinking = { text: "", signature: "" };
            break;
          }
          case "content_block_delta": {
            const delta = (event.delta ?? {}) as Json;
            if (delta.type === "text_delta" && typeof delta.text === "string") onEvent({ type: "text", text: delta.text });
            else if (delta.type === "input_json_delta" && tool) tool.json += String(delta.partial_json ?? "");
            else if (delta.type === "thinking_delta" && thinking) thinking.text += String(delta.thinking ?? "");
            else if (delta.type === "signature_delta" && thinking) thinking.signature += String(delta.signature ?? "");
            break;
          }
          case "content_block_stop": {
            if (tool) {
              onEvent({ type: "tool_use", id: tool.id, name: tool.name, input: parseToolInput(tool.json) });
              tool = undefined;
            }
            if (thinking) {
              if (thinking.text) {
                onEvent({
                  type: "thinking",
                  thinking: thinking.text,
                  ...(thinking.signature && { signature: thinking.signature }),
                });
              }
              thinking = undefined;
            }
            break;
          }
          case "message_delta": {
            const delta = (event.delta ?? {}) as Json;
            if (delta.stop_reason === undefined || delta.stop_reason === null) break;
            stopWatchdog();
            const usage = event.usage as Json | undefined;
            onEvent({
              type: "done",
              stopReason: typeof delta.stop_reason === "string" && delta.stop_reason ? delta.stop_reason : "end_turn",
              ...(usage && {
                usage: { inputTokens: num(usage.input_tokens) ?? 0, outputTokens: num(usage.output_tokens) ?? 0 },
              }),
            });
            return;
          }
          default:
            break;
        }
      }
      stopWatchdog();
      if (idle) throw idleError(this.idleTimeoutMs);
      if (callerSignal?.aborted) cancelled();
      else onEvent({ type: "done", stopReason: "end_turn" });
    } catch (error) {
      stopWatchdog();
      if (idle) throw idleError(this.idleTimeoutMs);
      if (callerSignal?.aborted) {
        cancelled();
        return;
      }
      if (error instanceof LLMError) throw error;
      if (sdk && error instanceof sdk.APIError) {
        const answer = errorAnswer as { status: number; text: Promise<string> } | undefined;
        if (answer && answer.status === error.status) {
          throw classifyHttpError(error.status, await answer.text);
        }
        // An "error" event inside the stream: the library hands over the event's JSON.
        const body = error.error !== undefined && error.error !== null ? JSON.stringify(error.error) : error.message;
        throw classifyHttpError(error.status, body);
      }
      if (error instanceof TypeError && error.message.includes("fetch")) {
        throw new LLMError(error.message, "network_error", { retryable: true, retryAfterMs: 2000 });
      }
      throw error;
    } finally {
      stopWatchdog();
      callerSignal?.removeEventListener("abort", onCallerAbort);
    }
  }
}
