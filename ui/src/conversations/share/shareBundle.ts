// A conversation as one JSON file that another user imports as a new
// conversation: its messages with credentials and home-folder paths hidden,
// and the files it produced (its output snapshots) embedded as Base64
// within fixed limits. Built on demand, never kept.

import { base64DecodedLength, base64ToBytes, bytesToBase64, fs } from "../../platform";
import { extensionOf, toForwardSlashes } from "../../base/pathUtils";
import { listSnapshots, readSnapshotBase64, type SnapshotEntry } from "../outputSnapshots";
import type { ChatMessage, Conversation } from "../records";
import { redactText, redactValue } from "./redaction";

export { redactText, redactValue, SHARE_REDACTION_PATTERNS } from "./redaction";

export const SHARE_SCHEMA_VERSION = 1;
/** Per embedded file, attachment or image. */
export const SHARE_FILE_LIMIT = 5 * 1024 * 1024;
/** For all embedded attachments together. */
export const SHARE_TOTAL_LIMIT = 50 * 1024 * 1024;

export type ShareSkipReason =
  | "user-upload-excluded"
  | "snapshot-unavailable"
  | "oversized"
  | "budget-exceeded"
  | "missing"
  | "not-redactable";

export interface ShareAttachment {
  basename: string;
  originalPath: string;
  source: string;
  sizeBytes: number;
  skipReason?: ShareSkipReason;
  mediaType?: string;
  data?: string;
  /** Set while the bundle is being previewed: the embedded bytes are not text, so keys in them could not be hidden. Never written. */
  unredacted?: true;
}

export interface ShareStats {
  redactionCount: number;
  attachmentCount: number;
  embeddedCount: number;
  sizeBytes: number;
}

export interface ShareBundle {
  schema: { tarvolenShareVersion: 1; tier: "standard"; exportedAt: number };
  conversation: { id: string; title: string; createdAt: number; updatedAt: number };
  messages: ChatMessage[];
  attachments: Record<string, ShareAttachment>;
  stats: ShareStats;
}

const MEDIA_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  txt: "text/plain",
  md: "text/markdown",
  json: "application/json",
  csv: "text/csv",
};

/** Counts the matches a build replaced inside the messages. */
class Tally {
  count = 0;
  text(value: string): string {
    const redacted = redactText(value);
    this.count += redacted.count;
    return redacted.text;
  }
  value<T>(value: T): T {
    const redacted = redactValue(value);
    this.count += redacted.count;
    return redacted.value as T;
  }
}

/** Redacted without counting (titles and paths). */
const quiet = (text: string) => redactText(text).text;

// Files are taken as the Base64 they cross the bridge in and embedded as they are.
async function readFileQuietly(path: string): Promise<string | null> {
  try {
    return await fs.readFileBase64(path);
  } catch {
    return null;
  }
}

async function shareImage(
  conversationId: string,
  block: Record<string, unknown>,
  snapshots: Map<string, SnapshotEntry>,
): Promise<Record<string, unknown>> {
  const filePath = typeof block.filePath === "string" ? block.filePath : undefined;
  const entry = filePath !== undefined ? snapshots.get(toForwardSlashes(filePath)) : undefined;
  const source = entry?.source ?? "user-upload";
  const image: Record<string, unknown> = { ...block };
  const imageSource = { ...((block.source as Record<string, unknown> | undefined) ?? {}) };
  if (source === "user-upload") {
    imageSource.data = "";
  } else {
    let data = entry?.snapshotRelPath ? await readSnapshotBase64(conversationId, entry.snapshotRelPath) : null;
    if (!data && filePath) data = await readFileQuietly(filePath);
    imageSource.data = data && base64DecodedLength(data) <= SHARE_FILE_LIMIT ? data : "";
  }
  image.source = imageSource;
  if (filePath !== undefined) image.filePath = quiet(filePath);
  else delete image.filePath;
  return image;
}

async function shareMessage(
  conversationId: string,
  message: ChatMessage,
  snapshots: Map<string, SnapshotEntry>,
  tally: Tally,
): Promise<ChatMessage> {
  const copy = JSON.parse(JSON.stringify(message)) as ChatMessage;
  copy.isStreaming = false;
  if (Array.isArray(copy.content)) {
    const blocks: unknown[] = [];
    for (const block of copy.content as unknown as Record<string, unknown>[]) {
      if (block.type === "image") blocks.push(await shareImage(conversationId, block, snapshots));
      else if (block.type === "text") blocks.push({ type: "text", text: tally.text(typeof block.text === "string" ? block.text : "") });
      else blocks.push(block);
    }
    copy.content = blocks as ChatMessage["content"];
  } else if (typeof copy.content === "string") {
    copy.content = tally.text(copy.content);
  }
  for (const call of copy.toolCalls ?? []) {
    call.isExecuting = false;
    call.input = tally.value(call.input);
    if (typeof call.result === "string") call.result = tally.text(call.result);
    else if (call.result !== undefined) call.result = tally.value(call.result);
    // Text a tool answered in blocks carries the same secrets as its result.
    for (const block of call.resultContent ?? []) if (block.type === "text") block.text = tally.text(block.text);
  }
  if (copy.toolCallsForContext && copy.toolCallsForContext.length > 0) copy.toolCallsForContext = tally.value(copy.toolCallsForContext);
  if (copy.thinking) copy.thinking = tally.text(copy.thinking);
  // The steps keep the commands and results of the run in their detail blocks.
  if (copy.executionSteps && copy.executionSteps.length > 0) copy.executionSteps = tally.value(copy.executionSteps);
  return copy;
}

/** The bytes as text when they are valid UTF-8 without NUL characters, else null (a binary file). */
function textOf(bytes: Uint8Array): string | null {
  try {
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return text.includes("\0") ? null : text;
  } catch {
    return null;
  }
}

/**
 * An embedded file passes the same redaction as the messages: a text file is
 * embedded redacted (its matches counted), a binary one is marked so that the
 * dialog can say it was not checked and offer to leave it out.
 */
function redactEmbedded(data: string, tally: Tally): { data: string; bytes: number; unredacted: boolean } {
  const bytes = base64ToBytes(data);
  const text = textOf(bytes);
  if (text === null) return { data, bytes: bytes.length, unredacted: true };
  const before = tally.count;
  const redacted = tally.text(text);
  if (tally.count === before) return { data, bytes: bytes.length, unredacted: false };
  const encoded = new TextEncoder().encode(redacted);
  return { data: bytesToBase64(encoded), bytes: encoded.length, unredacted: false };
}

async function shareAttachments(
  conversationId: string,
  entries: readonly SnapshotEntry[],
  tally: Tally,
): Promise<Record<string, ShareAttachment>> {
  const attachments = new Map<string, ShareAttachment>();
  let total = 0;
  for (const entry of entries) {
    const path = quiet(toForwardSlashes(entry.originalPath));
    const attachment: ShareAttachment = {
      basename: entry.basename,
      originalPath: path,
      source: entry.source,
      sizeBytes: entry.size,
    };
    let skip: ShareSkipReason | undefined;
    let data: string | null = null;
    let bytes = 0;
    if (entry.source === "user-upload") skip = "user-upload-excluded";
    else if (!entry.snapshotRelPath) skip = "snapshot-unavailable";
    else if (entry.size > SHARE_FILE_LIMIT) skip = "oversized";
    else if (total + entry.size > SHARE_TOTAL_LIMIT) skip = "budget-exceeded";
    else {
      data = await readSnapshotBase64(conversationId, entry.snapshotRelPath);
      bytes = data === null ? 0 : base64DecodedLength(data);
      // The copy is what gets embedded: its own size holds against the limits too.
      if (data === null) skip = "missing";
      else if (bytes > SHARE_FILE_LIMIT) skip = "oversized";
      else if (total + bytes > SHARE_TOTAL_LIMIT) skip = "budget-exceeded";
    }
    if (skip) attachment.skipReason = skip;
    else if (data !== null) {
      const mediaType = MEDIA_TYPES[extensionOf(entry.basename)];
      if (mediaType) attachment.mediaType = mediaType;
      const embedded = redactEmbedded(data, tally);
      attachment.data = embedded.data;
      if (embedded.unredacted) attachment.unredacted = true;
      total += embedded.bytes;
    }
    // Two sources whose redacted paths agree share one key; the later wins.
    attachments.set(path, attachment);
  }
  return Object.fromEntries(attachments);
}

/** The share bundle of a whole conversation. */
export async function buildShareBundle(conversation: Conversation, _options: { tier?: string } = {}): Promise<ShareBundle> {
  const entries = await listSnapshots(conversation.id);
  const snapshots = new Map<string, SnapshotEntry>();
  for (const entry of entries) snapshots.set(toForwardSlashes(entry.originalPath), entry);

  const tally = new Tally();
  const messages: ChatMessage[] = [];
  for (const message of conversation.messages) {
    if (!message.isSystem) messages.push(await shareMessage(conversation.id, message, snapshots, tally));
  }
  const attachments = await shareAttachments(conversation.id, entries, tally);
  const bundle: ShareBundle = {
    schema: { tarvolenShareVersion: SHARE_SCHEMA_VERSION, tier: "standard", exportedAt: Date.now() },
    conversation: {
      id: conversation.id,
      title: quiet(conversation.title),
      createdAt: conversation.createdAt,
      updatedAt: conversation.updatedAt,
    },
    messages,
    attachments,
    stats: {
      redactionCount: tally.count,
      attachmentCount: Object.keys(attachments).length,
      embeddedCount: Object.values(attachments).filter((attachment) => attachment.data !== undefined).length,
      sizeBytes: 0,
    },
  };
  bundle.stats.sizeBytes = sizeOf(bundle);
  return bundle;
}

function sizeOf(bundle: ShareBundle): number {
  try {
    return serializeShareBundle({ ...bundle, stats: { ...bundle.stats, sizeBytes: 0 } }).length;
  } catch {
    return 0;
  }
}

/** The embedded files whose bytes could not be checked for keys (binary files). */
export function unredactedAttachments(bundle: ShareBundle): ShareAttachment[] {
  return Object.values(bundle.attachments).filter((attachment) => attachment.unredacted === true && attachment.data !== undefined);
}

/** A copy of the bundle with the files that could not be checked for keys left out (their data dropped, the reason said). */
export function withoutUnredactedAttachments(bundle: ShareBundle): ShareBundle {
  const attachments: Record<string, ShareAttachment> = {};
  for (const [key, attachment] of Object.entries(bundle.attachments)) {
    if (attachment.unredacted && attachment.data !== undefined) {
      const { data: _data, mediaType: _type, unredacted: _mark, ...rest } = attachment;
      attachments[key] = { ...rest, skipReason: "not-redactable" };
    } else attachments[key] = attachment;
  }
  const copy: ShareBundle = {
    ...bundle,
    attachments,
    stats: { ...bundle.stats, embeddedCount: Object.values(attachments).filter((a) => a.data !== undefined).length, sizeBytes: 0 },
  };
  copy.stats.sizeBytes = sizeOf(copy);
  return copy;
}

/** Empties the data of images in imported messages that are larger than a bundle may embed. */
export function limitSharedImages(messages: ChatMessage[]): void {
  for (const message of messages) {
    if (!Array.isArray(message.content)) continue;
    for (const block of message.content) {
      if (block.type === "image" && base64DecodedLength(block.source.data) > SHARE_FILE_LIMIT) block.source.data = "";
    }
  }
}

/** The bundle as compact JSON, the text of a ".tarvolen.json" file. */
export function serializeShareBundle(bundle: ShareBundle): string {
  // The preview mark stays out of the file.
  const attachments = Object.fromEntries(
    Object.entries(bundle.attachments).map(([key, { unredacted: _mark, ...attachment }]) => [key, attachment]),
  );
  return JSON.stringify({ ...bundle, attachments });
}
