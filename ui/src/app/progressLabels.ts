// How the views describe the agent's tool calls: the step labels of the
// legacy progress list and a one-line outcome of a finished call.

import { inputCommand, inputPath, isErrorResult, stringField, toolGroup, type ToolCallLike, type ToolGroup } from "../base/commandText";
import { basename } from "../base/pathUtils";

const SEARCH_TOOLS = ["search", "grep", "find"];
const isEditTool = (name: string) => name === "edit_file" || name === "edit";

const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}...` : text);

export interface StepLabel {
  label: string;
  detail?: string;
}

/** The label and detail of one tool call in the progress list. */
export function stepLabel(name: string, input: Record<string, unknown> | undefined): StepLabel {
  const group = toolGroup(name);
  const path = inputPath(input);
  const file = path ? basename(path) : "";
  const fileStep = (verb: string): StepLabel => ({ label: file ? `${verb} ${file}` : `${verb}文件`, detail: path });
  if (group === "read") return fileStep("读取");
  if (group === "write") return fileStep(isEditTool(name) ? "修改" : "写入");
  if (group === "create") return fileStep("创建");
  if (group === "command") {
    const command = inputCommand(input);
    return { label: command ? `执行 ${cut(command, 20)}` : "执行命令", detail: command };
  }
  if (SEARCH_TOOLS.includes(name)) {
    const query = stringField(input, "query", "pattern");
    return { label: query ? `搜索 "${cut(query, 15)}"` : "搜索", detail: query };
  }
  if (group === "skill") {
    const skill = stringField(input, "skill_name");
    return { label: skill ? `使用技能 ${skill}` : "使用技能", detail: stringField(input, "context") };
  }
  return { label: `调用 ${name}` };
}

export type LegacyStepType = "skill" | "thinking" | "file-read" | "file-write" | "file-create" | "command" | "tool";
export type LegacyStepStatus = "pending" | "running" | "completed" | "error" | "cancelled";

export interface LegacyStep {
  id: string;
  type: LegacyStepType;
  label: string;
  detail?: string;
  status: LegacyStepStatus;
  timestamp: number;
  duration?: number;
  toolName?: string;
  toolInput?: Record<string, unknown>;
  toolResult?: string;
}

const STEP_TYPE_OF_GROUP: Partial<Record<ToolGroup, LegacyStepType>> = {
  read: "file-read",
  write: "file-write",
  create: "file-create",
  command: "command",
};

/**
 * The progress list of a turn in its older form: the skill in use, the
 * thinking, then one step per tool call.
 */
export function buildWorkflowSteps(
  toolCalls: readonly ToolCallLike[],
  thinking: string | undefined,
  agentStatus: string | undefined,
  skill?: { name: string; description?: string } | null,
  thinkingDuration?: number,
  now: number = Date.now(),
): LegacyStep[] {
  const steps: LegacyStep[] = [];
  const calls = toolCalls.filter((call) => !call.hidden);
  if (skill) {
    const status: LegacyStepStatus = calls.some((c) => c.result !== undefined)
      ? "completed"
      : calls.some((c) => c.isExecuting)
        ? "running"
        : "pending";
    steps.push({
      id: `skill-${skill.name}`,
      type: "skill",
      label: `使用 /${skill.name} 技能`,
      detail: skill.description,
      status,
      timestamp: now - 2000,
    });
  }
  if (thinking) {
    const done = thinkingDuration !== undefined;
    steps.push({
      id: "thinking",
      type: "thinking",
      label: "思考中...",
      detail: thinking,
      status: done ? "completed" : "running",
      timestamp: now - 1000,
      ...(done ? { duration: thinkingDuration } : {}),
    });
  } else if (agentStatus === "thinking") {
    steps.push({ id: "thinking", type: "thinking", label: "思考中...", status: "running", timestamp: now - 1000 });
  }
  calls.forEach((call, index) => {
    const id = call.id ?? `tool-${index}`;
    const timestamp = call.startTime ?? now;
    if (call.name === "use_skill") {
      const name = stringField(call.input, "skill_name");
      if (!name) return;
      const status: LegacyStepStatus = call.isExecuting
        ? "running"
        : call.result !== undefined
          ? /error/i.test(call.result)
            ? "error"
            : "completed"
          : "pending";
      steps.push({
        id,
        type: "skill",
        label: `使用 /${name} 技能`,
        detail: stringField(call.input, "context"),
        status,
        timestamp,
        toolName: call.name,
        toolInput: call.input,
        toolResult: call.result,
      });
      return;
    }
    const group = toolGroup(call.name);
    const status: LegacyStepStatus = call.isExecuting
      ? "running"
      : call.result === undefined
        ? "pending"
        : call.cancelled
          ? "cancelled"
          : isErrorResult(call.result)
            ? "error"
            : "completed";
    steps.push({
      id,
      type: (group && STEP_TYPE_OF_GROUP[group]) || "tool",
      ...stepLabel(call.name, call.input),
      status,
      timestamp,
      toolName: call.name,
      toolInput: call.input,
      toolResult: call.result,
    });
  });
  return steps;
}

const countLines = (text: string | undefined) => (text ?? "").split("\n").filter((line) => line.trim() !== "").length;

const SCHEDULE_OUTCOMES: Readonly<Record<string, readonly [string, string]>> = {
  create: ["成功创建定时任务", "Created scheduled task"],
  list: ["已列出定时任务", "Listed scheduled tasks"],
  update: ["成功更新定时任务", "Updated scheduled task"],
  delete: ["成功删除定时任务", "Deleted scheduled task"],
  pause: ["已暂停定时任务", "Paused scheduled task"],
  resume: ["已恢复定时任务", "Resumed scheduled task"],
};

/**
 * One line on how a finished tool call went, in Chinese unless the locale
 * is another language than Chinese. The duration is accepted for callers
 * that pass it; the line does not show it.
 */
export function describeToolOutcome(
  name: string,
  input: Record<string, unknown> | undefined,
  result: string | undefined,
  locale = "zh-CN",
  _duration?: number,
): string {
  const zh = locale.toLowerCase().startsWith("zh");
  const ok = !isErrorResult(result);
  const path = inputPath(input);
  const file = path ? basename(path) : zh ? "文件" : "file";
  const group = toolGroup(name);
  const pick = (zhText: string, enText: string) => (zh ? zhText : enText);

  if (name === "list_directory") {
    const n = countLines(result);
    return pick(`成功列出 ${n} 个文件和文件夹`, `Listed ${n} files and folders`);
  }
  if (group === "read") return ok ? pick(`成功读取 ${file}`, `Read ${file} successfully`) : pick("读取失败", "Failed to read");
  if (group === "write" && isEditTool(name)) {
    return ok ? pick(`成功修改 ${file}`, `Edited ${file} successfully`) : pick("修改失败", "Failed to edit");
  }
  if (group === "write") return ok ? pick(`成功写入 ${file}`, `Wrote to ${file} successfully`) : pick("写入失败", "Failed to write");
  if (group === "create") return ok ? pick(`成功创建 ${file}`, `Created ${file} successfully`) : pick("创建失败", "Failed to create");
  if (group === "command") {
    if (!ok) return pick("执行失败", "Command failed");
    // Whole: the row it is drawn in cuts it at the width it has.
    const command = inputCommand(input);
    return command
      ? pick(`命令执行成功：${command}`, `Command executed: ${command} successfully`)
      : pick("命令执行成功", "Command executed successfully");
  }
  if (name === "get_system_info") return pick("获取系统信息成功", "Got system info");
  if (SEARCH_TOOLS.includes(name)) {
    const n = countLines(result);
    return pick(`搜索完成，找到 ${n} 条结果`, `Search complete, found ${n} results`);
  }
  if (name === "manage_scheduled_task") {
    if (!ok) return pick("操作失败", "Operation failed");
    const action = stringField(input, "action");
    const texts = SCHEDULE_OUTCOMES[action];
    if (!texts) return pick("操作成功", "Completed");
    const taskName = stringField(input, "name");
    if (action === "create" && zh && taskName) return `${texts[0]}「${taskName}」`;
    return pick(texts[0], texts[1]);
  }
  return ok ? pick("执行成功", "Completed successfully") : pick("执行失败", "Failed");
}
