// After a long run without errors the next system prompt reminds the agent
// that it may propose saving the workflow as a skill. How long counts as long
// depends on how proactive the user wants it to be.

import type { ChatMessage } from "../../conversations/records";
import type { Proactivity } from "../../settings";

export interface ProposalSignal {
  computedAt: number;
  toolCallCount: number;
  hadErrors: false;
  usedSkill: boolean;
  triggerLevel: Proactivity;
}

const THRESHOLD: Record<Proactivity, number> = { shy: Infinity, companion: 5, butler: 3 };

const truthy = (value: unknown) => value === true || value === 1 || (typeof value === "string" && ["true", "1", "yes"].includes(value.trim().toLowerCase()));

/** The signal for a finished run's messages, or null when nothing should be suggested. */
export function computeProposalSignal(messages: readonly ChatMessage[], proactivity: Proactivity): ProposalSignal | null {
  if (proactivity === "shy") return null;
  const calls = messages.flatMap((message) => message.toolCalls ?? []).filter((call) => !call.hidden);
  if (calls.length < (THRESHOLD[proactivity] ?? THRESHOLD.companion)) return null;
  if (calls.some((call) => call.isError === true)) return null;
  const proposed = calls.some((call) => call.name === "skill_manage" && call.input?.action === "create" && truthy(call.input?.agent_proposed));
  if (proposed) return null;
  return {
    computedAt: Date.now(),
    toolCallCount: calls.length,
    hadErrors: false,
    usedSkill: calls.some((call) => call.name === "use_skill") || messages.some((message) => message.skill !== undefined),
    triggerLevel: proactivity,
  };
}

export function renderProposalSignalSection(signal: Pick<ProposalSignal, "toolCallCount" | "usedSkill">): string {
  const note = signal.usedSkill ? "（本轮用过已有 skill — 如果要沉淀的是新模式而非重复调用同一 skill，才考虑 create）" : "";
  return [
    "## 上一轮动作回顾",
    `刚完成了 ${signal.toolCallCount} 步工具调用，无错误${note}。`,
    "",
    "如果这次流程**值得复用**（以后可能再做同类任务），考虑调用",
    "`skill_manage(action='create', agent_proposed=true, trigger_reason='一句话说明')`",
    "把经验沉淀成 skill 草稿——用户会在对话里看到提议卡片审核，采纳后下次自动可用。",
    "",
    "**不要调**的情况：",
    '- 一次性操作（"帮我找一下这个文件"这种随手问的）',
    "- 流程高度依赖本次具体参数，不能泛化",
    "- 已有相近 skill 覆盖该场景",
    "",
    '只有明确判断"值得"才调；不确定就别调，让用户主动提出。',
  ].join("\n");
}
