// What the activity log summarises of a conversation: the files its tool
// calls named (with the text of the last successful read), how often each
// tool ran, and which MCP servers' tools it used. Calls the user declined
// never ran and are left out.

import type { ChatMessage } from "../../../conversations/records";
import { inputPath } from "../../../base/commandText";
import { toolGroup } from "../../../base/commandText";

export type AccessOperation = "read" | "write" | "execute";

export interface AccessedFileEntry {
  path: string;
  operation: AccessOperation;
  /** The last successful read of the path. */
  content?: string;
}

export interface ActivitySummary {
  files: AccessedFileEntry[];
  /** Calls per tool, in order of first use. */
  toolCounts: Map<string, number>;
  /** MCP server names, in order of first use. */
  usedServers: string[];
  total: number;
}

/** The operation a tool performs on the path it names; the first call on a path decides. */
function accessOperation(toolName: string): AccessOperation {
  const group = toolGroup(toolName);
  if (group === "write" || group === "create") return "write";
  if (group === "command") return "execute";
  return "read";
}

/** The server of an MCP tool ("server__tool"); null for the program's own tools. */
export function mcpServerOf(toolName: string): string | null {
  const at = toolName.indexOf("__", 1);
  return at > 0 ? toolName.slice(0, at) : null;
}

export function summarizeActivity(messages: readonly ChatMessage[]): ActivitySummary {
  const files = new Map<string, AccessedFileEntry>();
  const contents = new Map<string, string>();
  const toolCounts = new Map<string, number>();
  const usedServers: string[] = [];
  let total = 0;

  for (const message of messages) {
    for (const call of message.toolCalls ?? []) {
      if (call.cancelled) continue;
      total++;
      toolCounts.set(call.name, (toolCounts.get(call.name) ?? 0) + 1);
      const server = mcpServerOf(call.name);
      if (server && !usedServers.includes(server)) usedServers.push(server);
      const path = inputPath(call.input);
      if (!path) continue;
      const result = call.result;
      if (toolGroup(call.name) === "read" && typeof result === "string" && !/^error:/i.test(result)) contents.set(path, result);
      if (!files.has(path)) files.set(path, { path, operation: accessOperation(call.name) });
    }
  }

  const entries = [...files.values()].map((entry) => {
    const content = contents.get(entry.path);
    return content === undefined ? entry : { ...entry, content };
  });
  return { files: entries, toolCounts, usedServers, total };
}

const SHORTER_NAMES: readonly [string, string][] = [
  ["Get System Info", "System Info"],
  ["List Directory", "List Dir"],
  ["Read File", "Read"],
  ["Write File", "Write"],
  ["Run Command", "Run"],
];

/** The chip label of a tool: words from its snake-case name, capitalised, a few shortened. */
export function toolDisplayName(toolName: string): string {
  let label = toolName
    .replace(/_/g, " ")
    .split(" ")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
  for (const [long, short] of SHORTER_NAMES) label = label.replace(long, short);
  return label;
}

export const CONTENT_SHOWN_CHARS = 2000;

/** A read file's text as the log shows it: its first 2000 characters and a note of how many were left out. */
export function shownContent(content: string): string {
  if (content.length <= CONTENT_SHOWN_CHARS) return content;
  return `${content.slice(0, CONTENT_SHOWN_CHARS)}\n\n... (${content.length - CONTENT_SHOWN_CHARS} more characters)`;
}
