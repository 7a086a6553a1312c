// The conversation as the chat view draws it: messages grouped into turns,
// each turn's assistant side split into text blocks and steps blocks in the
// order they happened, and the small text helpers of the message views.

import type { ExecutionStep } from "../../agent/execution";
import { messageText, type ChatMessage, type ContentBlock, type ToolCallRecord } from "../../conversations/records";
import { formatMessage, type Messages } from "../../settings/i18n";
import type { LegacyStep } from "../progressLabels";

/** Consecutive messages of one loop; a message without a loop id starts a turn of its own. */
export interface Turn {
  key: string;
  messages: ChatMessage[];
}

/** A message the system wrote for the user to read, as against a prompt it gave the model. */
export const isSystemNote = (message: ChatMessage): boolean => message.isSystem === true && message.role === "assistant";

// The stored note of an interrupted run (the model reads it too, so it stays as stored):
// its round and cause are read back, and the note is drawn in the interface's language.
const RECOVERY_NOTE = /^⚠️ 上次对话在第 (\d+) 轮(执行工具时中断|等待模型响应时中断)。你可以继续发送消息恢复工作。$/;

/** A system note's text as the user reads it now. */
export function systemNoteText(stored: string, t: Messages): string {
  const recovery = RECOVERY_NOTE.exec(stored.trim());
  if (!recovery) return stored;
  const template = recovery[2] === "执行工具时中断" ? t.chat.recoveryWhileTool : t.chat.recoveryWhileModel;
  return formatMessage(template, { n: Number(recovery[1]) });
}

export function groupTurns(messages: readonly ChatMessage[]): Turn[] {
  const turns: Turn[] = [];
  let previousLoop: string | undefined;
  for (const message of messages) {
    // The system's prompts to the model stay hidden; a note it wrote for the user (an interrupted run's) is drawn.
    if (message.isSystem && !isSystemNote(message)) continue;
    const current = turns[turns.length - 1];
    if (!current || message.loopId === undefined || message.loopId !== previousLoop) {
      turns.push({ key: message.id, messages: [message] });
    } else current.messages.push(message);
    previousLoop = message.loopId;
  }
  return turns;
}

/**
 * The turns of `next`, with each turn whose messages are the same objects as
 * in `previous` kept as the earlier object, so that a view of an unchanged
 * turn is not drawn again when another turn changes.
 */
export function reuseTurns(previous: readonly Turn[], next: Turn[]): Turn[] {
  if (previous.length === 0) return next;
  const byKey = new Map(previous.map((turn) => [turn.key, turn]));
  return next.map((turn) => {
    const before = byKey.get(turn.key);
    const same =
      before !== undefined &&
      before.messages.length === turn.messages.length &&
      before.messages.every((message, index) => message === turn.messages[index]);
    return same ? before : turn;
  });
}

export type TurnBlock =
  | { kind: "text"; message: ChatMessage; isLastMessage: boolean }
  | { kind: "steps"; executionSteps: ExecutionStep[]; legacySteps: LegacyStep[]; isLast: boolean }
  /** A message the user added while the turn ran: drawn where it came in. */
  | { kind: "user"; message: ChatMessage };

type AnyStep = { type: string };
const isThinking = (step: AnyStep) => step.type === "thinking";

/** How many steps a message's tool calls account for. */
const visibleCalls = (message: ChatMessage) => (message.toolCalls ?? []).filter((call) => !call.hidden).length;

/**
 * Splits the rest of a turn (its answers, and messages the user added while it
 * ran) into blocks: each answer's text, with the steps of the tool calls
 * before it ahead of it, so that steps follow the text that announced them
 * and the thinking leads the first steps block. An added message closes the
 * steps that came before it.
 */
export function buildTurnBlocks(
  messages: readonly ChatMessage[],
  executionSteps: readonly ExecutionStep[],
  legacySteps: readonly LegacyStep[],
): TurnBlock[] {
  const execOther = executionSteps.filter((step) => !isThinking(step));
  const legacyOther = legacySteps.filter((step) => !isThinking(step));
  let pendingExec: ExecutionStep[] = executionSteps.filter(isThinking);
  let pendingLegacy: LegacyStep[] = legacySteps.filter(isThinking);
  let execAt = 0;
  let legacyAt = 0;
  const blocks: TurnBlock[] = [];
  const lastAnswer = messages.findLast((message) => message.role === "assistant");
  const flushSteps = () => {
    if (pendingExec.length > 0 || pendingLegacy.length > 0) {
      blocks.push({ kind: "steps", executionSteps: pendingExec, legacySteps: pendingLegacy, isLast: false });
    }
    pendingExec = [];
    pendingLegacy = [];
  };

  for (const message of messages) {
    if (message.role === "user") {
      if (message.isSystem) continue;
      flushSteps();
      blocks.push({ kind: "user", message });
      continue;
    }
    if (message.role !== "assistant") continue;
    const count = visibleCalls(message);
    const takenExec = execOther.slice(execAt, execAt + count);
    const takenLegacy = legacyOther.slice(legacyAt, legacyAt + count);
    execAt += takenExec.length;
    legacyAt += takenLegacy.length;
    if (messageText(message.content).trim() !== "") {
      flushSteps();
      blocks.push({ kind: "text", message, isLastMessage: message === lastAnswer });
      pendingExec = takenExec;
      pendingLegacy = takenLegacy;
    } else {
      pendingExec = [...pendingExec, ...takenExec];
      pendingLegacy = [...pendingLegacy, ...takenLegacy];
    }
  }
  // Steps not yet matched to a message (a call still streaming) join the last block.
  pendingExec = [...pendingExec, ...execOther.slice(execAt)];
  pendingLegacy = [...pendingLegacy, ...legacyOther.slice(legacyAt)];
  if (pendingExec.length > 0 || pendingLegacy.some((step) => !isThinking(step))) {
    blocks.push({ kind: "steps", executionSteps: pendingExec, legacySteps: pendingLegacy, isLast: false });
  }
  for (let i = blocks.length - 1; i >= 0; i--) {
    const block = blocks[i];
    if (block.kind === "steps") {
      block.isLast = true;
      break;
    }
  }
  return blocks;
}

/** Markdown images taken out of a text: shown above it as thumbnails. */
export function extractMarkdownImages(text: string): { text: string; images: { alt: string; src: string }[] } {
  const images: { alt: string; src: string }[] = [];
  const rest = text.replace(/!\[([^\]]*)\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g, (_whole, alt: string, src: string) => {
    images.push({ alt, src });
    return "";
  });
  return { text: images.length > 0 ? rest : text, images };
}

const ATTACHMENT = /\[Attachment:\s*`([^`]*)`\]\s*/g;

/** The attachment markers of a user text, and the text without them. */
export function splitAttachments(text: string): { text: string; paths: string[] } {
  const paths: string[] = [];
  const rest = text.replace(ATTACHMENT, (_whole, path: string) => {
    paths.push(path);
    return "";
  });
  return { text: paths.length > 0 ? rest.trim() : text, paths };
}

/** A user text is folded when it is long or has many lines. */
export function isLongUserText(text: string): boolean {
  return text.length > 500 || (text.match(/\n/g)?.length ?? 0) >= 8;
}

const two = (n: number) => String(n).padStart(2, "0");

/** When a message was sent, as a short relative or calendar text. */
export function formatMessageTime(timestamp: number, t: Messages, now: number = Date.now()): string {
  const elapsed = now - timestamp;
  if (elapsed < 60_000) return t.chat.timeJustNow;
  if (elapsed < 3_600_000) return formatMessage(t.chat.timeMinutesAgo, { n: Math.floor(elapsed / 60_000) });
  const date = new Date(timestamp);
  const today = new Date(now);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(date, today)) return time;
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(date, yesterday)) return `${t.chat.dayYesterday} ${time}`;
  const monthDay = `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return date.getFullYear() === today.getFullYear() ? `${monthDay} ${time}` : `${date.getFullYear()}-${monthDay} ${time}`;
}

/** Token counts: "1.5M", "1.5k", or the number. */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

/** The images of a message's content. */
export function imageBlocks(content: ChatMessage["content"]): Extract<ContentBlock, { type: "image" }>[] {
  return typeof content === "string" ? [] : content.filter((block): block is Extract<ContentBlock, { type: "image" }> => block.type === "image");
}

/** Every tool call of a turn's assistant messages, in order. */
export function turnToolCalls(messages: readonly ChatMessage[]): ToolCallRecord[] {
  return messages.flatMap((message) => (message.role === "assistant" ? (message.toolCalls ?? []) : []));
}

/** The text to run again for a user message: its agent or skill prefix and its text. */
export function resendText(message: ChatMessage, text = messageText(message.content)): string {
  const prefix = message.delegateAgent ? `@${message.delegateAgent.name}` : message.skill ? `/${message.skill.name}` : "";
  if (!prefix) return text;
  return text ? `${prefix} ${text}` : prefix;
}
