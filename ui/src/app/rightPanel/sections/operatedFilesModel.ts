// The panel's list of files the agent touched in a conversation: every file
// read, written or created, each once, creations first, the most recent
// first within one kind.

import { File, FileBraces, FileCode, FileImage, FileText, type LucideIcon } from "lucide-react";
import type { ChatMessage } from "../../../conversations/records";
import { extractOperatedFiles, type FileOperation } from "../../../base/operatedFiles";
import { basename } from "../../../base/pathUtils";

export interface OperatedFileEntry {
  path: string;
  operation: FileOperation;
  /** Position in the extraction; later is more recent. */
  order: number;
}

const OPERATION_RANK: Record<FileOperation, number> = { create: 0, write: 1, delete: 2, read: 3 };

/** The operated files of a conversation's messages, merged by path and sorted for the panel. */
export function operatedFileEntries(messages: readonly ChatMessage[]): OperatedFileEntry[] {
  const calls = messages.flatMap((message) => message.toolCalls ?? []);
  const byPath = new Map<string, OperatedFileEntry>();
  extractOperatedFiles(calls, { mode: "file-ops" }).forEach((file, order) => {
    const earlier = byPath.get(file.path);
    // A later read never hides what was done to the file before it.
    if (earlier && file.operation === "read") return;
    byPath.set(file.path, { path: file.path, operation: file.operation, order });
  });
  return [...byPath.values()].sort((a, b) => OPERATION_RANK[a.operation] - OPERATION_RANK[b.operation] || b.order - a.order);
}

const ICON_EXTENSIONS: readonly [LucideIcon, readonly string[]][] = [
  [FileCode, ["ts", "tsx", "js", "jsx", "py", "rs", "go", "java", "cpp", "c", "h"]],
  [FileBraces, ["json", "yaml", "yml", "toml", "xml"]],
  [FileText, ["md", "txt", "log"]],
  [FileImage, ["png", "jpg", "jpeg", "gif", "svg", "webp"]],
];

/** The row icon of a file, by its extension. */
export function fileIcon(path: string): LucideIcon {
  const name = basename(path);
  const dot = name.lastIndexOf(".");
  const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  return ICON_EXTENSIONS.find(([, extensions]) => extensions.includes(extension))?.[0] ?? File;
}
