// The agent's tools for remembering and accounting for its work: memories
// (update_memory, read_memory, recall), the task log (log_task_completion),
// the personality file (update_soul) and the conversation's plan
// (todo_write). Each answers the model with a text; failures are texts too.

import { useChatStore } from "../../conversations/chatStore";
import { generateId } from "../../base/ids";
import { addTodo, getTodos, renderTodoList, replaceTodos, updateTodo, type TodoStatus } from "../../conversations/todoStore";
import {
  clearAllMemories,
  deleteMemory,
  guardMemoryText,
  normalizeMemoryType,
  readMemoryFile,
  saveSoul,
  scanMemoryFiles,
  touchMemory,
  writeMemory,
  type MemoryHeader,
} from "../../conversations/memory";
import { appendTaskLog, readTaskLog, type TaskCategory } from "../../conversations/taskLog";
import { useSettingsStore } from "../../settings";
import { isContentSafetyError, type ContentSafetyError } from "../../base/contentGuard";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import type { ToolContext, ToolDefinition, ToolInput } from "./types";

/** The tools here always answer with a text. */
export type MemoryToolDefinition = Omit<ToolDefinition, "execute"> & {
  execute(input: ToolInput, context?: ToolContext): Promise<string>;
};

const DESCRIPTION_CHARS = 80;
const DEFAULT_NAME_CHARS = 40;
const RECALL_BODY_CHARS = 150;
const RECALL_DEFAULT_LIMIT = 10;
const MEMORY_TYPE_ENUM = ["user", "feedback", "project", "reference"];
const TODO_STATUSES: readonly TodoStatus[] = ["pending", "in_progress", "completed", "cancelled"];

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The context's workspace, else the current one, else none (global memories only). */
function workspaceOf(context?: ToolContext): string | null {
  return context?.workspacePath || useWorkspaceStore.getState().currentPath || null;
}

/** Local time as "MM-DD HH:mm". */
export function shortDate(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function blockedText(error: ContentSafetyError): string {
  const lines = error.scan.findings
    .filter((f) => f.severity === "critical" || f.severity === "high")
    .map((f) => `  [${f.patternId}] ${f.description} (line ${f.line}: "${f.match}")`);
  return [
    "Error: memory content was blocked by the safety scanner.",
    "Matched patterns:",
    ...lines,
    "Rewrite the memory without these patterns and retry.",
  ].join("\n");
}

const lock = (isPrivate: boolean) => (isPrivate ? " 🔒" : "");

/** The memory of that file name, global ones first, with the workspace it belongs to. */
async function findMemory(
  fileName: string,
  workspacePath: string | null,
): Promise<{ header: MemoryHeader; workspacePath: string | null } | null> {
  const global = (await scanMemoryFiles(null)).find((h) => h.filename === fileName);
  if (global) return { header: global, workspacePath: null };
  if (!workspacePath) return null;
  const local = (await scanMemoryFiles(workspacePath)).find((h) => h.filename === fileName);
  return local ? { header: local, workspacePath } : null;
}

const notFoundForEdit = (fileName: string) =>
  `Error: filename="${fileName}" 不存在。请确认拼写（参考 <memory-index>），或改用 action=append 新写一条。`;

// ---------------------------------------------------------------------------
// update_memory

const UPDATE_MEMORY_DESCRIPTION = `保存、修改或删除长期记忆。写之前先看 system prompt 里的记忆索引（<memory-index>）：如果已经有同一主题的记忆，用 edit 修改或用 delete 删掉过时的那条，不要再 append 一条重复的。

## 四种 action
- append（默认）：新写一条。只在索引里没有相近主题时使用。
- edit：按 filename 覆盖一条已有记忆（内容整体替换）。
- delete：按 filename 删除一条过时或错误的记忆。
- clear：清空当前范围的全部记忆。只有用户明确要求时才用。

## 4 类记忆 type
- user：用户的角色、目标、知识水平、长期偏好。
- feedback：用户对你做法的纠正或确认。正文按 "规则 + Why + How to apply" 组织。
- project：项目进展、关键决策、约束条件。正文按 "事实 + Why + How to apply" 组织。
- reference：外部资源的指针（文档链接、看板地址、频道名）。

## 不要保存
- 一次性任务的结果（"已翻译完成"、"已导出"）。
- 临时状态（"端口被占用"、"测试通过"）。
- 能从项目本身推出来的信息（目录结构、技术栈、文件路径）。
- 闲聊和一次性查询。
- 项目规则文件 .tarvolen/TARVOLEN.md 里已经写了的内容。
即使用户让你"记住"一整份清单，也只保存其中出乎意料、以后真正用得上的部分。

## 写入前必查
- 新主题 → append。
- 与已有记忆的值冲突 → edit（或 delete 后再 append）。**永远不要留下两条值矛盾的记忆并存**。
- 对已有记忆的补充 → edit。
- 完全重复 → 跳过，不要写。
写之前问自己三个问题：
1. 这是对已有记忆的冲突或补充吗？
2. 两条记忆并排放着，会不会让以后的你困惑？
3. 用户最新的这句话是否改变了之前的某个偏好？
任何一个回答是"是"，就用 edit 或 delete，而不是 append。

## private 标记 + description 写法（重要）
涉及敏感个人信息（身份证件、银行卡、手机号、薪资、医疗、未公开的商业信息等）时，设 private: true。
私密记忆的 description 只写主题（例如"个人证件"），绝不写具体的值：description 会出现在 MEMORY.md 索引里，而索引每一轮都会注入 system prompt。`;

async function editMemory(input: Record<string, unknown>, workspacePath: string | null): Promise<string> {
  const fileName = text(input.filename).trim();
  if (!fileName) return "Error: action=edit 必须提供 filename";
  const content = text(input.content);
  if (!content.trim()) return "Error: action=edit 必须提供 content";
  const found = await findMemory(fileName, workspacePath);
  if (!found) return notFoundForEdit(fileName);
  const old = (await readMemoryFile(found.header.filePath))?.header ?? found.header;
  const name = text(input.name) || old.name;
  const type = input.type === undefined ? old.type : normalizeMemoryType(input.type);
  const isPrivate = typeof input.private === "boolean" ? input.private : old.private;
  await writeMemory({
    name,
    description: text(input.description) || content.slice(0, DESCRIPTION_CHARS),
    type,
    content,
    source: old.source || "agent_explicit",
    // Written back where it was found.
    workspacePath: found.workspacePath,
    filename: fileName,
    private: isPrivate,
  });
  return `已更新记忆 [${type}]: ${name} (${fileName})${lock(isPrivate)}`;
}

async function appendMemory(input: Record<string, unknown>, workspacePath: string | null): Promise<string> {
  const content = text(input.content);
  if (!content.trim()) return "错误：append 时 content 不能为空。";
  const name = text(input.name) || content.slice(0, DEFAULT_NAME_CHARS);
  const type = normalizeMemoryType(input.type ?? "project");
  const isPrivate = input.private === true;
  const fileName = await writeMemory({
    name,
    description: text(input.description) || content.slice(0, DESCRIPTION_CHARS),
    type,
    content,
    source: "agent_explicit",
    workspacePath,
    private: isPrivate,
  });
  return `已保存记忆 [${type}]: ${name} → ${fileName}${lock(isPrivate)}`;
}

export const updateMemoryTool: MemoryToolDefinition = {
  name: "update_memory",
  description: UPDATE_MEMORY_DESCRIPTION,
  inputSchema: {
    type: "object",
    properties: {
      action: {
        type: "string",
        enum: ["append", "edit", "delete", "clear"],
        description: "操作类型: append(新写，默认) / edit(覆盖单条) / delete(删除单条) / clear(清空全部)",
      },
      filename: {
        type: "string",
        description: "记忆文件名（edit 和 delete 必填）。来自 <memory-index> 索引行的 [filename](filename) 部分。",
      },
      name: { type: "string", description: "记忆名称（append 必填，edit 可选）" },
      content: { type: "string", description: "记忆内容（append 和 edit 必填）" },
      description: { type: "string", description: "一句话描述（append 和 edit 可选；不传则取 content 前 80 字）" },
      type: {
        type: "string",
        enum: MEMORY_TYPE_ENUM,
        description:
          "分类: user(用户偏好/角色/知识水平) / feedback(行为纠正或确认，含原因和适用场景) / project(项目动态/决策) / reference(外部系统指针)",
      },
      private: {
        type: "boolean",
        description:
          "是否为私密记忆。true 表示不会自动注入对话上下文，仅用户明确询问时通过 read_memory 拉取。仅对身份证/银行卡/手机号/薪资/医疗/家庭隐私/未公开商业信息等敏感内容设为 true。默认 false。",
      },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  async execute(input, context) {
    const workspacePath = workspaceOf(context);
    try {
      switch (input.action ?? "append") {
        case "clear":
          return `已清空记忆（${await clearAllMemories(workspacePath)} 条）。`;
        case "delete": {
          const fileName = text(input.filename).trim();
          if (!fileName) return "Error: action=delete 必须提供 filename";
          // Deleted where it lives; a name no directory holds is an error, not a success.
          const found = await findMemory(fileName, workspacePath);
          if (!found) return `Error: filename="${fileName}" 不存在。请确认拼写（参考 <memory-index>）。`;
          await deleteMemory(fileName, found.workspacePath);
          return `已删除记忆: ${fileName}`;
        }
        case "edit":
          return await editMemory(input, workspacePath);
        default:
          return await appendMemory(input, workspacePath);
      }
    } catch (error) {
      if (isContentSafetyError(error)) return blockedText(error);
      return `Error updating memory: ${errorMessage(error)}`;
    }
  },
};

// ---------------------------------------------------------------------------
// read_memory

const PRIVATE_READ_NOTE =
  '[这是用户的私密记忆。回复时**只引用回答当前问题所需的最少部分**，不要完整复述到对话历史中。例如用户问"我证件号是多少"可以直接答数字，但不要主动展开关联信息，也不要在后续无关消息里再次引用。]';

export const readMemoryTool: MemoryToolDefinition = {
  name: "read_memory",
  description:
    "按 filename 精确读取一条记忆的完整内容。当 <memory-index> 索引行的 description 不足以判断时使用。索引行格式 `- [filename](filename) — description`，传入 filename 即可。先在当前工作区查，再退到全局。",
  inputSchema: {
    type: "object",
    properties: {
      filename: { type: "string", description: "记忆文件名（如 user_data_team.md），来自 <memory-index> 索引行" },
      workspace: { type: "string", description: '可选 workspace 路径。不传时按"当前工作区 → 全局"顺序查找' },
    },
    required: ["filename"],
  },
  isConcurrencySafe: true,
  async execute(input, context) {
    const fileName = text(input.filename).trim();
    if (!fileName) return "Error: filename 不能为空";
    const given = text(input.workspace).trim();
    const current = workspaceOf(context);
    const places: (string | null)[] = given ? [given] : current ? [current, null] : [null];
    for (const place of places) {
      const header = (await scanMemoryFiles(place)).find((h) => h.filename === fileName);
      if (!header) continue;
      const file = await readMemoryFile(header.filePath);
      if (!file) continue;
      void touchMemory(header.filePath);
      const head = `# [${file.header.type}]${lock(file.header.private)} ${file.header.name}`;
      const body = `${head}\n\n${file.content}`;
      return file.header.private ? `${body}\n\n${PRIVATE_READ_NOTE}` : body;
    }
    return `没有找到 filename="${fileName}" 的记忆。请确认拼写（参考 <memory-index> 中的索引行），或先用 recall 工具按关键词搜索。`;
  },
};

// ---------------------------------------------------------------------------
// recall

const RECALL_DESCRIPTION = `回忆过去的记忆、任务记录和历史会话。当用户问到"之前"、"上次"、"最近做了什么"、"你记得吗"、"我们聊过什么"等需要回溯历史的问题时使用。

## 优先级（按顺序）
1. 先看 system prompt 里已经注入的相关记忆，够用就直接回答。
2. 不够时用 recall 按关键词搜索。
3. 需要某条记忆的全文时，用 read_memory 按 filename 读取（用户明确问到的私密记忆也这样读）。

## 用记忆时的 sanity-check
记忆是写下那一刻的快照，可能已经过时。依赖记忆里提到的文件、名称之前，先确认它们仍然存在；记忆与当前实际情况矛盾时，以当前情况为准，并更新或删除那条记忆。`;

function matcher(query: string): (...texts: string[]) => boolean {
  const keywords = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  return (...texts) => keywords.length === 0 || keywords.some((k) => texts.some((t) => t.toLowerCase().includes(k)));
}

async function recallMemories(
  matches: ReturnType<typeof matcher>,
  workspacePath: string | null,
  limit: number,
): Promise<string[]> {
  const headers = [...(await scanMemoryFiles(null)), ...(workspacePath ? await scanMemoryFiles(workspacePath) : [])];
  const chosen = headers
    .filter((h) => matches(h.name, h.description, h.filename))
    .sort((a, b) => b.updated - a.updated || b.accessCount - a.accessCount)
    .slice(0, limit);
  const lines: string[] = [];
  for (const h of chosen) {
    if (h.private) {
      lines.push(`- [${h.type}] 🔒 ${h.name} (${shortDate(h.updated)}) — 私密记忆，需用户明确询问后调 read_memory 拉取`);
      continue;
    }
    const body = (await readMemoryFile(h.filePath))?.content ?? "";
    void touchMemory(h.filePath);
    const excerpt = body ? `: ${body.slice(0, RECALL_BODY_CHARS)}` : "";
    lines.push(`- [${h.type}] ${h.name}${excerpt} (${shortDate(h.updated)})`);
  }
  return lines;
}

async function recallTasks(matches: ReturnType<typeof matcher>, limit: number): Promise<string[]> {
  return (await readTaskLog())
    .filter((e) => matches(String(e.summary ?? ""), String(e.category ?? "")))
    .slice(-limit)
    .map((e) => `- [${e.category}] ${e.summary} ${e.success ? "✓" : "✗"} (${shortDate(e.timestamp)})`);
}

function recallConversations(matches: ReturnType<typeof matcher>, limit: number): string[] {
  return Object.values(useChatStore.getState().conversationIndex)
    .filter((entry) => entry.messageCount >= 2)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .filter((entry) => matches(entry.title ?? ""))
    .slice(0, limit)
    .map((entry) => `- "${entry.title || "无标题"}" (${entry.messageCount}条消息, ${shortDate(entry.updatedAt)})`);
}

export const recallTool: MemoryToolDefinition = {
  name: "recall",
  description: RECALL_DESCRIPTION,
  inputSchema: {
    type: "object",
    properties: {
      query: { type: "string", description: "搜索关键词（匹配记忆内容、任务摘要、对话标题）" },
      limit: { type: "number", description: "每类数据源最多返回条数，默认 10" },
    },
    required: [],
  },
  isConcurrencySafe: true,
  async execute(input, context) {
    const query = text(input.query).trim();
    const requested = Number(input.limit);
    const limit = Number.isFinite(requested) && requested > 0 ? Math.floor(requested) : RECALL_DEFAULT_LIMIT;
    const matches = matcher(query);
    const sections: string[] = [];
    const section = async (title: string, lines: () => Promise<string[]> | string[]) => {
      try {
        const found = await lines();
        if (found.length > 0) sections.push(`## ${title} (${found.length}条)\n${found.join("\n")}`);
      } catch {
        // One source failing costs only its section.
      }
    };
    await section("记忆", () => recallMemories(matches, workspaceOf(context), limit));
    await section("任务记录", () => recallTasks(matches, limit));
    await section("历史会话", () => recallConversations(matches, limit));
    if (sections.length > 0) return sections.join("\n\n");
    return query ? `没有找到与"${query}"相关的记忆、任务记录或历史会话。` : "当前没有存储的记忆、任务记录或历史会话。";
  },
};

// ---------------------------------------------------------------------------
// todo_write

export const todoWriteTool: MemoryToolDefinition = {
  name: "todo_write",
  description:
    "创建或更新任务计划。可以批量设置计划项，或更新单个项的状态。计划会在每轮对话中注入，确保你始终能看到当前进度。",
  inputSchema: {
    type: "object",
    properties: {
      action: {
        type: "string",
        enum: ["set", "add", "update", "read"],
        description: "操作类型: set(批量设置计划) / add(添加单个) / update(更新状态) / read(读取当前计划)",
      },
      items: {
        type: "array",
        items: { type: "object" },
        description:
          "计划项列表（用于 set 和 add 操作）。每项应包含 content(string) 和可选 status(string: pending/in_progress/completed/cancelled)",
      },
      todo_id: { type: "string", description: "要更新的计划项 ID（用于 update 操作）" },
      status: { type: "string", description: "新状态（用于 update 操作）" },
      content: { type: "string", description: "新内容（用于 update 或 add 操作）" },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  async execute(input, context) {
    const conversationId = context?.conversationId || useChatStore.getState().activeConversationId;
    if (!conversationId) return "Error: 没有活跃会话";
    const items = Array.isArray(input.items) ? (input.items as unknown[]) : [];
    const itemContent = (item: unknown) =>
      typeof item === "object" && item !== null ? text((item as Record<string, unknown>).content) : "";
    const status = (value: unknown): TodoStatus | undefined =>
      TODO_STATUSES.includes(value as TodoStatus) ? (value as TodoStatus) : undefined;
    const action = text(input.action);

    switch (action) {
      case "set": {
        if (items.length === 0) return "Error: 需要提供计划项列表";
        const fresh = items.map((item) => ({
          content: itemContent(item),
          status: status(typeof item === "object" && item !== null ? (item as Record<string, unknown>).status : undefined) ?? "pending",
        }));
        replaceTodos(conversationId, fresh);
        return `已创建 ${fresh.length} 个计划项。\n${renderTodoList(conversationId)}`;
      }
      case "add": {
        const content = text(input.content) || itemContent(items[0]);
        if (!content) return "Error: 需要提供内容";
        const item = addTodo(conversationId, content);
        return `已添加计划项: ${item.content} (ID: ${item.id})`;
      }
      case "update": {
        const todoId = input.todo_id === undefined || input.todo_id === null ? "" : String(input.todo_id).trim();
        if (!todoId) return "Error: 需要提供 todo_id";
        const patch = {
          ...(status(input.status) && { status: status(input.status) }),
          ...(text(input.content) && { content: text(input.content) }),
        };
        const item = updateTodo(conversationId, todoId, patch);
        if (!item) return `Error: 计划项 ${todoId} 不存在`;
        return `已更新计划项: ${item.content} → ${item.status}`;
      }
      case "read": {
        const list = getTodos(conversationId);
        if (list.length === 0) return '当前没有任务计划。使用 todo_write(action: "set") 创建计划。';
        const details = list.map((item) => `- ID: ${item.id} | ${item.status} | ${item.content}`);
        return `${renderTodoList(conversationId)}\n\n详细信息（含 ID）:\n${details.join("\n")}`;
      }
      default:
        return `Error: 未知操作 "${action}"。可用操作: set, add, update, read`;
    }
  },
};

// ---------------------------------------------------------------------------
// log_task_completion

const TASK_CATEGORIES = [
  "translation",
  "coding",
  "research",
  "writing",
  "data-processing",
  "file-management",
  "communication",
  "other",
];

export const logTaskCompletionTool: MemoryToolDefinition = {
  name: "log_task_completion",
  description: "任务完成后记录摘要。完成用户交办的实际任务后应调用（闲聊和简单问答不记录）。",
  inputSchema: {
    type: "object",
    properties: {
      summary: { type: "string", description: "一句话描述完成的任务" },
      category: { type: "string", enum: TASK_CATEGORIES, description: "任务分类" },
      tools_used: { type: "array", items: { type: "string" }, description: "本次使用的工具名称列表" },
      skill_used: { type: "string", description: "使用的技能名称（如有）" },
      agent_used: { type: "string", description: "委派的代理名称（如有）" },
      success: { type: "boolean", description: "任务是否成功完成" },
    },
    required: ["summary", "category", "success"],
  },
  isConcurrencySafe: true,
  async execute(input) {
    try {
      await appendTaskLog({
        id: generateId(),
        summary: text(input.summary),
        category: text(input.category) as TaskCategory,
        toolsUsed: Array.isArray(input.tools_used) ? input.tools_used.map(String) : [],
        skillUsed: text(input.skill_used) || null,
        agentUsed: text(input.agent_used) || null,
        success: input.success === true || input.success === "true",
        timestamp: Date.now(),
      });
      return "任务已记录。";
    } catch (error) {
      return `Error logging task: ${errorMessage(error)}`;
    }
  },
};

// ---------------------------------------------------------------------------
// update_soul

export const updateSoulTool: MemoryToolDefinition = {
  name: "update_soul",
  description: "更新你的性格设定。当用户要求你调整性格或沟通风格时调用此工具。写入完整内容（不是增量），会替换现有设定。",
  inputSchema: {
    type: "object",
    properties: {
      content: { type: "string", description: "完整的性格设定内容（markdown 格式）" },
    },
    required: ["content"],
  },
  async execute(input) {
    const content = text(input.content).trim();
    if (!content) return "错误：性格设定内容不能为空。";
    try {
      // The personality goes into every prompt, so it passes the same guard as memories.
      guardMemoryText(content);
      await saveSoul(content);
      useSettingsStore.getState().setSoulInitialized(true);
      return "性格设定已更新，下次新对话生效。";
    } catch (error) {
      return `更新失败: ${errorMessage(error)}`;
    }
  },
};

/** The six tools, in the order they are registered. */
export const MEMORY_TOOLS: readonly MemoryToolDefinition[] = [
  updateMemoryTool,
  updateSoulTool,
  recallTool,
  readMemoryTool,
  todoWriteTool,
  logTaskCompletionTool,
];
