// The agent's three automation tools: scheduled tasks, triggers and file
// watch rules, set up when the user asks for them in a chat. Each checks the
// fields its action needs, changes the store and answers one text; failures
// are answered as text, never thrown.

import { generateId } from "../base/ids";
import { errorText } from "../platform";
import { registerInOrder, type ToolDefinition, type ToolInput } from "../agent/tools";
import { formatAutomationTime } from "./format";
import { addWatchRule, listWatchRules, removeWatchRule, toggleWatchRule, type WatchRuleEvent } from "./fileWatcher";
import { useScheduleStore } from "./schedule/scheduleStore";
import { SCHEDULE_FREQUENCIES, type ScheduleFrequency, type ScheduledTaskChanges, type TaskSchedule } from "./schedule/types";
import { triggerEndpointFor, triggerEngine } from "./triggers/triggerEngine";
import { useTriggerStore } from "./triggers/triggerStore";
import type { CapabilityLevel, FileEventKind, FilterType, TriggerAction, TriggerChanges, TriggerFilter, TriggerSource } from "./triggers/types";

const STATUS_MARK = { active: "✅", paused: "⏸️" } as const;

const actionOf = (input: ToolInput) => (typeof input.action === "string" ? input.action : String(input.action ?? ""));

/** The dispatch both store tools share: create, list, and the four changes of one record. */
function manage(
  input: ToolInput,
  create: (input: ToolInput) => string,
  list: (input: ToolInput) => string,
  change: (action: string, input: ToolInput) => string,
): string {
  const action = actionOf(input);
  switch (action) {
    case "create":
      return create(input);
    case "list":
      return list(input);
    case "update":
    case "delete":
    case "pause":
    case "resume":
      return change(action, input);
    default:
      return `Error: 未知操作 "${action}"。可用操作: create, list, update, delete, pause, resume`;
  }
}

const str = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);
/** A text given at all (also empty): an update may clear a field with it. */
const given = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const bool = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);
const list = (value: unknown): string[] | undefined => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : undefined);
const dateOr = (ms: number | undefined, none: string) => (ms === undefined ? none : formatAutomationTime(ms));

// ---------------------------------------------------------------------------
// manage_scheduled_task

const schedules = () => useScheduleStore.getState();

function createTask(input: ToolInput): string {
  const name = str(input.name);
  const prompt = str(input.prompt);
  const frequency = str(input.frequency);
  if (!name) return "Error: 缺少任务名称 (name)";
  if (!prompt) return "Error: 缺少执行指令 (prompt)";
  if (!frequency) return "Error: 缺少执行频率 (frequency)";
  // A task with a frequency the scheduler does not know would never run.
  if (!SCHEDULE_FREQUENCIES.includes(frequency as ScheduleFrequency)) return `Error: 无效的执行频率 "${frequency}"。可用: ${SCHEDULE_FREQUENCIES.join(", ")}`;
  const same = Object.values(schedules().tasks).find((t) => t.status === "active" && t.name === name);
  if (same) return `Error: 已存在同名活跃任务「${name}」(ID: ${same.id})，请勿重复创建。如需修改请使用 update 操作。`;
  const hour = num(input.time_hour);
  const minute = num(input.time_minute);
  const day = num(input.day_of_week);
  if (hour !== undefined && (hour < 0 || hour > 23)) return "Error: time_hour 必须在 0-23 之间";
  if (minute !== undefined && (minute < 0 || minute > 59)) return "Error: time_minute 必须在 0-59 之间";
  if (day !== undefined && (day < 0 || day > 6)) return "Error: day_of_week 必须在 0-6 之间 (0=周日)";

  const schedule: TaskSchedule = { frequency: frequency as ScheduleFrequency };
  if (frequency === "hourly") schedule.time = { hour: 0, minute: minute ?? 0 };
  else if (frequency !== "manual") schedule.time = { hour: hour ?? 9, minute: minute ?? 0 };
  if (frequency === "weekly") schedule.dayOfWeek = day ?? 1;

  const id = schedules().createTask({
    name,
    prompt,
    schedule,
    ...(str(input.description) && { description: str(input.description) }),
    ...(str(input.skill_name) && { skillName: str(input.skill_name) }),
    ...(str(input.workspace_path) && { workspacePath: str(input.workspace_path) }),
  });
  const task = schedules().tasks[id]!;
  return [`成功创建定时任务「${name}」`, `ID: ${id}`, `频率: ${frequency}`, `下次执行: ${dateOr(task.nextRunAt, "无")}`].join("\n");
}

function listTasks(input: ToolInput): string {
  const filter = str(input.status_filter) ?? "all";
  const tasks = Object.values(schedules().tasks).filter((t) => filter === "all" || t.status === filter);
  if (tasks.length === 0) return filter === "all" ? "当前没有定时任务。" : `没有${filter === "active" ? "活跃" : "已暂停"}的定时任务。`;
  const lines = [`定时任务列表 (${tasks.length} 个):`, ""];
  for (const t of tasks) {
    lines.push(`- [${STATUS_MARK[t.status]}] ${t.name} (ID: ${t.id})`);
    lines.push(`  频率: ${t.schedule.frequency} | 下次执行: ${dateOr(t.nextRunAt, "无")} | 已执行: ${t.totalRuns} 次`);
  }
  return lines.join("\n");
}

function changeTask(action: string, input: ToolInput): string {
  const id = str(input.task_id);
  if (!id) return "Error: 缺少 task_id";
  const task = schedules().tasks[id];
  if (!task) return `Error: 找不到任务 (ID: ${id})`;
  const store = schedules();
  switch (action) {
    case "update": {
      const changes: ScheduledTaskChanges = {};
      for (const [field, key] of [
        ["name", "name"],
        ["description", "description"],
        ["prompt", "prompt"],
        ["skill_name", "skillName"],
        ["workspace_path", "workspacePath"],
      ] as const) {
        const value = given(input[field]);
        if (value !== undefined) changes[key] = value;
      }
      const frequency = str(input.frequency);
      const hour = num(input.time_hour);
      const minute = num(input.time_minute);
      const day = num(input.day_of_week);
      if (frequency !== undefined || hour !== undefined || minute !== undefined || day !== undefined) {
        if (frequency !== undefined && !SCHEDULE_FREQUENCIES.includes(frequency as ScheduleFrequency)) {
          return `Error: 无效的执行频率 "${frequency}"。可用: ${SCHEDULE_FREQUENCIES.join(", ")}`;
        }
        const next: TaskSchedule = {
          frequency: (frequency as ScheduleFrequency | undefined) ?? task.schedule.frequency,
          time: { hour: hour ?? task.schedule.time?.hour ?? 9, minute: minute ?? task.schedule.time?.minute ?? 0 },
        };
        if (next.frequency === "weekly") next.dayOfWeek = day ?? task.schedule.dayOfWeek ?? 1;
        changes.schedule = next;
      }
      store.updateTask(id, changes);
      return `成功更新定时任务「${changes.name ?? task.name}」(ID: ${id})`;
    }
    case "delete":
      store.deleteTask(id);
      return `成功删除定时任务「${task.name}」(ID: ${id})`;
    case "pause":
      if (task.status === "paused") return `任务「${task.name}」已经处于暂停状态。`;
      store.pauseTask(id);
      return `已暂停定时任务「${task.name}」(ID: ${id})`;
    default: {
      if (task.status === "active") return `任务「${task.name}」已经处于活跃状态。`;
      store.resumeTask(id);
      return `已恢复定时任务「${task.name}」(ID: ${id})\n下次执行: ${dateOr(schedules().tasks[id]?.nextRunAt, "无")}`;
    }
  }
}

export const manageScheduledTaskTool: ToolDefinition = {
  name: "manage_scheduled_task",
  description: "创建、查看、更新、删除、暂停或恢复定时任务。当用户需要定期/定时自动执行某操作时使用。",
  inputSchema: {
    type: "object",
    properties: {
      action: { type: "string", enum: ["create", "list", "update", "delete", "pause", "resume"], description: "操作类型" },
      name: { type: "string", description: "任务名称（create/update 时使用）" },
      description: { type: "string", description: "任务描述（可选）" },
      prompt: { type: "string", description: "每次执行时的指令内容（create/update 时使用）" },
      frequency: { type: "string", enum: ["hourly", "daily", "weekly", "weekdays", "manual"], description: "执行频率" },
      time_hour: { type: "number", description: "小时 0-23" },
      time_minute: { type: "number", description: "分钟 0-59" },
      day_of_week: { type: "number", description: "星期几 0=周日..6=周六（weekly 时使用）" },
      skill_name: { type: "string", description: "绑定技能名称（可选）" },
      workspace_path: { type: "string", description: "工作区路径（可选）" },
      task_id: { type: "string", description: "任务 ID（update/delete/pause/resume 时必填）" },
      status_filter: { type: "string", enum: ["active", "paused", "all"], description: "列表过滤条件（list 时使用，默认 all）" },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  execute: async (input) => manage(input, createTask, listTasks, changeTask),
};

// ---------------------------------------------------------------------------
// manage_trigger

const triggers = () => useTriggerStore.getState();

const CAPABILITY_LABELS: Record<string, string> = {
  read_tools: "只读分析",
  safe_tools: "读写+安全命令",
  full: "完全自主",
  custom: "自定义白名单",
};

const triggerEndpoint = (triggerId: string) => triggerEndpointFor(triggerEngine.getServerPort(), triggerId);

function createTrigger(input: ToolInput): string {
  const name = str(input.name);
  const prompt = str(input.prompt);
  if (!name) return "Error: 缺少触发器名称 (name)";
  if (!prompt) return "Error: 缺少执行指令 (prompt)";
  const same = Object.values(triggers().triggers).find((t) => t.status === "active" && t.name === name);
  if (same) return `Error: 已存在同名活跃触发器「${name}」(ID: ${same.id})，请勿重复创建。如需修改请使用 update 操作。`;

  const keywords = list(input.filter_keywords);
  const filter: TriggerFilter = { type: (str(input.filter_type) ?? "always") as FilterType };
  if (keywords) filter.keywords = keywords;
  if (str(input.filter_pattern)) filter.pattern = str(input.filter_pattern);
  if (str(input.filter_field)) filter.field = str(input.filter_field);

  const capability = str(input.capability) as CapabilityLevel | undefined;
  const action: TriggerAction = { prompt };
  if (str(input.skill_name)) action.skillName = str(input.skill_name);
  if (str(input.workspace_path)) action.workspacePath = str(input.workspace_path);
  if (capability) action.capability = capability;
  const allowedCommands = list(input.allowed_commands);
  const allowedPaths = list(input.allowed_paths);
  const allowedTools = list(input.allowed_tools);
  if (capability === "custom") {
    action.permissions = {
      ...(allowedCommands && { allowedCommands }),
      ...(allowedPaths && { allowedPaths }),
      ...(allowedTools && { allowedTools }),
    };
  }
  const debounce = { enabled: bool(input.debounce_enabled) ?? true, windowSeconds: num(input.debounce_seconds) ?? 300 };

  const sourceType = str(input.source_type) ?? "http";
  let source: TriggerSource;
  if (sourceType === "file") {
    const path = str(input.source_path);
    if (!path) return "Error: source_type=file 时必须提供 source_path（监听路径）";
    source = { type: "file", path, events: (list(input.source_events) as FileEventKind[] | undefined) ?? ["create"] };
    if (str(input.source_pattern)) source.pattern = str(input.source_pattern);
  } else if (sourceType === "cron") {
    const interval = num(input.source_interval);
    if (interval === undefined || interval < 10) return "Error: source_type=cron 时必须提供 source_interval（最小 10 秒）";
    source = { type: "cron", intervalSeconds: interval };
  } else {
    source = { type: "http" };
  }

  const id = triggers().createTrigger({ name, source, filter, action, debounce, ...(str(input.description) && { description: str(input.description) }) });
  const lines: string[] = [`成功创建触发器「${name}」`, `ID: ${id}`, `类型: ${source.type === "file" ? "文件监听" : source.type === "cron" ? "定时轮询" : "HTTP"}`];
  if (source.type === "file") {
    lines.push(`监听路径: ${source.path}`, `监听事件: ${source.events.join(", ")}`);
    if (source.pattern) lines.push(`文件过滤: ${source.pattern}`);
  } else if (source.type === "cron") {
    lines.push(`轮询间隔: ${source.intervalSeconds} 秒`);
  } else {
    const endpoint = triggerEndpoint(id);
    lines.push(`HTTP 端点: POST ${endpoint}`, "外部触发命令:", `curl -X POST ${endpoint} \\`, '  -H "Content-Type: application/json" \\', `  -d '{"data": {"content": "测试消息"}}'`);
  }
  lines.push(`能力等级: ${CAPABILITY_LABELS[capability ?? ""] ?? CAPABILITY_LABELS.read_tools}`);
  lines.push(`过滤: ${filter.type}${keywords && keywords.length > 0 ? ` [${keywords.join(", ")}]` : ""}`);
  lines.push(`防抖: ${debounce.enabled ? `${debounce.windowSeconds}秒` : "关闭"}`);
  if (capability === "custom") {
    if (allowedCommands?.length) lines.push(`允许命令: ${allowedCommands.join(", ")}`);
    if (allowedPaths?.length) lines.push(`允许路径: ${allowedPaths.join(", ")}`);
    if (allowedTools?.length) lines.push(`允许工具: ${allowedTools.join(", ")}`);
  }
  return lines.filter((line) => line !== "").join("\n");
}

function listTriggers(input: ToolInput): string {
  const filter = str(input.status_filter) ?? "all";
  const all = Object.values(triggers().triggers).filter((t) => filter === "all" || t.status === filter);
  if (all.length === 0) return filter === "all" ? "当前没有触发器。" : `没有${filter === "active" ? "活跃" : "已暂停"}的触发器。`;
  const lines = [`触发器列表 (${all.length} 个):`, ""];
  for (const t of all) {
    lines.push(`- [${STATUS_MARK[t.status]}] ${t.name} (ID: ${t.id})`);
    const s = t.source;
    lines.push(`  ${s.type === "file" ? `文件监听: ${s.path}` : s.type === "cron" ? `定时轮询: ${s.intervalSeconds}秒` : `HTTP 端点: POST ${triggerEndpoint(t.id)}`}`);
    lines.push(`  过滤: ${t.filter.type} | 最近触发: ${dateOr(t.lastTriggeredAt, "从未")} | 已执行: ${t.totalRuns} 次`);
  }
  return lines.join("\n");
}

function changeTrigger(action: string, input: ToolInput): string {
  const id = str(input.trigger_id);
  if (!id) return "Error: 缺少 trigger_id";
  const trigger = triggers().triggers[id];
  if (!trigger) return `Error: 找不到触发器 (ID: ${id})`;
  const store = triggers();
  switch (action) {
    case "update": {
      const changes: TriggerChanges = {};
      const name = given(input.name);
      if (name !== undefined) changes.name = name;
      const description = given(input.description);
      if (description !== undefined) changes.description = description;

      const prompt = given(input.prompt);
      const skillName = given(input.skill_name);
      const workspacePath = given(input.workspace_path);
      const capability = given(input.capability) as CapabilityLevel | undefined;
      if (prompt !== undefined || skillName !== undefined || workspacePath !== undefined || capability !== undefined) {
        const current = trigger.action;
        const level = capability ?? current.capability;
        const next: TriggerAction = { prompt: prompt ?? current.prompt };
        const skill = skillName ?? current.skillName;
        const workspace = workspacePath ?? current.workspacePath;
        if (skill !== undefined) next.skillName = skill;
        if (workspace !== undefined) next.workspacePath = workspace;
        if (level !== undefined) next.capability = level;
        if (level === "custom") {
          const was = current.permissions ?? {};
          const commands = list(input.allowed_commands) ?? was.allowedCommands;
          const paths = list(input.allowed_paths) ?? was.allowedPaths;
          const tools = list(input.allowed_tools) ?? was.allowedTools;
          next.permissions = { ...(commands && { allowedCommands: commands }), ...(paths && { allowedPaths: paths }), ...(tools && { allowedTools: tools }) };
        } else if (current.permissions) {
          next.permissions = current.permissions;
        }
        changes.action = next;
      }

      const filterType = given(input.filter_type);
      const keywords = list(input.filter_keywords);
      const pattern = given(input.filter_pattern);
      const field = given(input.filter_field);
      if (filterType !== undefined || keywords !== undefined || pattern !== undefined || field !== undefined) {
        const was = trigger.filter;
        const next: TriggerFilter = { type: (filterType as FilterType | undefined) ?? was.type };
        const k = keywords ?? was.keywords;
        const p = pattern ?? was.pattern;
        const f = field ?? was.field;
        if (k !== undefined) next.keywords = k;
        if (p !== undefined) next.pattern = p;
        if (f !== undefined) next.field = f;
        changes.filter = next;
      }

      const enabled = bool(input.debounce_enabled);
      const seconds = num(input.debounce_seconds);
      if (enabled !== undefined || seconds !== undefined) {
        changes.debounce = { enabled: enabled ?? trigger.debounce.enabled, windowSeconds: seconds ?? trigger.debounce.windowSeconds };
      }
      store.updateTrigger(id, changes);
      return `成功更新触发器「${name ?? trigger.name}」(ID: ${id})`;
    }
    case "delete":
      store.deleteTrigger(id);
      return `成功删除触发器「${trigger.name}」(ID: ${id})`;
    case "pause":
      if (trigger.status === "paused") return `触发器「${trigger.name}」已经处于暂停状态。`;
      store.setTriggerStatus(id, "paused");
      return `已暂停触发器「${trigger.name}」(ID: ${id})`;
    default:
      if (trigger.status === "active") return `触发器「${trigger.name}」已经处于活跃状态。`;
      store.setTriggerStatus(id, "active");
      return `已恢复触发器「${trigger.name}」(ID: ${id})`;
  }
}

export const manageTriggerTool: ToolDefinition = {
  name: "manage_trigger",
  description: "创建、查看、更新、删除、暂停或恢复触发器（事件驱动的自动化任务）。当用户需要监听外部事件并自动响应时使用。",
  inputSchema: {
    type: "object",
    properties: {
      action: { type: "string", enum: ["create", "list", "update", "delete", "pause", "resume"], description: "操作类型" },
      name: { type: "string", description: "触发器名称（create/update 时使用）" },
      description: { type: "string", description: "触发器描述（可选）" },
      prompt: { type: "string", description: "触发时执行的指令。用 $EVENT_DATA 引用事件数据（create/update 时使用）" },
      skill_name: { type: "string", description: "绑定技能名称（可选，如 alert-sop）" },
      workspace_path: { type: "string", description: "工作区路径（可选）" },
      filter_type: { type: "string", enum: ["always", "keyword", "regex"], description: "过滤方式（默认 always）" },
      filter_keywords: { type: "array", items: { type: "string" }, description: "关键词列表（filter_type=keyword 时）" },
      filter_pattern: { type: "string", description: "正则表达式（filter_type=regex 时）" },
      filter_field: { type: "string", description: "在事件数据的哪个字段上匹配（可选，默认整个 JSON）" },
      source_type: { type: "string", enum: ["http", "file", "cron"], description: "触发源类型（默认 http）。file=文件监听，cron=定时轮询" },
      source_path: { type: "string", description: "监听的文件或目录路径（source_type=file 时必填）" },
      source_events: {
        type: "array",
        items: { type: "string", enum: ["create", "modify", "delete"] },
        description: '监听的文件事件类型（source_type=file 时使用，默认 ["create"]）',
      },
      source_pattern: { type: "string", description: '文件名 glob 过滤（source_type=file 时可选，如 "*.pdf"）' },
      source_interval: { type: "number", description: "轮询间隔秒数（source_type=cron 时必填，最小 10）" },
      debounce_enabled: { type: "boolean", description: "是否启用防抖（默认 true）" },
      debounce_seconds: { type: "number", description: "防抖时间窗口秒数（默认 300）" },
      capability: {
        type: "string",
        enum: ["read_tools", "safe_tools", "full", "custom"],
        description: "能力等级（默认 read_tools）。read_tools=只读分析；safe_tools=可读写工作区+安全命令；full=几乎所有操作；custom=自定义白名单",
      },
      allowed_commands: { type: "array", items: { type: "string" }, description: '命令白名单，glob 模式（capability=custom 时使用，如 ["npm run *", "git pull"]）' },
      allowed_paths: { type: "array", items: { type: "string" }, description: "路径白名单，运行时自动授权（capability=custom 时使用）" },
      allowed_tools: { type: "array", items: { type: "string" }, description: '工具白名单（capability=custom 时使用，如 ["read_file", "http_fetch"]）' },
      trigger_id: { type: "string", description: "触发器 ID（update/delete/pause/resume 时必填）" },
      status_filter: { type: "string", enum: ["active", "paused", "all"], description: "列表过滤条件（list 时使用，默认 all）" },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  execute: async (input) => manage(input, createTrigger, listTriggers, changeTrigger),
};

// ---------------------------------------------------------------------------
// manage_file_watch

async function fileWatchAction(input: ToolInput): Promise<string> {
  const action = actionOf(input);
  switch (action) {
    case "list": {
      const rules = await listWatchRules();
      if (rules.length === 0) return "当前没有文件监听规则。";
      const lines = rules.map((rule) => {
        const state = rule.enabled ? (rule.active ? "运行中" : "已启用") : "已禁用";
        return `- [${state}] ${rule.id}: ${rule.path}${rule.pattern ? ` (${rule.pattern})` : ""} → ${rule.event} → "${rule.prompt}"`;
      });
      return [`文件监听规则 (${rules.length}):`, ...lines].join("\n");
    }
    case "add": {
      const path = str(input.path);
      const prompt = str(input.prompt);
      if (!path || !prompt) return "错误：add 操作需要 path 和 prompt。";
      const id = generateId();
      await addWatchRule({
        id,
        path,
        ...(str(input.pattern) && { pattern: str(input.pattern) }),
        event: (str(input.event) as WatchRuleEvent | undefined) ?? "any",
        prompt,
        ...(str(input.skill_name) && { skillName: str(input.skill_name) }),
        enabled: true,
      });
      return `已创建文件监听规则 ${id}，监听 ${path}。`;
    }
    case "remove": {
      const id = str(input.rule_id);
      if (!id) return "错误：remove 操作需要 rule_id。";
      await removeWatchRule(id);
      return `已删除规则 ${id}。`;
    }
    case "toggle": {
      const id = str(input.rule_id);
      if (!id) return "错误：toggle 操作需要 rule_id。";
      await toggleWatchRule(id);
      return `已切换规则 ${id} 的启用状态。`;
    }
    default:
      return `未知操作: ${action}`;
  }
}

export const manageFileWatchTool: ToolDefinition = {
  name: "manage_file_watch",
  description: "管理文件监听规则。当检测到目录中的文件变化时，自动触发后台任务。",
  inputSchema: {
    type: "object",
    properties: {
      action: { type: "string", enum: ["add", "remove", "toggle", "list"], description: "操作类型" },
      path: { type: "string", description: "监听的目录路径（add 时必填）" },
      pattern: { type: "string", description: '文件名过滤，如 "*.pdf"、"*.xlsx"（可选）' },
      event: { type: "string", enum: ["create", "modify", "any"], description: "监听事件类型: create / modify / any（默认 any）" },
      prompt: { type: "string", description: "触发时的提示词，支持 {filePath} 和 {fileName} 占位符（add 时必填）" },
      skill_name: { type: "string", description: "触发时使用的技能名称（可选）" },
      rule_id: { type: "string", description: "规则 ID（remove/toggle 时必填）" },
    },
    required: ["action"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    try {
      return await fileWatchAction(input);
    } catch (error) {
      return `Error: ${error instanceof Error ? error.message : errorText(error)}`;
    }
  },
};

export const automationTools: readonly ToolDefinition[] = [manageScheduledTaskTool, manageTriggerTool, manageFileWatchTool];

/** Puts the three automation tools among the agent's tools, in their offered places. */
export function registerAutomationTools(): void {
  registerInOrder(automationTools);
}
