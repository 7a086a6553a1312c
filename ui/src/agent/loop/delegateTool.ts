// delegate_to_agent: hands a task to a sub-agent (a built-in role or an agent
// the user defined) and either waits for its answer, or starts it in the
// background and lets the background registry deliver the result later.

import { useSettingsStore } from "../../settings";
import { MAIN_AGENT_NAME, agentLoader } from "../../skills";
import { useChatStore } from "../../conversations/chatStore";
import type { ExecutionEventRouter } from "../execution";
import { prefixedId } from "../../base/ids";
import { getCurrentLoopContext, getLoopContext, type LoopContext } from "../tools/approvals";
import type { ToolContext, ToolDefinition, ToolInput } from "../tools/types";
import { canStartBackgroundAgent, completeBackgroundAgent, failBackgroundAgent, MAX_BACKGROUND_AGENTS, registerBackgroundAgent, updateBackgroundAgentProgress } from "./backgroundAgents";
import { addBackgroundRun, endBackgroundRun, saveExecutionSnapshot } from "./executionSnapshot";
import { parentSummary, runSubAgent, type SubAgentProgress, type SubAgentRequest } from "./subAgent";
import { registerSubagent } from "./subagentRegistry";
import { wireAgentRegistries } from "./wiring";

wireAgentRegistries();

export type PresetRoleType = "research" | "writer" | "executor";

export interface PresetRole {
  description: string;
  systemPrompt: string;
  tools?: string[];
  maxTurns: number;
}

export const PRESET_ROLES: Readonly<Record<PresetRoleType, PresetRole>> = {
  research: {
    description: "信息搜索和调研",
    systemPrompt: "你是一个专业的调研助手。专注于搜索、阅读和分析信息，输出结构化的调研结果。",
    tools: ["read_file", "list_directory", "find_files", "search_files", "web_search", "http_fetch"],
    maxTurns: 15,
  },
  writer: {
    description: "内容创作和文档撰写",
    systemPrompt: "你是一个专业的写作助手。擅长撰写文档、报告、邮件等各类文字内容。",
    tools: ["read_file", "write_file", "edit_file", "list_directory", "find_files", "search_files", "web_search"],
    maxTurns: 20,
  },
  executor: {
    description: "执行复杂操作任务",
    systemPrompt: "你是一个高效的执行助手。能够使用各种工具完成文件操作、命令执行等任务。",
    maxTurns: 20,
  },
};

export type DelegateAgent = SubAgentRequest["agent"] & { description: string; filePath: string };

export function presetAgent(type: PresetRoleType): DelegateAgent {
  const role = PRESET_ROLES[type];
  return {
    name: `preset-${type}`,
    description: role.description,
    systemPrompt: role.systemPrompt,
    filePath: "__preset__",
    ...(role.tools && { tools: [...role.tools] }),
    maxTurns: role.maxTurns,
  };
}

const isPresetType = (value: unknown): value is PresetRoleType => typeof value === "string" && Object.hasOwn(PRESET_ROLES, value);
const text = (value: unknown) => (typeof value === "string" ? value : "");

function chooseAgent(input: ToolInput): DelegateAgent | string {
  if (isPresetType(input.type)) return presetAgent(input.type);
  const name = text(input.agent_name);
  if (!name) return "Error: 必须指定 agent_name（用户代理）或 type（系统角色：research/writer/executor）";
  const agent = agentLoader.getAgent(name);
  if (!agent) {
    const list = agentLoader
      .getAvailableAgents()
      .filter((summary) => summary.name !== MAIN_AGENT_NAME)
      .map((summary) => `${summary.name} (${summary.description})`);
    return `Error: 代理 "${name}" 未找到。可用代理: ${list.length > 0 ? list.join(", ") : "无"}。也可使用系统角色 type: research, writer, executor`;
  }
  if (useSettingsStore.getState().disabledAgents.includes(agent.name)) return `Error: 代理 "${agent.name}" 已被停用。`;
  return agent;
}

/** The step the sub-agent's tool calls hang under: the batch's last announced call, else the step still running. */
function parentStepOf(context: LoopContext | undefined): { router: ExecutionEventRouter; stepId: string } | null {
  if (!context) return null;
  const router = context.eventRouter as ExecutionEventRouter | undefined;
  if (!router) return null;
  const stepIds = [...(context.toolCallToStepId?.values() ?? [])];
  const stepId = stepIds[stepIds.length - 1] ?? router.getCurrentStepId(context.loopId);
  return stepId ? { router, stepId } : null;
}

/** Mirrors the sub-agent's tool calls as child steps of the delegate step. */
export function childStepRouting(
  loopId: string,
  parent: { router: ExecutionEventRouter; stepId: string } | null,
): (event: SubAgentProgress) => void {
  const children = new Map<string, string>();
  return (event) => {
    if (!parent) return;
    if (event.type === "tool-start") {
      const child = parent.router.addChildStepToDelegate(loopId, parent.stepId, { toolName: event.toolName, toolInput: event.toolInput });
      if (child) children.set(event.id, child);
    } else if (event.type === "tool-end") {
      const child = children.get(event.id);
      if (child) parent.router.completeChildStep(loopId, parent.stepId, child, event.result, event.error);
    }
  };
}

function summaryFor(conversationId: string | undefined): string | undefined {
  try {
    const chat = useChatStore.getState();
    // The calling run's own conversation: the one on screen may be another.
    const id = conversationId ?? chat.activeConversationId;
    const messages = id ? chat.conversations[id]?.messages : undefined;
    const summary = messages ? parentSummary(messages) : "";
    return summary || undefined;
  } catch {
    return undefined;
  }
}

async function delegate(input: ToolInput, toolContext?: ToolContext): Promise<string> {
  const chosen = chooseAgent(input);
  if (typeof chosen === "string") return chosen;
  const agent = chosen;
  const task = text(input.task);
  const extra = text(input.context);

  const loopContext = getLoopContext(toolContext?.loopId) ?? getCurrentLoopContext() ?? undefined;
  useChatStore.getState().setAgentStatus("tool-calling", "delegate_to_agent", agent.name);
  const loopId = loopContext?.loopId;
  const parent = loopId ? parentStepOf(loopContext) : null;
  const routeSteps = loopId ? childStepRouting(loopId, parent) : () => undefined;
  const parentConversationSummary = summaryFor(loopContext?.conversationId ?? toolContext?.conversationId);
  const registration = registerSubagent(agent.name, loopContext?.signal);

  const request: SubAgentRequest = {
    agent,
    task,
    ...(extra && { context: extra }),
    ...(parentConversationSummary && { parentConversationSummary }),
    signal: registration.signal,
    ...(loopContext?.commandConfirmCallback && { commandConfirmCallback: loopContext.commandConfirmCallback }),
    ...(loopContext?.filePermissionCallback && { filePermissionCallback: loopContext.filePermissionCallback }),
  };

  if (input.async === true) {
    const conversationId = loopContext?.conversationId;
    if (!conversationId) {
      registration.cleanup();
      return "Error: 无法确定当前对话 ID，无法启动后台代理。";
    }
    if (!canStartBackgroundAgent(conversationId)) {
      registration.cleanup();
      return `Error: 已达到后台代理并发上限 (${MAX_BACKGROUND_AGENTS})，请等待现有代理完成后再试。`;
    }
    const taskId = prefixedId("bg-");
    registerBackgroundAgent({
      taskId,
      agentName: agent.name,
      task,
      status: "running",
      startTime: Date.now(),
      conversationId,
      subagentId: registration.subagentId,
    });
    if (loopId) addBackgroundRun(loopId);
    let started = 0;
    void runSubAgent({
      ...request,
      onProgress: (event) => {
        if (event.type === "tool-start") {
          started += 1;
          updateBackgroundAgentProgress(taskId, event.toolName, started);
        }
        routeSteps(event);
      },
    })
      .then(
        (result) => completeBackgroundAgent(taskId, result.text),
        (error: unknown) => failBackgroundAgent(taskId, error instanceof Error ? error.message : String(error)),
      )
      .finally(() => {
        registration.cleanup();
        useChatStore.getState().removeActiveAgent(agent.name);
        if (loopId && endBackgroundRun(loopId)) saveExecutionSnapshot(conversationId, loopId);
      });
    const shown = task.length > 100 ? `${task.slice(0, 100)}...` : task;
    return `后台代理 "${agent.name}" 已启动 (taskId: ${taskId})。任务: ${shown}。完成后结果会自动回传。`;
  }

  try {
    const result = await runSubAgent({ ...request, onProgress: routeSteps });
    return result.text;
  } finally {
    registration.cleanup();
    useChatStore.getState().removeActiveAgent(agent.name);
  }
}

export const delegateToAgentTool: ToolDefinition = {
  name: "delegate_to_agent",
  description:
    "将任务委派给代理独立执行。可指定 agent_name（用户自定义代理）或 type（系统内置角色：research 调研/writer 写作/executor 执行）。设置 async: true 可在后台并行执行，不阻塞当前对话。",
  inputSchema: {
    type: "object",
    properties: {
      agent_name: { type: "string", description: "用户自定义代理名称（与 type 二选一）" },
      type: {
        type: "string",
        enum: ["research", "writer", "executor"],
        description: "系统内置角色：research（只读调研）、writer（读写创作）、executor（全能执行）。与 agent_name 二选一",
      },
      task: { type: "string", description: "委派的任务描述" },
      context: { type: "string", description: "附加上下文（可选）" },
      async: { type: "boolean", description: "异步执行：立即返回 taskId，代理在后台运行，完成后结果自动回传。适合并行派出多个代理。" },
    },
    required: ["task"],
  },
  execute: delegate,
  isConcurrencySafe: (input) => input.async === true,
};
