// Conversation and message records. "index.json" and "messages.jsonl" hold
// these shapes and outlive program versions, so field names never change.

/** Title of a conversation that has not been named yet. */
export const DEFAULT_CONV_TITLE = "新任务";

// ---------------------------------------------------------------------------
// Content blocks

export interface TextBlock {
  type: "text";
  text: string;
}

export interface Base64Source {
  type: "base64";
  media_type: string;
  data: string;
}

export interface ImageBlock {
  type: "image";
  source: Base64Source;
  /** Where the image was saved; keeps it reachable once the stored copy lost its data. */
  filePath?: string;
}

export interface DocumentBlock {
  type: "document";
  source: Base64Source;
}

export type ContentBlock = TextBlock | ImageBlock | DocumentBlock;

/** Blocks a tool may answer with (screenshots, generated images). */
export type ToolResultBlock = TextBlock | ImageBlock;

// ---------------------------------------------------------------------------
// Tool calls

export type NoticeCardAction = "accepted" | "rejected" | "rejected-category" | "deferred";

export interface ToolCallRecord {
  id: string;
  name: string;
  input: Record<string, unknown>;
  isExecuting: boolean;
  startTime?: number;
  hidden?: boolean;
  result?: string;
  resultContent?: ToolResultBlock[];
  isError?: boolean;
  /** The user declined the call when asked: it never ran. */
  cancelled?: boolean;
  hideScreenshot?: boolean;
  noticeCard?: unknown;
  noticeCardAction?: NoticeCardAction;
}

/** What the model is shown again for one call. */
export interface ToolCallContext {
  name: string;
  input: Record<string, unknown>;
  result: string;
  resultContent?: ToolResultBlock[];
  /** Sub-agents keep the call id as well. */
  id?: string;
}

// ---------------------------------------------------------------------------
// Messages

export interface DetailBlockSnapshot {
  id: string;
  title: string;
  type: string;
  content?: string;
}

/** Compact copy of an execution step, kept on the run's last assistant message. */
export interface ExecutionStepSnapshot {
  id: string;
  type: string;
  label: string;
  status: "completed" | "error" | "cancelled";
  toolName: string;
  duration?: number;
  agentName?: string;
  childSteps?: ExecutionStepSnapshot[];
  detailBlocks?: DetailBlockSnapshot[];
  /** A cancelled call's result: it tells a call the user declined from one the user's stop cut off. */
  toolResult?: string;
  /** The files the call created, modified or deleted (as the operated files read it), for the steps' summary. */
  files?: StepFile[];
}

export interface StepFile {
  path: string;
  operation: "create" | "write" | "delete";
}

export interface MessageUsage {
  inputTokens: number;
  outputTokens: number;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string | ContentBlock[];
  timestamp: number;
  loopId?: string;
  isStreaming?: boolean;
  isSystem?: boolean;
  toolCalls?: ToolCallRecord[];
  toolCallsForContext?: ToolCallContext[];
  thinking?: string;
  thinkingDuration?: number;
  usage?: MessageUsage;
  skill?: { name: string; description: string };
  delegateAgent?: { name: string; description: string };
  executionSteps?: ExecutionStepSnapshot[];
  /**
   * Typed while a run was active and not read by the model yet. It goes out
   * when the run ends; a mark left when nothing runs means it was not sent.
   */
  queued?: boolean;
  /** An answer that failed for a cause the user can act on (its model service): which service, why, and the raw text. */
  failure?: ServiceFailure;
}

export interface ServiceFailure {
  /** Why, as the service-error classifier names it; stored, so the names stay. */
  kind: "wrong-key" | "unreachable" | "no-network" | "not-found" | "rate-limited" | "server-error" | "address-refused";
  providerId: string;
  providerName: string;
  /** The transport's own text, cut to a readable length. */
  detail: string;
}

/** The compression summary cached on a conversation. */
export interface ContextCache {
  summaryMessage: ChatMessage;
  summarizedRange: [number, number];
  messageCountAtCompression: number;
}

// ---------------------------------------------------------------------------
// Conversations

export interface ImportedFrom {
  schemaVersion: number;
  importedAt: number;
}

export interface ConversationIndexEntry {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
  workspacePath: string | null;
  imChannelId?: string;
  imPlatform?: string;
  scheduledTaskId?: string;
  triggerId?: string;
  projectId?: string;
  readOnly?: boolean;
  importedFrom?: ImportedFrom;
}

/** The optional fields of an entry, copied as they are wherever an entry is rebuilt. */
export const OPTIONAL_ENTRY_FIELDS = [
  "imChannelId",
  "imPlatform",
  "scheduledTaskId",
  "triggerId",
  "projectId",
  "readOnly",
  "importedFrom",
] as const satisfies readonly (keyof ConversationIndexEntry)[];

export type ConversationStatus = "idle" | "running" | "completed" | "error";

/**
 * A loaded conversation. Run state (status and everything after it here)
 * is never stored: a loaded conversation always starts "idle".
 */
export interface Conversation extends Omit<ConversationIndexEntry, "messageCount"> {
  messageCount?: number;
  messages: ChatMessage[];
  status: ConversationStatus;
  completedAt?: number;
  activeSkills?: string[];
  activeSkillArgs?: Record<string, string>;
  enabledMCPServers?: string[];
  contextCache?: ContextCache;
  contextWarningLevel?: number;
  /** The skill-proposal signal of the last run; its shape belongs to the skill drafts. */
  pendingProposalSignal?: unknown;
}

/** The index entry of a conversation, with messageCount = its number of messages. */
export function entryFromConversation(conversation: Conversation): ConversationIndexEntry {
  const entry: ConversationIndexEntry = {
    id: conversation.id,
    title: conversation.title,
    createdAt: conversation.createdAt,
    updatedAt: conversation.updatedAt,
    messageCount: conversation.messages.length,
    workspacePath: conversation.workspacePath ?? null,
  };
  copyOptionalEntryFields(conversation, entry);
  return entry;
}

/** Copies the optional entry fields that `from` carries. */
export function copyOptionalEntryFields(from: Partial<ConversationIndexEntry>, to: Partial<ConversationIndexEntry>): void {
  for (const field of OPTIONAL_ENTRY_FIELDS) {
    if (from[field] !== undefined) (to as Record<string, unknown>)[field] = from[field];
  }
}

/** The text of a message: its content when text, else its first text block (empty when none). */
export function messageText(content: ChatMessage["content"]): string {
  if (typeof content === "string") return content;
  const block = content.find((b): b is TextBlock => b.type === "text");
  return block?.text ?? "";
}

// ---------------------------------------------------------------------------
// Messages from outside (imported files)

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function importSource(value: unknown): Base64Source | null {
  if (!isObject(value) || value.type !== "base64") return null;
  if (typeof value.media_type !== "string" || typeof value.data !== "string") return null;
  return { type: "base64", media_type: value.media_type, data: value.data };
}

/**
 * One block of an imported message. An image keeps its data but never a
 * `filePath`: a path from another machine's file could point at any file
 * here, and the views read the file behind it.
 */
function importBlock(value: unknown, allowDocument: boolean): ContentBlock | null {
  if (!isObject(value)) return null;
  if (value.type === "text") return typeof value.text === "string" ? { type: "text", text: value.text } : null;
  if (value.type === "image" || (allowDocument && value.type === "document")) {
    const source = importSource(value.source);
    return source ? { type: value.type, source } : null;
  }
  return null;
}

function importBlocks<T extends ContentBlock>(value: unknown, allowDocument: boolean): T[] | null {
  if (!Array.isArray(value)) return null;
  const blocks: T[] = [];
  for (const raw of value) {
    const block = importBlock(raw, allowDocument);
    if (!block) return null;
    blocks.push(block as T);
  }
  return blocks;
}

function importToolCall(value: unknown): ToolCallRecord | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.name !== "string") return null;
  const call: ToolCallRecord = {
    ...(value as Partial<ToolCallRecord>),
    id: value.id,
    name: value.name,
    input: isObject(value.input) ? value.input : {},
    isExecuting: false,
  };
  if (value.result !== undefined && typeof value.result !== "string") call.result = JSON.stringify(value.result);
  if (value.resultContent !== undefined) {
    const blocks = importBlocks<ToolResultBlock>(value.resultContent, false);
    if (!blocks) return null;
    call.resultContent = blocks;
  }
  return call;
}

function importToolContext(value: unknown): ToolCallContext | null {
  if (!isObject(value) || typeof value.name !== "string") return null;
  const context: ToolCallContext = {
    ...(value as Partial<ToolCallContext>),
    name: value.name,
    input: isObject(value.input) ? value.input : {},
    result: typeof value.result === "string" ? value.result : value.result === undefined ? "" : JSON.stringify(value.result),
  };
  if (value.resultContent !== undefined) {
    const blocks = importBlocks<ToolResultBlock>(value.resultContent, false);
    if (!blocks) return null;
    context.resultContent = blocks;
  }
  return context;
}

const isText = (value: unknown) => typeof value === "string";
const isFiniteNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);
/** Steps as the step list draws them: texts where it reads texts, lists where it walks lists. */
function isStepList(value: unknown, depth: number): boolean {
  if (!Array.isArray(value) || depth > 20) return false;
  return value.every(
    (step) =>
      isObject(step) &&
      ["id", "type", "label", "status", "toolName"].every((key) => typeof step[key] === "string") &&
      (step.duration === undefined || isFiniteNumber(step.duration)) &&
      (step.agentName === undefined || typeof step.agentName === "string") &&
      (step.childSteps === undefined || isStepList(step.childSteps, depth + 1)) &&
      (step.detailBlocks === undefined || (Array.isArray(step.detailBlocks) && step.detailBlocks.every(isObject))),
  );
}
const isNamed = (value: unknown) => isObject(value) && typeof value.name === "string" && typeof value.description === "string";

/**
 * The optional members of a message and the shape the views rely on. An
 * imported member of another type is left out, so the turn still shows
 * without it instead of failing where it is drawn.
 */
const OPTIONAL_MESSAGE_MEMBERS: Readonly<Record<string, (value: unknown) => boolean>> = {
  loopId: isText,
  isSystem: (value) => typeof value === "boolean",
  queued: (value) => typeof value === "boolean",
  thinking: isText,
  thinkingDuration: isFiniteNumber,
  usage: (value) => isObject(value) && Object.values(value).every((item) => item === undefined || isFiniteNumber(item)),
  skill: isNamed,
  delegateAgent: isNamed,
  executionSteps: (value) => isStepList(value, 0),
  failure: (value) =>
    isObject(value) && ["kind", "providerId", "providerName", "detail"].every((key) => typeof value[key] === "string"),
};

function dropMistypedMembers(message: Record<string, unknown>): void {
  for (const [key, fits] of Object.entries(OPTIONAL_MESSAGE_MEMBERS)) {
    if (message[key] !== undefined && !fits(message[key])) delete message[key];
  }
}

function importMessage(value: unknown): ChatMessage | null {
  if (!isObject(value)) return null;
  if (typeof value.id !== "string" || value.id === "") return null;
  if (value.role !== "user" && value.role !== "assistant") return null;
  if (typeof value.timestamp !== "number" || !Number.isFinite(value.timestamp)) return null;
  let content: ChatMessage["content"];
  if (typeof value.content === "string") content = value.content;
  else {
    const blocks = importBlocks<ContentBlock>(value.content, true);
    if (!blocks) return null;
    content = blocks;
  }
  const message: ChatMessage = { ...(value as Partial<ChatMessage>), id: value.id, role: value.role, content, timestamp: value.timestamp };
  dropMistypedMembers(message as unknown as Record<string, unknown>);
  message.isStreaming = false;
  if (value.toolCalls !== undefined) {
    if (!Array.isArray(value.toolCalls)) return null;
    const calls: ToolCallRecord[] = [];
    for (const raw of value.toolCalls) {
      const call = importToolCall(raw);
      if (!call) return null;
      calls.push(call);
    }
    message.toolCalls = calls;
  }
  if (value.toolCallsForContext !== undefined) {
    if (!Array.isArray(value.toolCallsForContext)) return null;
    const contexts: ToolCallContext[] = [];
    for (const raw of value.toolCallsForContext) {
      const context = importToolContext(raw);
      if (!context) return null;
      contexts.push(context);
    }
    message.toolCallsForContext = contexts;
  }
  return message;
}

/**
 * Checks and cleans the messages of an imported conversation: roles "user"
 * and "assistant", content as text or text, image and document blocks, tool
 * results as text and image blocks, unique ids. Streaming and executing
 * flags are cleared and image paths dropped. Null when anything fails.
 */
export function importMessages(value: unknown): ChatMessage[] | null {
  if (!Array.isArray(value)) return null;
  const messages: ChatMessage[] = [];
  const ids = new Set<string>();
  for (const raw of value) {
    const message = importMessage(raw);
    if (!message || ids.has(message.id)) return null;
    ids.add(message.id);
    messages.push(message);
  }
  return messages;
}
