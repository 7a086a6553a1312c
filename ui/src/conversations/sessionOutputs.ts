// What a conversation produces beside its message file. Its output folder
// ("outputs") takes generated files when no workspace is open, attached
// images and the output snapshots. Long tool results leave the conversation:
// the full text goes to a file of the conversation's own
// ("results/<tool-use id>.txt"), and the conversation (and so every later
// model request) keeps a short reference with the beginning of the text.
// Lengths are UTF-16 code units.

import { fs } from "../platform";
import { joinPath } from "../base/pathUtils";
import { getConversationDir } from "./conversationStorage";

/** A result longer than this is offloaded; one of exactly this length stays. */
export const OFFLOAD_THRESHOLD = 8_192;
const PREVIEW_CHARS = 500;

export const DISK_REF_PREFIX = "[session-memory:";
export const DISK_REF_SUFFIX = "]";

export interface ProcessedToolResult {
  stored: string;
  offloaded: boolean;
}

export function shouldOffload(text: string): boolean {
  return text.length > OFFLOAD_THRESHOLD;
}

/** The text a conversation keeps in place of an offloaded result. */
export function createDiskRef(toolUseId: string, text: string): string {
  const shown = Math.min(PREVIEW_CHARS, text.length);
  const preview = text.slice(0, PREVIEW_CHARS) + (text.length > PREVIEW_CHARS ? "..." : "");
  return [
    `${DISK_REF_PREFIX}${toolUseId}${DISK_REF_SUFFIX}`,
    `[Full output: ${text.length} chars, showing first ${shown} chars]`,
    preview,
  ].join("\n");
}

/** The conversation's output folder, created with its parents when missing. */
export async function getSessionOutputDir(conversationId: string): Promise<string> {
  const dir = joinPath(await getConversationDir(conversationId), "outputs");
  await fs.mkdir(dir, { recursive: true });
  return dir;
}

/** Removes the conversation's offloaded results; failures are ignored. */
export async function cleanupConversationResults(conversationId: string): Promise<void> {
  try {
    const dir = joinPath(await getConversationDir(conversationId), "results");
    if (await fs.exists(dir)) await fs.remove(dir, { recursive: true });
  } catch {
    // ignored: the conversation is going anyway
  }
}

/** Writes the full text to the conversation's results folder and answers the reference. */
export async function offloadResult(conversationId: string, toolUseId: string, text: string): Promise<string> {
  const dir = joinPath(await getConversationDir(conversationId), "results");
  await fs.mkdir(dir, { recursive: true });
  // A tool-use id comes from the model's provider: no separator may turn it into a path.
  const fileName = `${toolUseId.replace(/[/\\]/g, "_")}.txt`;
  await fs.writeTextFile(joinPath(dir, fileName), text);
  return createDiskRef(toolUseId, text);
}

/** The text to store for a tool result; failures reach the caller, which then keeps the full text. */
export async function processToolResult(conversationId: string, toolUseId: string, text: string): Promise<ProcessedToolResult> {
  if (!shouldOffload(text)) return { stored: text, offloaded: false };
  return { stored: await offloadResult(conversationId, toolUseId, text), offloaded: true };
}
