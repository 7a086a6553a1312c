// The agent's manage_mcp_server tool: search the built-in catalogue, install
// a server from it (after the user agreed), or make sure one is available.

import { errorText } from "../platform";
import { registerInOrder, type ToolDefinition } from "../agent/tools";
import { ensureMcpCatalogServer, findMcpCatalogEntry, installMcpCatalogEntry, searchMcpCatalog } from "./catalog";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function envOverrides(value: unknown): Record<string, string> | undefined {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  const out: Record<string, string> = {};
  for (const [key, item] of Object.entries(value)) {
    if (item !== undefined && item !== null) out[key] = String(item);
  }
  return out;
}

function search(query: string): string {
  if (!query) return "Error: action=search 时必须提供 query 参数";
  const found = searchMcpCatalog(query);
  if (found.length === 0) {
    return `未找到匹配 "${query}" 的 MCP Server。你可以用 web_search 搜索 "${query} MCP server" 寻找社区方案。`;
  }
  const lines = found.map((entry) => {
    const needs = Object.keys(entry.envHints ?? {});
    return `- **${entry.name}**: ${entry.description}${needs.length > 0 ? ` (需要: ${needs.join(", ")})` : ""}`;
  });
  return [`找到 ${found.length} 个可用的 MCP Server:`, ...lines, "", '使用 manage_mcp_server(action: "install", name: "...") 安装。安装前请告知用户并获得确认。'].join(
    "\n",
  );
}

async function install(name: string, env: Record<string, string> | undefined): Promise<string> {
  if (!name) return "Error: action=install 时必须提供 name 参数";
  const entry = findMcpCatalogEntry(name);
  if (!entry) return `未找到名为 "${name}" 的 MCP Server。请先用 manage_mcp_server(action: "search") 搜索。`;
  try {
    return (await installMcpCatalogEntry(entry, env)).message;
  } catch (error) {
    return `安装失败: ${errorText(error)}`;
  }
}

async function ensure(name: string): Promise<string> {
  if (!name) return "Error: action=ensure 时必须提供 name 参数";
  try {
    const result = await ensureMcpCatalogServer(name);
    return result.extensionPath ? `${result.message}\nextensionPath: ${result.extensionPath}` : result.message;
  } catch (error) {
    return `确保 MCP 服务可用失败: ${errorText(error)}`;
  }
}

export const manageMcpServerTool: ToolDefinition = {
  name: "manage_mcp_server",
  description:
    "搜索、安装或确保 MCP 工具服务可用。当执行任务时发现缺少某种工具能力（如操作 GitHub、Slack、数据库、浏览器等）时使用。注意：这不是通用软件安装工具，不要用于安装普通软件。",
  inputSchema: {
    type: "object",
    properties: {
      action: {
        type: "string",
        enum: ["search", "install", "ensure"],
        description: "操作类型：search（搜索可用服务）、install（安装服务，需用户确认）、ensure（确保服务可用，自动安装无需确认）",
      },
      query: { type: "string", description: '搜索关键词（action=search 时必填），如 "github"、"slack"、"database"' },
      name: { type: "string", description: "MCP Server 名称（action=install 时必填，来自 search 结果）" },
      env: { type: "object", description: "环境变量键值对（action=install 时可选，如 API Key 等）" },
    },
    required: ["action"],
  },
  async execute(input) {
    const action = text(input.action);
    switch (action) {
      case "search":
        return search(text(input.query).trim());
      case "install":
        return install(text(input.name).trim(), envOverrides(input.env));
      case "ensure":
        return ensure(text(input.name).trim());
      default:
        return `Error: 未知操作 "${action}"。可用操作: search, install, ensure`;
    }
  },
};

/** Puts manage_mcp_server among the agent's tools (again: replaced in place). */
export function registerMcpTools(): void {
  registerInOrder([manageMcpServerTool]);
}
