// Which tools a turn offers with their full schemas. Sending every schema in
// every turn costs context, so a core set goes in full and the rest are only
// named (deferred) until the model loads them with tool_search. Words in the
// request, the turn number and the settings pull tools into the core set
// before they are needed.

import { compileAllowedTools, matchesToolPattern, type SkillDefinition } from "../../skills";
import { getOfferedTools } from "../tools/registry";
import type { ToolDefinition } from "../tools/types";
import type { InputRoute } from "./inputRouter";

/** Always offered in full. */
export const CORE_TOOL_NAMES: ReadonlySet<string> = new Set([
  "read_file",
  "write_file",
  "edit_file",
  "list_directory",
  "search_files",
  "find_files",
  "run_command",
  "web_search",
  "http_fetch",
  "request_workspace",
  "use_skill",
  "delegate_to_agent",
  "tool_search",
]);

/** A keyword matches when the lower-cased request contains it. */
export const KEYWORD_HINTS: ReadonlyArray<{ keywords: readonly string[]; tools: readonly string[] }> = [
  { keywords: ["定时", "计划", "每天", "每周", "自动执行", "schedule", "cron"], tools: ["manage_scheduled_task"] },
  { keywords: ["触发", "监听", "事件", "自动响应", "trigger", "webhook"], tools: ["manage_trigger"] },
  { keywords: ["文件变化", "文件监听", "新文件", "watch"], tools: ["manage_file_watch"] },
  { keywords: ["图片", "图像", "照片", "画", "生成图", "image", "dall"], tools: ["generate_image", "process_image"] },
  { keywords: ["缩放", "裁剪", "压缩图", "转换格式", "resize", "crop"], tools: ["process_image"] },
  { keywords: ["剪贴板", "粘贴板", "复制的", "粘贴", "clipboard"], tools: ["clipboard_read", "clipboard_write"] },
  {
    keywords: ["创建技能", "保存技能", "新技能", "修改技能", "创建代理", "新代理"],
    tools: ["skill_manage", "save_agent", "test_skill_trigger", "improve_skill_description"],
  },
  { keywords: ["mcp", "工具服务", "缺少工具", "安装服务"], tools: ["manage_mcp_server"] },
  {
    keywords: ["之前", "上次", "最近", "记得", "回忆", "干了什么", "干了啥", "聊过", "做过", "历史", "recall", "记忆"],
    tools: ["recall"],
  },
  {
    keywords: [
      "记住这个",
      "记住这一点",
      "帮我记下",
      "帮我记住",
      "记下来",
      "别忘了",
      "请记住",
      "保存到记忆",
      "存进记忆",
      "remember this",
      "save to memory",
    ],
    tools: ["update_memory"],
  },
  { keywords: ["通知我", "提醒我", "完成后通知", "notify"], tools: ["system_notify"] },
  {
    keywords: [
      "截屏",
      "截图",
      "屏幕",
      "打开应用",
      "点击",
      "操控电脑",
      "操作电脑",
      "鼠标",
      "键盘",
      "screenshot",
      "click",
      "computer use",
      "帮我打开",
      "帮我点",
    ],
    tools: ["computer"],
  },
];

export interface SelectionContext {
  /** The run's raw input text. */
  userInput: string;
  computerUseEnabled: boolean;
  /** The conversation's active skills found in the registry. */
  activeSkills: readonly SkillDefinition[];
  /** The loop's turn counter; 1 in the first turn. */
  turnCount: number;
}

export type InputValidator = (input: unknown) => boolean;

export interface ToolSelection {
  /** Offered with their schemas. */
  tools: ToolDefinition[];
  /** Named only; loaded with tool_search. */
  deferredTools: ToolDefinition[];
  /** Tool name -> the test a call's input must pass (from the skill's allowed-tools). */
  inputValidators: Map<string, InputValidator>;
}

/** The tools the request, the settings and the turn call for, each once. */
export function keywordHints(context: SelectionContext): string[] {
  const names = new Set<string>();
  const request = context.userInput.toLowerCase();
  for (const hint of KEYWORD_HINTS) {
    if (hint.keywords.some((keyword) => request.includes(keyword))) hint.tools.forEach((name) => names.add(name));
  }
  if (context.computerUseEnabled) names.add("computer");
  if (context.activeSkills.length > 0) names.add("read_skill_file");
  if (context.turnCount >= 1 && context.turnCount <= 3) names.add("report_plan");
  if (context.turnCount === 1) names.add("get_system_info");
  names.add("todo_write");
  if (context.turnCount >= 3) {
    names.add("log_task_completion");
    names.add("update_memory");
  }
  return [...names];
}

// Tools that tool_search returned; offered in full from the next turn on,
// in every conversation, until the page is reloaded.
const loadedTools = new Set<string>();

export function markToolLoaded(name: string): void {
  loadedTools.add(name);
}

/** Forgets the loaded tools (tests). */
export function _resetLoadedTools(): void {
  loadedTools.clear();
}

/** Core: a core name, a hinted name or a loaded tool; every other tool is deferred. Order is kept. */
export function splitCoreDeferred(
  tools: readonly ToolDefinition[],
  hintedNames: Iterable<string>,
): { coreTools: ToolDefinition[]; deferredTools: ToolDefinition[] } {
  const hinted = new Set(hintedNames);
  const coreTools: ToolDefinition[] = [];
  const deferredTools: ToolDefinition[] = [];
  for (const tool of tools) {
    if (CORE_TOOL_NAMES.has(tool.name) || hinted.has(tool.name) || loadedTools.has(tool.name)) coreTools.push(tool);
    else deferredTools.push(tool);
  }
  return { coreTools, deferredTools };
}

/** The tools of one turn; `allowedToolNames`, when given, are the only ones the run may have. */
export function selectTools(
  route: InputRoute,
  hasBuiltinWebSearch: boolean,
  blockedToolNames?: readonly string[],
  context?: SelectionContext,
  allowedToolNames?: readonly string[],
): ToolSelection {
  let tools = getOfferedTools();
  let deferredTools: ToolDefinition[] = [];
  let inputValidators = new Map<string, InputValidator>();
  const skill = route.type === "skill" ? route.skill : undefined;
  const allowed = skill?.allowedTools?.length ? skill.allowedTools : undefined;

  if (allowed) {
    // A skill that names its tools gets exactly those, all in full.
    const policy = compileAllowedTools(allowed);
    inputValidators = policy.inputValidators;
    tools = tools.filter((tool) => allowed.some((pattern) => matchesToolPattern(tool.name, pattern)));
  } else if (allowedToolNames) {
    // A run limited to a few tools gets them in full: looking one up would need a tool it may not have.
    tools = tools.filter((tool) => allowedToolNames.includes(tool.name));
  } else if (context) {
    const split = splitCoreDeferred(tools, keywordHints(context));
    tools = split.coreTools;
    deferredTools = split.deferredTools;
  }

  const removed = (tool: ToolDefinition): boolean =>
    (skill?.blockedTools?.some((pattern) => matchesToolPattern(tool.name, pattern)) ?? false) ||
    (hasBuiltinWebSearch && tool.name === "web_search") ||
    (blockedToolNames?.includes(tool.name) ?? false) ||
    (allowedToolNames !== undefined && !allowedToolNames.includes(tool.name));

  return {
    tools: tools.filter((tool) => !removed(tool)),
    deferredTools: deferredTools.filter((tool) => !removed(tool)),
    inputValidators,
  };
}

/**
 * The tools that best match a search, best first: 100 when the name is the
 * query, 50 when it contains it; per word 20 in the name, 5 in the
 * description, 10 more when the name starts with it.
 */
export function rankToolsForSearch(query: string, tools: readonly ToolDefinition[], limit = 5): ToolDefinition[] {
  const whole = query.trim().toLowerCase();
  if (whole === "") return [];
  const words = whole.split(/\s+/);
  const scored = tools.map((tool, order) => {
    const name = tool.name.toLowerCase();
    const description = (tool.description ?? "").toLowerCase();
    let score = name === whole ? 100 : name.includes(whole) ? 50 : 0;
    for (const word of words) {
      if (name.includes(word)) score += 20;
      if (description.includes(word)) score += 5;
      if (name.startsWith(word)) score += 10;
    }
    return { tool, score, order };
  });
  return scored
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .slice(0, limit)
    .map((entry) => entry.tool);
}
