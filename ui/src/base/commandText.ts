// Reading the text of a tool call: a shell-like argument splitter, the test
// for an error result, and the path or command a call names in its input.
// The views, the skills and the agent share them.

/**
 * Splits a command line the way a shell splits words: quotes group and are
 * dropped, a backslash (outside single quotes) takes the next character as
 * it is, and a quoted empty pair gives an empty argument.
 */
export function splitCommandArgs(text: string): string[] {
  const args: string[] = [];
  let current = "";
  let quoted = false;
  let inSingle = false;
  let inDouble = false;
  let escaping = false;
  for (const ch of text) {
    if (escaping) {
      current += ch;
      escaping = false;
    } else if (ch === "\\" && !inSingle) {
      escaping = true;
    } else if (ch === '"' && !inSingle) {
      inDouble = !inDouble;
      quoted = true;
    } else if (ch === "'" && !inDouble) {
      inSingle = !inSingle;
      quoted = true;
    } else if ((ch === " " || ch === "\t") && !inSingle && !inDouble) {
      if (current !== "" || quoted) args.push(current);
      current = "";
      quoted = false;
    } else {
      current += ch;
    }
  }
  if (escaping) current += "\\";
  if (current !== "" || quoted) args.push(current);
  return args;
}

/** Whether a tool result reports a failure: it starts with "Error:" or "Error " (after leading white space). */
export function isErrorResult(text: string | undefined | null): boolean {
  if (typeof text !== "string") return false;
  const trimmed = text.trimStart();
  return trimmed.startsWith("Error:") || trimmed.startsWith("Error ");
}

export const stringField = (input: Record<string, unknown> | undefined, ...keys: string[]): string => {
  for (const key of keys) {
    const value = input?.[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return "";
};

/** The path a file tool names in its input. */
export const inputPath = (input: Record<string, unknown> | undefined): string =>
  stringField(input, "path", "file_path", "filePath");

/** The command a command tool runs. */
export const inputCommand = (input: Record<string, unknown> | undefined): string => stringField(input, "command", "cmd");

/** The fields of a tool call that the views and the outputs read. */
export interface ToolCallLike {
  id?: string;
  name: string;
  input?: Record<string, unknown>;
  result?: string;
  isExecuting?: boolean;
  hidden?: boolean;
  startTime?: number;
  /** Declined by the user when asked: it never ran. */
  cancelled?: boolean;
  /** The call failed, or the user's stop cut it off. */
  isError?: boolean;
}

export type ToolGroup = "read" | "write" | "create" | "command" | "skill";

const TOOL_GROUPS: Readonly<Record<ToolGroup, readonly string[]>> = {
  read: ["read_file", "read", "get_file_contents"],
  write: ["write_file", "edit_file", "write", "edit"],
  create: ["create_file", "create"],
  command: ["run_command", "bash", "execute", "shell"],
  skill: ["use_skill"],
};

/** The group a tool name belongs to, or null. */
export function toolGroup(name: string): ToolGroup | null {
  for (const group of Object.keys(TOOL_GROUPS) as ToolGroup[]) {
    if (TOOL_GROUPS[group].includes(name)) return group;
  }
  return null;
}
