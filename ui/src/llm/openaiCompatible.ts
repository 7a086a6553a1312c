// The provider for OpenAI-style servers: the maker's gateway, hosted
// services, OpenRouter and local servers. It posts to the Responses endpoint
// and reads whichever stream form comes back: Responses API events or
// chat-completions chunks. A server without a Responses endpoint (404 or 405)
// is asked the same turn once more on chat-completions, and its base address
// is remembered so later calls go there at once. Reasoning and tool calls
// that a model writes into its text are taken out by the inline parser.

import { getBackendFetch, type FetchLike } from "../base/backendFetch";
import { useDiscoveredCapsStore } from "./discoveredCaps";
import { classifyHttpError, LLMError } from "./errors";
import { toNeutralTurns } from "./history";
import { InlineParser, MARKER_CLOSE, MARKER_OPEN, parseMarkerCalls, parseToolCallJson, type FoundToolCall } from "./inlineParser";
import { createLogger } from "../base/logger";
import { newToolCallId } from "./toolCallIds";
import type {
  HistoryMessage,
  LlmProvider,
  NeutralTurn,
  ProviderChatOptions,
  ProviderStreamEvent,
  ProviderTool,
  StopReason,
  TokenUsage,
} from "./types";

export const OPENAI_HEADER_TIMEOUT_MS = 90_000;
export const OPENAI_IDLE_TIMEOUT_MS = 90_000;
export const DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
const DEFAULT_MAX_TOKENS = 4096;
const SEND_RETRY_HINT_MS = 2000;

const log = createLogger("openai-compatible");

type Json = Record<string, unknown>;

const isRecord = (value: unknown): value is Json =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const nonEmpty = (value: unknown): string | undefined => (typeof value === "string" && value ? value : undefined);
const num = (value: unknown): number | undefined => (typeof value === "number" ? value : undefined);

export const SCREENSHOT_NOTE =
  '[SCREENSHOT] Tool results produced these screenshot(s). You MUST describe what you actually see in the image before deciding next action. If you cannot see the image, say "I cannot see the screenshot" — do NOT guess or fabricate what is on screen.';

/** Which base addresses answer on chat-completions only. */
export interface EndpointMemory {
  usesChatCompletions(baseUrl: string): boolean;
  recordChatCompletionsOnly(baseUrl: string): void;
}

export interface OpenAICompatibleProviderConfig {
  /** Limit for the response headers of every request of a call. */
  headerTimeoutMs?: number;
  /** Limit for silence inside the stream. */
  idleTimeoutMs?: number;
  /** The fetch requests go through; the interface's fetch by default. */
  fetch?: FetchLike;
  /** Where the chat-completions-only addresses are kept; the discovered capabilities by default. */
  endpoints?: EndpointMemory;
}

/** Answers of a server that has no such endpoint: the same turn then goes to chat-completions. */
const NO_RESPONSES_ENDPOINT: ReadonlySet<number> = new Set([404, 405]);

/** The base to which "/responses" (or "/models") is appended. */
export function normalizeOpenAIBaseUrl(baseUrl?: string): string {
  let base = (baseUrl ?? "").trim().replace(/\/+$/, "");
  if (!base) base = DEFAULT_OPENAI_BASE_URL;
  return /\/v\d+$/.test(base) ? base : `${base}/v1`;
}

const OLLAMA = /(^|[/:.])ollama([/:.]|$)|:11434(?:\/|$)/i;

export function isOllamaBaseUrl(normalizedBase: string): boolean {
  return OLLAMA.test(normalizedBase);
}

/** How one request form writes a text and an image of a user's message. */
interface ContentParts {
  text(text: string): Json;
  image(image: { mediaType: string; data: string }): Json;
  /** Responses servers want a text part in a message of pictures: a blank one is put first. */
  needsText?: boolean;
}

const dataUrl = (image: { mediaType: string; data: string }) => `data:${image.mediaType};base64,${image.data}`;

const RESPONSES_PARTS: ContentParts = {
  text: (text) => ({ type: "input_text", text }),
  image: (image) => ({ type: "input_image", image_url: dataUrl(image) }),
  needsText: true,
};

const CHAT_PARTS: ContentParts = {
  text: (text) => ({ type: "text", text }),
  image: (image) => ({ type: "image_url", image_url: { url: dataUrl(image) } }),
};

/** A user turn as one message: its texts joined, or, when it holds pictures, its parts (documents are left out). */
function userTurnItem(turn: Extract<NeutralTurn, { kind: "user" }>, form: ContentParts): Json {
  if (!turn.content.some((block) => block.type === "image")) {
    return { role: "user", content: turn.content.map((block) => (block.type === "text" ? block.text : "")).join("") };
  }
  const parts: Json[] = [];
  for (const block of turn.content) {
    if (block.type === "text") parts.push(form.text(block.text));
    else if (block.type === "image") parts.push(form.image(block));
  }
  if (form.needsText && !turn.content.some((block) => block.type === "text")) parts.unshift(form.text(" "));
  return { role: "user", content: parts };
}

/** The history as Responses API input items. Thinking is never sent. */
export function toResponsesInput(messages: readonly HistoryMessage[], supportsVision?: boolean): Json[] {
  const items: Json[] = [];
  const turns = toNeutralTurns(messages, supportsVision === undefined ? {} : { supportsVision });
  for (const turn of turns) {
    if (turn.kind === "user") {
      items.push(userTurnItem(turn, RESPONSES_PARTS));
      continue;
    }
    if (turn.text) items.push({ role: "assistant", content: [{ type: "output_text", text: turn.text }] });
    for (const call of turn.toolCalls) {
      items.push({ type: "function_call", call_id: call.id, name: call.name, arguments: JSON.stringify(call.input) });
      items.push({ type: "function_call_output", call_id: call.id, output: call.result });
      if (call.resultImages.length > 0) {
        items.push({
          role: "user",
          content: [
            RESPONSES_PARTS.text(SCREENSHOT_NOTE),
            ...call.resultImages.map(RESPONSES_PARTS.image),
          ],
        });
      }
    }
  }
  return items;
}

/** The Responses request body for a call. */
export function buildResponsesRequest(
  messages: readonly HistoryMessage[],
  options: ProviderChatOptions,
  stream: boolean,
): Json {
  const body: Json = {
    model: options.model,
    input: toResponsesInput(messages, options.supportsVision),
    max_output_tokens: options.maxTokens ?? DEFAULT_MAX_TOKENS,
    stream,
  };
  if (options.systemPrompt) body.instructions = options.systemPrompt;
  if (options.reasoningEffort) body.reasoning = { effort: options.reasoningEffort };
  if (options.metadata) body.metadata = options.metadata;
  return addSamplingAndTools(body, options, (tool) => ({
    type: "function",
    name: tool.name,
    description: tool.description,
    parameters: tool.inputSchema,
  }));
}

/**
 * What both request forms send alike: the thinking budget (without a
 * reasoning effort), temperature and top-p, the tools in the form's shape,
 * and the built-in web search as a tool or a request parameter.
 */
function addSamplingAndTools(body: Json, options: ProviderChatOptions, toolShape: (tool: ProviderTool) => Json): Json {
  if (!options.reasoningEffort && options.thinkingBudget !== undefined) body.thinking_budget = options.thinkingBudget;
  if (options.temperature !== undefined) body.temperature = options.temperature;
  if (options.topP !== undefined) body.top_p = options.topP;
  const tools: Json[] = (options.tools ?? []).map(toolShape);
  const search = options.builtinWebSearch;
  if (search?.type === "tool") tools.push(search.toolSpec);
  if (tools.length > 0) body.tools = tools;
  if (search?.type === "parameter") body[search.paramName] = search.paramValue;
  return body;
}

/** The history as chat-completions messages, the system prompt first. Thinking is never sent. */
export function toChatMessages(messages: readonly HistoryMessage[], systemPrompt?: string, supportsVision?: boolean): Json[] {
  const items: Json[] = [];
  if (systemPrompt) items.push({ role: "system", content: systemPrompt });
  const turns = toNeutralTurns(messages, supportsVision === undefined ? {} : { supportsVision });
  for (const turn of turns) {
    if (turn.kind === "user") {
      items.push(userTurnItem(turn, CHAT_PARTS));
      continue;
    }
    if (turn.text || turn.toolCalls.length > 0) {
      const assistant: Json = { role: "assistant", content: turn.text || null };
      if (turn.toolCalls.length > 0) {
        assistant.tool_calls = turn.toolCalls.map((call) => ({
          id: call.id,
          type: "function",
          function: { name: call.name, arguments: JSON.stringify(call.input) },
        }));
      }
      items.push(assistant);
    }
    for (const call of turn.toolCalls) items.push({ role: "tool", tool_call_id: call.id, content: call.result });
    const images = turn.toolCalls.flatMap((call) => call.resultImages);
    if (images.length > 0) items.push({ role: "user", content: [CHAT_PARTS.text(SCREENSHOT_NOTE), ...images.map(CHAT_PARTS.image)] });
  }
  return items;
}

/** The chat-completions body for a call: the same turn, tools and limits as the Responses body. */
export function buildChatCompletionsRequest(
  messages: readonly HistoryMessage[],
  options: ProviderChatOptions,
  stream: boolean,
): Json {
  const body: Json = {
    model: options.model,
    messages: toChatMessages(messages, options.systemPrompt, options.supportsVision),
    max_tokens: options.maxTokens ?? DEFAULT_MAX_TOKENS,
    stream,
  };
  // Without it a chat-completions stream carries no token counts.
  if (stream) body.stream_options = { include_usage: true };
  if (options.reasoningEffort) body.reasoning_effort = options.reasoningEffort;
  return addSamplingAndTools(body, options, (tool) => ({
    type: "function",
    function: { name: tool.name, description: tool.description, parameters: tool.inputSchema },
  }));
}

/** Token counts from any usage object of either stream form. */
export function readUsage(usage: Json): TokenUsage {
  const result: TokenUsage = {
    inputTokens: num(usage.input_tokens) ?? num(usage.prompt_tokens) ?? 0,
    outputTokens: num(usage.output_tokens) ?? num(usage.completion_tokens) ?? 0,
  };
  const details = (isRecord(usage.input_tokens_details) && usage.input_tokens_details) ||
    (isRecord(usage.prompt_tokens_details) && usage.prompt_tokens_details) || undefined;
  const cached = num(details?.cached_tokens) ?? num(usage.prompt_cache_hit_tokens) ?? num(usage.cached_tokens);
  if (cached !== undefined) result.cacheReadInputTokens = cached;
  return result;
}

interface ReadArguments {
  input: Record<string, unknown>;
  failed: boolean;
}

/** A call's raw argument text as an input record. */
export function readArguments(raw: string): ReadArguments {
  if (!raw.trim()) return { input: {}, failed: false };
  try {
    const value: unknown = JSON.parse(raw);
    return { input: isRecord(value) ? value : {}, failed: false };
  } catch {
    return { input: { _parse_error: `Failed to parse tool input: ${raw.slice(0, 200)}` }, failed: true };
  }
}

/** A server's refusal of the output budget that names the model's limit. */
function namedOutputLimit(answer: string): number | undefined {
  try {
    const json: unknown = JSON.parse(answer);
    const error = isRecord(json) && isRecord(json.error) ? json.error : undefined;
    if (!error || (error.param !== "max_tokens" && error.param !== "max_output_tokens")) return undefined;
    const match = /supports at most (\d+)/i.exec(text(error.message) ?? "");
    return match ? Number(match[1]) : undefined;
  } catch {
    return undefined;
  }
}

const TEXT_TOOL_CALL = /<tool_call>\s*(\{[\s\S]*?\})\s*<\/tool_call>/g;

/** Calls written into the text of a whole (non-streamed) answer. */
export function findTextToolCalls(content: string): FoundToolCall[] {
  const calls: FoundToolCall[] = [];
  for (const match of content.matchAll(TEXT_TOOL_CALL)) {
    const call = parseToolCallJson(match[1]!, "arguments");
    if (call) calls.push({ id: newToolCallId("text-tc"), ...call });
  }
  let from = 0;
  for (;;) {
    const start = content.indexOf(MARKER_OPEN, from);
    if (start === -1) break;
    const end = content.indexOf(MARKER_CLOSE, start + MARKER_OPEN.length);
    if (end === -1) break;
    try {
      for (const call of parseMarkerCalls(content.slice(start + MARKER_OPEN.length, end).trim())) {
        calls.push({ id: newToolCallId("doubao-tc"), ...call });
      }
    } catch {
      // not JSON: skipped
    }
    from = end + MARKER_CLOSE.length;
  }
  return calls;
}

interface ToolRow {
  id: string;
  name: string;
  args: string;
}

/** Reads one answer, in either stream form, and reports it as provider events. */
class AnswerReader {
  private readonly rows = new Map<string, ToolRow>();
  private readonly inline: InlineParser;
  done = false;

  constructor(private readonly onEvent: (event: ProviderStreamEvent) => void) {
    this.inline = new InlineParser(
      (piece) => onEvent({ type: "text", text: piece }),
      (piece) => onEvent({ type: "thinking", thinking: piece }),
    );
  }

  /** One line of the event stream; true when the answer is over. */
  line(raw: string): boolean {
    const line = raw.trim();
    if (!line.startsWith("data:")) return false;
    // "data:" and the payload may or may not have a blank between them.
    const payload = line.slice(line.startsWith("data: ") ? 6 : 5);
    if (payload === "[DONE]") {
      if (!this.done) this.finish("[DONE]");
      return true;
    }
    let value: unknown;
    try {
      value = JSON.parse(payload);
    } catch {
      return false;
    }
    if (!isRecord(value)) return false;
    if (typeof value.type === "string" && value.type.startsWith("response.")) this.responsesEvent(value);
    else this.chatChunk(value);
    return false;
  }

  /** The stream ended without saying so. */
  end(): void {
    if (!this.done) this.finish("stream-end-fallback");
  }

  private emitDone(stopReason: StopReason): void {
    this.done = true;
    this.onEvent({ type: "done", stopReason });
  }

  /** Emits every structured call of the table; true when there was any. */
  private emitStructured(source: string): boolean {
    const rows = [...this.rows.values()];
    this.rows.clear();
    for (const row of rows) {
      const { input, failed } = readArguments(row.args);
      if (failed) {
        log.error("tool args JSON parse failed", {
          source,
          tool: row.name,
          argsLength: row.args.length,
          argsPreview: row.args.slice(0, 500),
        });
      }
      this.onEvent({ type: "tool_use", id: row.id, name: row.name, input });
    }
    return rows.length > 0;
  }

  /** Emits the calls found in the text; true when there was any. */
  private emitFound(): boolean {
    const calls = this.inline.takeCalls();
    for (const call of calls) this.onEvent({ type: "tool_use", id: call.id, name: call.name, input: call.input });
    return calls.length > 0;
  }

  private finish(source: string): void {
    this.inline.flush();
    const structured = this.emitStructured(source);
    const found = this.emitFound();
    this.emitDone(structured || found ? "tool_use" : "end_turn");
  }

  private chatChunk(chunk: Json): void {
    if (isRecord(chunk.usage)) this.onEvent({ type: "usage", usage: readUsage(chunk.usage) });
    const choice = Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
    if (!isRecord(choice) || this.done) return;
    const delta = isRecord(choice.delta) ? choice.delta : {};
    const reasoning = nonEmpty(delta.reasoning_content);
    if (reasoning) this.onEvent({ type: "thinking", thinking: reasoning });
    const content = nonEmpty(delta.content);
    if (content) this.inline.feed(content);
    if (Array.isArray(delta.tool_calls)) {
      for (const entry of delta.tool_calls) {
        if (!isRecord(entry)) continue;
        const key = entry.index === undefined || entry.index === null ? "0" : String(entry.index);
        const fn = isRecord(entry.function) ? entry.function : {};
        if (nonEmpty(entry.id)) this.rows.set(key, { id: entry.id as string, name: text(fn.name) ?? "", args: "" });
        const row = this.rows.get(key);
        if (!row) continue;
        if (nonEmpty(fn.name)) row.name = fn.name as string;
        if (typeof fn.arguments === "string") row.args += fn.arguments;
      }
    }
    const finish = choice.finish_reason;
    if (finish === undefined || finish === null) return;
    this.inline.flush();
    switch (finish) {
      case "tool_calls":
      case "tool_use":
      case "function_call":
        this.finish(`finish_reason=${finish}`);
        break;
      case "stop":
        this.emitDone(this.emitFound() ? "tool_use" : "end_turn");
        break;
      case "length": {
        const rows = [...this.rows.values()];
        if (rows.length > 0 && rows.every((row) => !readArguments(row.args).failed)) {
          this.emitStructured("finish_reason=length");
          this.inline.takeCalls();
          this.emitDone("tool_use");
        } else {
          log.warn("finish_reason=length, dropping tool calls for escalation", {
            toolCallCount: rows.length,
            partials: rows.map((row) => ({ name: row.name, argsLength: row.args.length, argsPreview: row.args.slice(0, 200) })),
          });
          this.rows.clear();
          this.inline.takeCalls();
          this.emitDone("max_tokens");
        }
        break;
      }
      default:
        log.warn("unknown finish_reason", { finish_reason: finish, hasToolCalls: this.rows.size > 0 });
    }
  }

  private eventKey(event: Json, item: Json | undefined): string {
    return (
      nonEmpty(event.item_id) ??
      nonEmpty(item?.id) ??
      nonEmpty(item?.call_id) ??
      (event.output_index !== undefined && event.output_index !== null ? String(event.output_index) : undefined) ??
      String(this.rows.size)
    );
  }

  private register(key: string, item: Json): void {
    const row = this.rows.get(key);
    this.rows.set(key, {
      id: nonEmpty(item.call_id) ?? nonEmpty(item.id) ?? row?.id ?? newToolCallId("resp-tc"),
      name: nonEmpty(item.name) ?? row?.name ?? "",
      args: nonEmpty(item.arguments) ?? row?.args ?? "",
    });
  }

  private responsesEvent(event: Json): void {
    if (isRecord(event.usage)) this.onEvent({ type: "usage", usage: readUsage(event.usage) });
    const response = isRecord(event.response) ? event.response : undefined;
    // Standard servers put the final counts on the response itself.
    if ((event.type === "response.completed" || event.type === "response.incomplete") && isRecord(response?.usage)) {
      this.onEvent({ type: "usage", usage: readUsage(response.usage) });
    }
    // One answer, one "done": what a server sends after it only counts tokens.
    if (this.done) return;
    switch (event.type) {
      case "response.output_text.delta": {
        const delta = text(event.delta);
        if (delta) this.inline.feed(delta);
        break;
      }
      case "response.reasoning_summary_text.delta":
      case "response.reasoning_text.delta": {
        const delta = text(event.delta);
        if (delta) this.onEvent({ type: "thinking", thinking: delta });
        break;
      }
      case "response.output_item.added":
      case "response.output_item.done": {
        const item = isRecord(event.item) ? event.item : undefined;
        if (item?.type === "function_call") this.register(this.eventKey(event, item), item);
        break;
      }
      case "response.function_call_arguments.delta": {
        const key = this.eventKey(event, undefined);
        let row = this.rows.get(key);
        if (!row) this.rows.set(key, (row = { id: key, name: "", args: "" }));
        row.args += text(event.delta) ?? "";
        break;
      }
      case "response.function_call_arguments.done": {
        const row = this.rows.get(this.eventKey(event, undefined));
        if (row && typeof event.arguments === "string") row.args = event.arguments;
        break;
      }
      case "response.completed": {
        const output = Array.isArray(response?.output) ? response.output : [];
        for (const item of output) {
          if (!isRecord(item) || item.type !== "function_call") continue;
          this.register(nonEmpty(item.id) ?? nonEmpty(item.call_id) ?? String(this.rows.size), item);
        }
        this.finish("response.completed");
        break;
      }
      case "response.incomplete": {
        this.inline.flush();
        const details = isRecord(response?.incomplete_details) ? response.incomplete_details : undefined;
        this.emitDone(details?.reason === "max_output_tokens" ? "max_tokens" : "end_turn");
        break;
      }
      case "response.failed":
        throw new LLMError("Responses API request failed", "server_error", { retryable: true });
      default:
        break;
    }
  }
}

/** A whole answer (the non-streaming request for Ollama with tools). */
function readWholeAnswer(body: unknown, onEvent: (event: ProviderStreamEvent) => void): void {
  const answer = isRecord(body) ? body : {};
  if (Array.isArray(answer.output)) {
    let calls = 0;
    for (const item of answer.output) {
      if (!isRecord(item)) continue;
      if (item.type === "message" && Array.isArray(item.content)) {
        for (const part of item.content) {
          if (isRecord(part) && part.type === "output_text" && typeof part.text === "string") {
            onEvent({ type: "text", text: part.text });
          }
        }
      } else if (item.type === "function_call") {
        const args = typeof item.arguments === "string" ? item.arguments : "{}";
        onEvent({
          type: "tool_use",
          id: nonEmpty(item.call_id) ?? nonEmpty(item.id) ?? newToolCallId("resp-tc"),
          name: text(item.name) ?? "",
          input: readArguments(args).input,
        });
        calls += 1;
      } else if (item.type === "reasoning" && Array.isArray(item.summary)) {
        for (const part of item.summary) {
          if (isRecord(part) && typeof part.text === "string") onEvent({ type: "thinking", thinking: part.text });
        }
      }
    }
    if (isRecord(answer.usage)) onEvent({ type: "usage", usage: readUsage(answer.usage) });
    const details = isRecord(answer.incomplete_details) ? answer.incomplete_details : undefined;
    const stopReason = calls > 0 ? "tool_use" : details?.reason === "max_output_tokens" ? "max_tokens" : "end_turn";
    onEvent({ type: "done", stopReason });
    return;
  }

  const choice = Array.isArray(answer.choices) && isRecord(answer.choices[0]) ? answer.choices[0] : {};
  const message = isRecord(choice.message) ? choice.message : {};
  const content = nonEmpty(message.content);
  if (content) onEvent({ type: "text", text: content });
  if (isRecord(answer.usage)) onEvent({ type: "usage", usage: readUsage(answer.usage) });
  if (Array.isArray(message.tool_calls)) {
    for (const call of message.tool_calls) {
      if (!isRecord(call)) continue;
      const fn = isRecord(call.function) ? call.function : {};
      let input: Record<string, unknown> = {};
      if (isRecord(fn.arguments)) input = fn.arguments; // some servers send the object itself
      else {
        try {
          const parsed: unknown = JSON.parse(text(fn.arguments) ?? "");
          if (isRecord(parsed)) input = parsed;
        } catch {
          // arguments that are not JSON count as none
        }
      }
      onEvent({ type: "tool_use", id: nonEmpty(call.id) ?? newToolCallId("ollama"), name: text(fn.name) ?? "", input });
    }
    onEvent({ type: "done", stopReason: "tool_use" });
    return;
  }
  const found = content ? findTextToolCalls(content) : [];
  for (const call of found) onEvent({ type: "tool_use", id: call.id, name: call.name, input: call.input });
  onEvent({ type: "done", stopReason: found.length > 0 ? "tool_use" : "end_turn" });
}

export class OpenAICompatibleProvider implements LlmProvider {
  private readonly headerTimeoutMs: number;
  private readonly idleTimeoutMs: number;
  private readonly fetchOverride?: FetchLike;
  private readonly endpoints: EndpointMemory;

  constructor(config: OpenAICompatibleProviderConfig = {}) {
    this.headerTimeoutMs = config.headerTimeoutMs ?? OPENAI_HEADER_TIMEOUT_MS;
    this.idleTimeoutMs = config.idleTimeoutMs ?? OPENAI_IDLE_TIMEOUT_MS;
    this.fetchOverride = config.fetch;
    this.endpoints = config.endpoints ?? {
      usesChatCompletions: (baseUrl) => useDiscoveredCapsStore.getState().usesChatCompletions(baseUrl),
      recordChatCompletionsOnly: (baseUrl) => useDiscoveredCapsStore.getState().recordChatCompletionsOnly(baseUrl),
    };
  }

  async chat(
    messages: readonly HistoryMessage[],
    options: ProviderChatOptions,
    onEvent: (event: ProviderStreamEvent) => void,
  ): Promise<void> {
    const base = normalizeOpenAIBaseUrl(options.baseUrl);
    const hasTools = (options.tools?.length ?? 0) > 0;
    const stream = !(isOllamaBaseUrl(base) && hasTools);
    let chatCompletions = this.endpoints.usesChatCompletions(base);
    let body = chatCompletions ? buildChatCompletionsRequest(messages, options, stream) : buildResponsesRequest(messages, options, stream);
    const limitField = () => (chatCompletions ? "max_tokens" : "max_output_tokens");
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (options.apiKey) headers.Authorization = `Bearer ${options.apiKey}`;

    const callerSignal = options.signal;
    const controller = new AbortController();
    const onCallerAbort = () => controller.abort();
    if (callerSignal?.aborted) controller.abort();
    else callerSignal?.addEventListener("abort", onCallerAbort, { once: true });

    let headerTimer: ReturnType<typeof setTimeout> | undefined;
    let idleTimer: ReturnType<typeof setTimeout> | undefined;
    let idle = false;
    const armIdle = () => {
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => {
        idle = true;
        controller.abort();
      }, this.idleTimeoutMs);
    };
    const idleError = () =>
      new LLMError(`连接空闲超时：${Math.ceil(this.idleTimeoutMs / 1000)} 秒未收到任何数据`, "network_error", {
        retryable: true,
      });

    try {
      const fetch = this.fetchOverride ?? (await getBackendFetch());
      const send = async (): Promise<Response> => {
        let headersLate = false;
        headerTimer = setTimeout(() => {
          headersLate = true;
          controller.abort();
        }, this.headerTimeoutMs);
        try {
          return await fetch(`${base}${chatCompletions ? "/chat/completions" : "/responses"}`, {
            method: "POST",
            headers,
            body: JSON.stringify(body),
            signal: controller.signal,
          });
        } catch (error) {
          if (headersLate) {
            throw new LLMError(
              `连接超时：${Math.ceil(this.headerTimeoutMs / 1000)} 秒未收到服务器响应头`,
              "network_error",
              { retryable: true, retryAfterMs: SEND_RETRY_HINT_MS },
            );
          }
          throw new LLMError(error instanceof Error ? error.message : String(error), "network_error", {
            retryable: true,
            retryAfterMs: SEND_RETRY_HINT_MS,
          });
        } finally {
          clearTimeout(headerTimer);
        }
      };

      let response = await send();
      let fellBack = false;
      if (!response.ok && !chatCompletions && NO_RESPONSES_ENDPOINT.has(response.status)) {
        await response.text().catch(() => "");
        log.info("no Responses endpoint, asking chat-completions", { base, status: response.status });
        chatCompletions = true;
        fellBack = true;
        body = buildChatCompletionsRequest(messages, options, stream);
        response = await send();
      }
      if (!response.ok) {
        const answer = await response.text();
        const limit = namedOutputLimit(answer);
        if (response.status !== 400 || limit === undefined) throw classifyHttpError(response.status, answer);
        log.warn("max_tokens too large, retrying with model limit", { requested: body[limitField()], limit });
        body[limitField()] = limit;
        response = await send();
        if (!response.ok) throw classifyHttpError(response.status, await response.text());
        options.onMaxTokensLimitDiscovered?.(limit);
      }
      // Only an accepted answer proves the address speaks chat-completions.
      if (fellBack) this.endpoints.recordChatCompletionsOnly(base);

      if (!stream) {
        let whole: unknown;
        try {
          whole = await response.json();
        } catch (error) {
          throw new LLMError(error instanceof Error ? error.message : String(error), "network_error", { retryable: true });
        }
        readWholeAnswer(whole, onEvent);
        return;
      }
      if (!response.body) throw new Error("No response body");
      await this.readStream(response.body, onEvent, armIdle, () => idle, idleError);
    } finally {
      clearTimeout(headerTimer);
      clearTimeout(idleTimer);
      callerSignal?.removeEventListener("abort", onCallerAbort);
    }
  }

  private async readStream(
    body: ReadableStream<Uint8Array>,
    onEvent: (event: ProviderStreamEvent) => void,
    armIdle: () => void,
    isIdle: () => boolean,
    idleError: () => LLMError,
  ): Promise<void> {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    const answer = new AnswerReader(onEvent);
    let buffer = "";
    // The lines of a piece are read where they stand; only the unfinished end is kept (cutting
    // the rest off after each line would copy a large piece once for every line in it).
    const lines = (): boolean => {
      let start = 0;
      let newline: number;
      try {
        while ((newline = buffer.indexOf("\n", start)) !== -1) {
          const line = buffer.slice(start, newline);
          start = newline + 1;
          if (answer.line(line)) return true;
        }
        return false;
      } finally {
        buffer = buffer.slice(start);
      }
    };
    try {
      armIdle();
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch (error) {
          // An answer already complete stays complete, whatever happens to the connection after it.
          if (answer.done) return;
          throw error;
        }
        if (chunk.done) break;
        armIdle();
        buffer += decoder.decode(chunk.value, { stream: true });
        if (lines()) return;
      }
      buffer += decoder.decode();
      if (buffer) {
        buffer += "\n";
        if (lines()) return;
      }
      answer.end();
    } catch (error) {
      if (isIdle()) throw idleError();
      if (error instanceof LLMError) throw error;
      throw new LLMError(error instanceof Error ? error.message : String(error), "network_error", { retryable: true });
    } finally {
      reader.cancel().catch(() => undefined);
      reader.releaseLock();
    }
  }
}
