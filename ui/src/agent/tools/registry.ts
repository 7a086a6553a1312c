// The process-wide registry of built-in tools, the list offered to the model
// (built-in tools, then those of connected MCP servers), and `executeTool`,
// the one way a tool call is carried out: permission gate, dispatch, result
// shaping.

import type { CommandConfirmCallback, FilePermissionCallback } from "./approvals";
import { gateCommand, gateFileAccess, gateImagePaths } from "./permissionGate";
import { limitToolResult } from "./resultLimits";
import { toolLinks } from "./toolLinks";
import { isMacOS } from "../sandbox";
import { BROWSER_BRIDGE_SERVER, BUILTIN_TOOL_ORDER, FILE_TOOL_CAPABILITY, IMAGE_TOOL_PATHS, type ToolContext, type ToolDefinition, type ToolInput, type ToolResult } from "./types";

function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

function requiredParameters(tool: ToolDefinition): string[] {
  return tool.inputSchema.required ?? [];
}

function parseErrorText(tool: ToolDefinition): string {
  const lines = [`Error: 工具 "${tool.name}" 的调用参数不是合法 JSON，无法解析。`];
  const required = requiredParameters(tool);
  if (required.length > 0) lines.push(`该工具的必填参数：${required.join(", ")}`);
  lines.push("请重新调用该工具，arguments 字段必须是严格序列化的 JSON 字符串。如果连续多次失败，可能是模型本轮输出已达上限。");
  return lines.join("\n");
}

function missingParametersText(tool: ToolDefinition, missing: string[]): string {
  const lines = [`Error: tool "${tool.name}" is missing required parameter(s): ${missing.join(", ")}.`, "Expected parameters:"];
  for (const name of requiredParameters(tool)) {
    const schema = tool.inputSchema.properties[name];
    const type = schema?.type || "string";
    lines.push(`  ${name}: ${type}${schema?.description ? ` — ${schema.description}` : ""}`);
  }
  lines.push("Please retry with all required parameters.");
  return lines.join("\n");
}

export class ToolRegistry {
  private readonly tools = new Map<string, ToolDefinition>();

  /** A second definition of a name replaces the first and keeps its place. */
  register(definition: ToolDefinition): void {
    this.tools.set(definition.name, definition);
  }

  get(name: string): ToolDefinition | undefined {
    return this.tools.get(name);
  }

  has(name: string): boolean {
    return this.tools.has(name);
  }

  getAll(): ToolDefinition[] {
    return [...this.tools.values()];
  }

  remove(name: string): void {
    this.tools.delete(name);
  }

  /** Puts the tools in order by `rank` (lower first); equal ranks keep their order. */
  sortBy(rank: (name: string) => number): void {
    const sorted = [...this.tools.values()].map((tool, index) => ({ tool, index })).sort((a, b) => rank(a.tool.name) - rank(b.tool.name) || a.index - b.index);
    this.tools.clear();
    for (const { tool } of sorted) this.tools.set(tool.name, tool);
  }

  /** Checks the input and runs the tool; every failure becomes a result text. */
  async execute(name: string, input: ToolInput, context?: ToolContext): Promise<ToolResult> {
    const tool = this.tools.get(name);
    if (!tool) return `Error: Unknown tool "${name}"`;
    if (Object.hasOwn(input, "_parse_error")) return parseErrorText(tool);
    const missing = requiredParameters(tool).filter((key) => input[key] === undefined || input[key] === null);
    if (missing.length > 0) return missingParametersText(tool, missing);
    try {
      return await tool.execute(input, context);
    } catch (reason) {
      return `Error executing tool "${name}": ${errorMessage(reason)}`;
    }
  }
}

export const toolRegistry = new ToolRegistry();

/**
 * Registers the given built-in tools in the order they are offered; names
 * outside that order come last. Tools registered by a later call (the
 * subsystems above the agent bring theirs) still take their offered place.
 */
export function registerInOrder(definitions: readonly ToolDefinition[]): void {
  const rank = (name: string) => {
    const index = BUILTIN_TOOL_ORDER.indexOf(name as (typeof BUILTIN_TOOL_ORDER)[number]);
    return index < 0 ? BUILTIN_TOOL_ORDER.length : index;
  };
  for (const definition of definitions) toolRegistry.register(definition);
  toolRegistry.sortBy(rank);
}

export { BROWSER_BRIDGE_SERVER };

export const BROWSER_BRIDGE_HIDDEN_TOOLS: ReadonlySet<string> = new Set([
  "playwright__browser_tabs",
  "playwright__browser_tab_open",
  "playwright__browser_navigate",
  "playwright__browser_click",
  "playwright__browser_type",
  "playwright__browser_select_option",
  "playwright__browser_take_screenshot",
  "playwright__browser_snapshot",
  "playwright__browser_run_code",
  "playwright__browser_wait_for",
  "playwright__browser_tab_close",
  "playwright__browser_press_key",
  "playwright__browser_scroll",
  "playwright__browser_drag",
  "playwright__browser_hover",
  "playwright__browser_handle_dialog",
  "playwright__browser_file_upload",
]);

/** Registered tools in order, then the MCP tools whose names are free. */
export function getOfferedTools(): ToolDefinition[] {
  const links = toolLinks();
  const offered = toolRegistry.getAll();
  const taken = new Set(offered.map((tool) => tool.name));
  const bridgeConnected = links.isMcpServerConnected(BROWSER_BRIDGE_SERVER);
  for (const tool of links.listMcpTools()) {
    if (taken.has(tool.name)) continue;
    if (bridgeConnected && BROWSER_BRIDGE_HIDDEN_TOOLS.has(tool.name)) continue;
    taken.add(tool.name);
    offered.push(tool);
  }
  return offered;
}

// Linux reports EACCES as "Permission denied"; macOS's privacy refusals read "Operation not permitted".
const ACCESS_REFUSAL = /operation not permitted|EACCES|EPERM|access is denied|permission denied/i;

const MACOS_PRIVACY_HINT =
  "macOS 系统未授权塔沃AI访问此位置。请前往「系统设置 → 隐私与安全性 → 文件和文件夹」中授权塔沃AI，然后重启塔沃AI。";
const LINUX_ACCESS_HINT = "系统拒绝了塔沃AI对此位置的访问。请检查此位置的文件权限（所有者与读写权限），然后重试。";

/** Carries out one tool call: the permission gate, then the tool, then the limits on its text. */
export async function executeTool(
  name: string,
  input: ToolInput,
  commandConfirmCallback?: CommandConfirmCallback,
  filePermissionCallback?: FilePermissionCallback,
  toolContext?: ToolContext,
  contextUsagePercent?: number,
): Promise<ToolResult> {
  const gateOptions = { commandConfirmCallback, filePermissionCallback, toolContext };
  if (name === "run_command" && typeof input.command === "string") {
    const refusal = await gateCommand(input, gateOptions);
    if (refusal !== null) return refusal;
  } else if (FILE_TOOL_CAPABILITY[name] !== undefined) {
    const refusal = await gateFileAccess(name, input, gateOptions);
    if (refusal !== null) return refusal;
  } else if (IMAGE_TOOL_PATHS[name] !== undefined) {
    const refusal = await gateImagePaths(name, input, gateOptions);
    if (refusal !== null) return refusal;
  }

  if (toolRegistry.has(name)) {
    const result = await toolRegistry.execute(name, input, toolContext);
    if (typeof result !== "string") return result;
    if (FILE_TOOL_CAPABILITY[name] !== undefined && ACCESS_REFUSAL.test(result)) {
      return `${result}\n\n${isMacOS() ? MACOS_PRIVACY_HINT : LINUX_ACCESS_HINT}`;
    }
    return limitToolResult(name, result, contextUsagePercent);
  }

  const split = name.indexOf("__");
  if (split > 0) {
    const server = name.slice(0, split);
    const tool = name.slice(split + 2);
    const links = toolLinks();
    if (links.isMcpServerConnected(server)) {
      const result = await links.callMcpTool(server, tool, input);
      return typeof result === "string" ? limitToolResult(name, result, contextUsagePercent) : result;
    }
    return `Error: the MCP server "${server}" is not connected, so its tool "${tool}" could not run. Reconnect the server in the MCP toolbox and try again.`;
  }
  return `Error: Unknown tool "${name}"`;
}
