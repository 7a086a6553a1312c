// Two tools that serve the loop itself: request_workspace asks the user for
// the folder the conversation works in; tool_search finds deferred tools (the
// prompt names them only) and loads their full definitions for the next turns.

import { markToolLoaded, rankToolsForSearch } from "../routing/toolSelection";
import { getSystemInfo, type SystemInfo } from "../sandbox";
import { getCurrentLoopContext, requestWorkspace } from "./approvals";
import { getOfferedTools } from "./registry";
import type { ToolDefinition } from "./types";

/** Folder names a user may mention, by the lower-cased hint. */
export const FOLDER_HINTS: Readonly<Record<string, keyof Pick<SystemInfo, "downloads" | "desktop" | "documents" | "home">>> = {
  下载: "downloads",
  下载文件夹: "downloads",
  downloads: "downloads",
  桌面: "desktop",
  desktop: "desktop",
  文档: "documents",
  文档文件夹: "documents",
  documents: "documents",
  主目录: "home",
  home: "home",
};

async function suggestedFolder(hint: unknown): Promise<string | undefined> {
  if (typeof hint !== "string") return undefined;
  const key = FOLDER_HINTS[hint.trim().toLowerCase()];
  if (!key) return undefined;
  try {
    return (await getSystemInfo())[key];
  } catch {
    return undefined;
  }
}

export const requestWorkspaceTool: ToolDefinition = {
  name: "request_workspace",
  description: "请求用户选择工作区文件夹。当用户的请求涉及文件操作但没有设置工作区时，调用此工具让用户选择工作目录。",
  inputSchema: {
    type: "object",
    properties: {
      reason: {
        type: "string",
        description: '向用户解释为什么需要选择工作区，例如"你想整理文件，需要先选择一个工作目录"',
      },
      folder_hint: {
        type: "string",
        description: '用户提到的文件夹名称，如"下载"、"桌面"、"文档"。工具会自动解析为完整路径',
      },
    },
    required: ["reason"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const suggested = await suggestedFolder(input.folder_hint);
    const conversationId = getCurrentLoopContext()?.conversationId ?? "";
    const chosen = await requestWorkspace(String(input.reason ?? ""), conversationId, suggested);
    return chosen ? `用户已选择工作区：${chosen}` : "用户取消了工作区选择。请告知用户需要先选择工作目录才能进行文件操作。";
  },
};

const DEFAULT_SEARCH_RESULTS = 5;

export const toolSearchTool: ToolDefinition = {
  name: "tool_search",
  description:
    "搜索并加载延迟加载的工具。当你需要使用系统提示中列出的延迟加载工具时，先用此工具获取完整参数定义，然后就可以在后续回合中直接调用该工具。",
  inputSchema: {
    type: "object",
    properties: {
      query: { type: "string", description: "搜索关键词，可以是工具名称或功能描述" },
      max_results: { type: "number", description: "最多返回几个结果（默认 5）" },
    },
    required: ["query"],
  },
  isConcurrencySafe: true,
  async execute(input) {
    const query = String(input.query ?? "");
    const asked = Number(input.max_results);
    const limit = Number.isFinite(asked) && asked > 0 ? Math.floor(asked) : DEFAULT_SEARCH_RESULTS;
    const found = rankToolsForSearch(query, getOfferedTools(), limit);
    if (found.length === 0) return `未找到匹配 "${query}" 的工具。请尝试其他关键词。`;
    for (const tool of found) markToolLoaded(tool.name);
    const entries = found.map(
      (tool) =>
        `### ${tool.name}\n${tool.description}\n\n参数 Schema:\n\`\`\`json\n${JSON.stringify(tool.inputSchema, null, 2)}\n\`\`\``,
    );
    return `找到 ${found.length} 个工具：\n\n${entries.join("\n\n---\n\n")}\n\n以上工具已加载，可以在后续回合中直接调用。`;
  },
};

export const WORKSPACE_TOOLS: readonly ToolDefinition[] = [requestWorkspaceTool, toolSearchTool];
