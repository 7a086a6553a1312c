// The one shape of every tool the agent can use (built-in, from other
// subsystems, or from an MCP server), the context a call runs with, and the
// shared table of tool names.

import type { ToolResultBlock } from "../../conversations/records";

/** One parameter of a tool's input schema. */
export interface ToolParameterSchema {
  type: string;
  description?: string;
  enum?: readonly string[];
  items?: unknown;
  /** For an object parameter: its own members. */
  properties?: Record<string, ToolParameterSchema>;
  required?: string[];
}

/** The JSON Schema object the model reads. */
export interface ToolInputSchema {
  type: "object";
  properties: Record<string, ToolParameterSchema>;
  required?: string[];
  [key: string]: unknown;
}

/** What a call is run with; every field may be absent (sub-agents pass only the workspace). */
export interface ToolContext {
  workspacePath?: string | null;
  /** The run of the agent loop that made the call; keys the loop context and the edit lock. */
  loopId?: string;
  conversationId?: string;
}

/** A text, or text and image blocks (read_file on images, the computer tool, some MCP tools). */
export type ToolResult = string | ToolResultBlock[];

export type ToolInput = Record<string, unknown>;

export interface ToolDefinition {
  name: string;
  /** May be a getter: run_command's names the current platform. */
  readonly description: string;
  inputSchema: ToolInputSchema;
  /** Reports expected failures as result texts beginning "Error"; throws only on faults it does not expect. */
  execute(input: ToolInput, context?: ToolContext): Promise<ToolResult>;
  /** Whether the call may run beside other calls of its batch; absent counts as no. */
  isConcurrencySafe?: boolean | ((input: ToolInput) => boolean);
}

/** The text view of a result: a text unchanged; a list's text blocks joined, or "[image]" when none. */
export function resultToText(result: ToolResult): string {
  if (typeof result === "string") return result;
  const text = result
    .filter((block): block is Extract<ToolResultBlock, { type: "text" }> => block.type === "text")
    .map((block) => block.text)
    .join("\n");
  return text === "" ? "[image]" : text;
}

/** Whether this call of the tool may run beside others. */
export function isCallConcurrencySafe(tool: ToolDefinition | undefined, input: ToolInput): boolean {
  const flag = tool?.isConcurrencySafe;
  if (typeof flag === "function") {
    try {
      return flag(input) === true;
    } catch {
      return false;
    }
  }
  return flag === true;
}

export const TOOL_NAMES = {
  GET_SYSTEM_INFO: "get_system_info",
  READ_FILE: "read_file",
  WRITE_FILE: "write_file",
  EDIT_FILE: "edit_file",
  LIST_DIRECTORY: "list_directory",
  SEARCH_FILES: "search_files",
  FIND_FILES: "find_files",
  RUN_COMMAND: "run_command",
  WEB_SEARCH: "web_search",
  HTTP_FETCH: "http_fetch",
  GENERATE_IMAGE: "generate_image",
  PROCESS_IMAGE: "process_image",
  USE_SKILL: "use_skill",
  READ_SKILL_FILE: "read_skill_file",
  SKILL_VIEW: "skill_view",
  SKILL_MANAGE: "skill_manage",
  DELEGATE_TO_AGENT: "delegate_to_agent",
  REPORT_PLAN: "report_plan",
  IMPROVE_SKILL_DESCRIPTION: "improve_skill_description",
  UPDATE_MEMORY: "update_memory",
  UPDATE_SOUL: "update_soul",
  RECALL: "recall",
  READ_MEMORY: "read_memory",
  TODO_WRITE: "todo_write",
  MANAGE_SCHEDULED_TASK: "manage_scheduled_task",
  MANAGE_TRIGGER: "manage_trigger",
  MANAGE_FILE_WATCH: "manage_file_watch",
  MANAGE_MCP_SERVER: "manage_mcp_server",
  CLIPBOARD_READ: "clipboard_read",
  CLIPBOARD_WRITE: "clipboard_write",
  SYSTEM_NOTIFY: "system_notify",
  COMPUTER: "computer",
  LOG_TASK_COMPLETION: "log_task_completion",
  REQUEST_WORKSPACE: "request_workspace",
  TOOL_SEARCH: "tool_search",
  SAVE_AGENT: "save_agent",
  TEST_SKILL_TRIGGER: "test_skill_trigger",
} as const;

export type ToolName = (typeof TOOL_NAMES)[keyof typeof TOOL_NAMES];

/** The built-in tools in the order they are registered and offered. */
/** The MCP server of the browser bridge, whose tools stand in for some built-in ones while it is connected. */
export const BROWSER_BRIDGE_SERVER = "tarvolen-browser-bridge";

export const BUILTIN_TOOL_ORDER: readonly ToolName[] = [
  "get_system_info",
  "read_file",
  "write_file",
  "edit_file",
  "list_directory",
  "run_command",
  "search_files",
  "find_files",
  "use_skill",
  "read_skill_file",
  "report_plan",
  "generate_image",
  "process_image",
  "http_fetch",
  "web_search",
  "delegate_to_agent",
  "update_memory",
  "update_soul",
  "recall",
  "read_memory",
  "todo_write",
  "manage_scheduled_task",
  "manage_trigger",
  "save_agent",
  "log_task_completion",
  "manage_mcp_server",
  "manage_file_watch",
  "clipboard_read",
  "clipboard_write",
  "system_notify",
  "computer",
  "request_workspace",
  "test_skill_trigger",
  "improve_skill_description",
  "skill_view",
  "skill_manage",
  "tool_search",
];

/** The six file tools and the capability each one's path needs. */
export const FILE_TOOL_CAPABILITY: Readonly<Record<string, "read" | "write">> = {
  read_file: "read",
  list_directory: "read",
  search_files: "read",
  find_files: "read",
  write_file: "write",
  edit_file: "write",
};

/** The paths the image tools read and write, by input field; they pass the same gate as the file tools. */
export const IMAGE_TOOL_PATHS: Readonly<Record<string, readonly (readonly [string, "read" | "write"])[]>> = {
  process_image: [
    ["input_path", "read"],
    ["output_path", "write"],
  ],
  generate_image: [["save_path", "write"]],
};
