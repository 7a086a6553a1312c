// What a step is called: its type from the tool's name, and its label and
// detail from the call's input, in Chinese or English. The agent loop uses
// the Chinese texts; the English ones serve a router made for "en".

import type { DetailBlock, StepSource, StepType } from "./types";

type Input = Record<string, unknown>;

export type StepLanguage = "zh" | "en";

/** "zh" for any locale beginning with "zh", else "en". */
export function stepLanguage(locale: string): StepLanguage {
  return locale.toLowerCase().startsWith("zh") ? "zh" : "en";
}

const TYPE_BY_NAME: Readonly<Record<string, StepType>> = {
  read_file: "file-read",
  read: "file-read",
  get_file_contents: "file-read",
  write_file: "file-write",
  write: "file-write",
  edit_file: "file-write",
  edit: "file-write",
  create_file: "file-create",
  create: "file-create",
  run_command: "command",
  bash: "command",
  execute: "command",
  shell: "command",
  search: "search",
  grep: "search",
  find: "search",
  web_search: "search",
  search_files: "search",
  find_files: "search",
  use_skill: "skill",
  delegate_to_agent: "delegate",
};

/** The server and tool parts of an MCP tool name ("server__tool"), or null for other names. */
export function splitMcpName(toolName: string): { server: string; tool: string } | null {
  const at = toolName.indexOf("__");
  if (at < 0) return null;
  return { server: toolName.slice(0, at), tool: toolName.slice(at + 2) };
}

/** For an MCP tool the part after the first "__" decides; such a name that matches nothing is "mcp". */
export function classifyTool(toolName: string): StepType {
  const mcp = splitMcpName(toolName);
  const type = TYPE_BY_NAME[mcp ? mcp.tool : toolName];
  if (type) return type;
  return mcp ? "mcp" : "tool";
}

export function defaultSource(toolName: string): StepSource {
  if (toolName.includes("__")) return "mcp";
  if (toolName === "use_skill") return "skill";
  return "agent";
}

// ---------------------------------------------------------------------------
// Label texts

type WithOrWithout = readonly [withValue: string, without: string];

interface StepTexts {
  read: WithOrWithout;
  write: WithOrWithout;
  edit: WithOrWithout;
  create: WithOrWithout;
  run: WithOrWithout;
  search: WithOrWithout;
  find: WithOrWithout;
  webSearch: WithOrWithout;
  /** Before and after the skill name, and the text without one. */
  useSkill: readonly [before: string, after: string, without: string];
  delegate: WithOrWithout;
  scheduledTask: Readonly<Record<string, string>> & { other: string };
  systemInfo: string;
  list: WithOrWithout;
  call: string;
  // detail blocks
  script: string;
  content: string;
  result: string;
  error: string;
  image: string;
  resultSummary: string;
}

export const STEP_TEXTS: Readonly<Record<StepLanguage, StepTexts>> = {
  zh: {
    read: ["读取 ", "读取文件"],
    write: ["写入 ", "写入文件"],
    edit: ["修改 ", "修改文件"],
    create: ["创建 ", "创建文件"],
    run: ["执行 ", "执行命令"],
    search: ["搜索 ", "搜索"],
    find: ["查找 ", "查找文件"],
    webSearch: ["网页搜索 ", "网页搜索"],
    useSkill: ["使用 /", " 技能", "使用技能"],
    delegate: ["委派给 ", "委派任务"],
    scheduledTask: {
      create: "创建定时任务",
      list: "查看定时任务",
      update: "更新定时任务",
      delete: "删除定时任务",
      pause: "暂停定时任务",
      resume: "恢复定时任务",
      other: "管理定时任务",
    },
    systemInfo: "获取系统信息",
    list: ["列出 ", "列出目录"],
    call: "调用 ",
    script: "脚本",
    content: "内容",
    result: "结果",
    error: "错误",
    image: "图片",
    resultSummary: "执行摘要",
  },
  en: {
    read: ["Read ", "Read file"],
    write: ["Write ", "Write file"],
    edit: ["Edit ", "Edit file"],
    create: ["Create ", "Create file"],
    run: ["Run ", "Run command"],
    search: ["Search ", "Search"],
    find: ["Find ", "Find files"],
    webSearch: ["Web search ", "Web search"],
    useSkill: ["Use /", " skill", "Use skill"],
    delegate: ["Delegate to ", "Delegate task"],
    scheduledTask: {
      create: "Create scheduled task",
      list: "List scheduled tasks",
      update: "Update scheduled task",
      delete: "Delete scheduled task",
      pause: "Pause scheduled task",
      resume: "Resume scheduled task",
      other: "Manage scheduled task",
    },
    systemInfo: "Get system info",
    list: ["List ", "List directory"],
    call: "Call ",
    script: "Script",
    content: "Content",
    result: "Result",
    error: "Error",
    image: "Image",
    resultSummary: "Result Summary",
  },
};

// ---------------------------------------------------------------------------
// Reading the input

/** A text member of the input; empty when absent or not a text. */
export function inputText(input: Input, ...keys: string[]): string {
  for (const key of keys) {
    const value = input[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return "";
}

/** The input's path, file_path or filePath. */
export function inputPath(input: Input): string {
  return inputText(input, "path", "file_path", "filePath");
}

/** The last segment of a path, after "/" or "\". */
export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

/** The last named segment of a folder path ("docs" of "/a/docs/"); the path itself when it has none ("/"). */
function folderName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  return trimmed === "" ? path : lastSegment(trimmed);
}

/** The first `n` characters plus "..." when the text is longer. */
export function clip(text: string, n: number): string {
  return text.length > n ? `${text.slice(0, n)}...` : text;
}

const COMMAND_LABEL_CHARS = 20;
const QUERY_LABEL_CHARS = 15;

function withValue(texts: WithOrWithout, value: string): string {
  return value === "" ? texts[1] : texts[0] + value;
}

function quoted(texts: WithOrWithout, value: string): string {
  return value === "" ? texts[1] : `${texts[0]}"${value}"`;
}

/** The short text shown for a step; an MCP tool shows its server in brackets and its own name. */
export function stepLabel(toolName: string, input: Input, language: StepLanguage): string {
  const t = STEP_TEXTS[language];
  const mcp = splitMcpName(toolName);
  if (mcp) return `[${mcp.server}] ${mcp.tool}`;
  const file = lastSegment(inputPath(input));
  switch (toolName) {
    case "read_file":
    case "read":
    case "get_file_contents":
      return withValue(t.read, file);
    case "write_file":
    case "write":
      return withValue(t.write, file);
    case "edit_file":
    case "edit":
      return withValue(t.edit, file);
    case "create_file":
    case "create":
      return withValue(t.create, file);
    case "run_command":
    case "bash":
    case "execute":
    case "shell":
      return withValue(t.run, clip(inputText(input, "command", "cmd"), COMMAND_LABEL_CHARS));
    case "search":
    case "grep":
    case "find":
    case "search_files":
      return quoted(t.search, clip(inputText(input, "query", "pattern"), QUERY_LABEL_CHARS));
    case "find_files":
      return withValue(t.find, clip(inputText(input, "pattern"), QUERY_LABEL_CHARS));
    case "web_search":
      return quoted(t.webSearch, clip(inputText(input, "query"), QUERY_LABEL_CHARS));
    case "use_skill": {
      const skill = inputText(input, "skill_name").replace(/^\/+/, "");
      return skill === "" ? t.useSkill[2] : t.useSkill[0] + skill + t.useSkill[1];
    }
    case "delegate_to_agent":
      return withValue(t.delegate, inputText(input, "agent_name"));
    case "manage_scheduled_task": {
      const action = inputText(input, "action");
      const base = Object.hasOwn(t.scheduledTask, action) ? t.scheduledTask[action] : t.scheduledTask.other;
      const name = inputText(input, "name");
      return name === "" ? base : `${base}「${name}」`;
    }
    case "get_system_info":
      return t.systemInfo;
    case "list_directory": {
      const folder = inputText(input, "path", "directory");
      return withValue(t.list, folder === "" ? "" : folderName(folder));
    }
    default:
      return t.call + toolName;
  }
}

/** The longer text shown under a step's label; undefined for tools that have none. */
export function stepDetail(toolName: string, input: Input): string | undefined {
  if (toolName.includes("__")) return JSON.stringify(input);
  let detail: string;
  switch (toolName) {
    case "read_file":
    case "read":
    case "get_file_contents":
    case "write_file":
    case "write":
    case "edit_file":
    case "edit":
    case "create_file":
    case "create":
      detail = inputPath(input);
      break;
    case "run_command":
    case "bash":
    case "execute":
    case "shell":
      detail = inputText(input, "command", "cmd");
      break;
    case "search":
    case "grep":
    case "find":
    case "search_files":
      detail = inputText(input, "query", "pattern");
      break;
    case "find_files":
      detail = inputText(input, "pattern");
      break;
    case "web_search":
      detail = inputText(input, "query");
      break;
    case "use_skill":
      detail = inputText(input, "context");
      break;
    case "delegate_to_agent":
      detail = inputText(input, "task");
      break;
    case "list_directory":
      detail = inputText(input, "path", "directory");
      break;
    default:
      return undefined;
  }
  return detail === "" ? undefined : detail;
}

// ---------------------------------------------------------------------------
// Script blocks

const SCRIPT_CONTENT_CHARS = 1000;

const LANGUAGE_BY_EXTENSION: Readonly<Record<string, string>> = {
  ts: "typescript",
  tsx: "typescript",
  js: "javascript",
  jsx: "javascript",
  py: "python",
  rs: "rust",
  go: "go",
  json: "json",
  md: "markdown",
  css: "css",
  html: "html",
  sh: "bash",
};

export function languageForPath(path: string): string | undefined {
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  if (dot < 0) return undefined;
  const ext = name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(LANGUAGE_BY_EXTENSION, ext) ? LANGUAGE_BY_EXTENSION[ext] : undefined;
}

/** The block that shows what a call sends: a command's text, or the content being written. */
export function scriptBlockFor(stepId: string, toolName: string, input: Input, language: StepLanguage): DetailBlock | null {
  const t = STEP_TEXTS[language];
  const type = classifyTool(toolName);
  if (type === "command") {
    const command = inputText(input, "command", "cmd");
    if (command === "") return null;
    return {
      id: `${stepId}-script`,
      stepId,
      type: "script",
      label: t.script,
      content: command,
      language: "bash",
      isTruncated: false,
      isExpanded: false,
    };
  }
  if (type === "file-write" || type === "file-create") {
    const content = input.content;
    if (typeof content !== "string" || content === "") return null;
    const block: DetailBlock = {
      id: `${stepId}-script`,
      stepId,
      type: "script",
      label: t.content,
      content: content.slice(0, SCRIPT_CONTENT_CHARS),
      isTruncated: false,
      isExpanded: false,
    };
    const language = languageForPath(inputPath(input));
    if (language) block.language = language;
    if (content.length > SCRIPT_CONTENT_CHARS) {
      block.isTruncated = true;
      block.fullContentLength = content.length;
    }
    return block;
  }
  return null;
}
