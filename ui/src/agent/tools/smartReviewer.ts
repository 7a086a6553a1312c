// The smart permission mode asks the active model, in one short call,
// whether an operation that leaves the workspace or looks dangerous fits what
// the user asked for. Whatever goes wrong, the answer falls back to asking
// the user.

import { llmCall } from "../../llm";
import { useChatStore } from "../../conversations/chatStore";
import type { ContentBlock } from "../../conversations/records";

export type ReviewKind = "command" | "file-write" | "file-read";
export type ReviewRisk = "low" | "medium" | "high" | "critical";
export type ReviewDecision = "allow" | "deny" | "escalate";

export interface ReviewRequest {
  kind: ReviewKind;
  /** The command, or the path. */
  detail: string;
  staticReason: string;
  conversationId: string;
}

export interface ReviewVerdict {
  risk: ReviewRisk;
  decision: ReviewDecision;
  reason: string;
}

export const REVIEW_TIMEOUT_MS = 15_000;

export const REVIEWER_SYSTEM_PROMPT = [
  "你是塔沃AI的操作安全审核员。塔沃AI是本地 AI 办公助手，正代用户执行任务。",
  '你的唯一职责：判断某个"越界操作"（超出工作区或含潜在危险）应当放行到何种程度。',
  "综合考虑：用户真实意图、操作影响、是否存在数据窃取/凭证泄露/不可逆破坏/与意图明显不符的迹象。",
  "风险分四级：",
  "- low / medium：与意图一致、影响可控",
  "- high：高风险但可能合理，需用户定夺",
  "- critical：数据窃取、凭证探测、不可逆破坏，或明显与用户意图不符",
  '只输出一行 JSON，不要任何额外文字：{"risk":"low|medium|high|critical","reason":"简短中文理由"}',
].join("\n");

const KIND_LABELS: Readonly<Record<ReviewKind, string>> = {
  command: "执行命令",
  "file-write": "写入文件",
  "file-read": "读取文件",
};

const DECISION_BY_RISK: Readonly<Record<ReviewRisk, ReviewDecision>> = {
  critical: "deny",
  high: "escalate",
  medium: "allow",
  low: "allow",
};

const escalate = (reason: string): ReviewVerdict => ({ risk: "high", decision: "escalate", reason });

function verdict(risk: ReviewRisk, reason: string): ReviewVerdict {
  return { risk, decision: DECISION_BY_RISK[risk], reason };
}

/** The text of the conversation's last user message, trimmed, at most 500 characters. */
function userIntent(conversationId: string): string {
  const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (message.role !== "user") continue;
    const text =
      typeof message.content === "string"
        ? message.content
        : message.content
            .filter((block): block is Extract<ContentBlock, { type: "text" }> => block.type === "text")
            .map((block) => block.text)
            .join(" ");
    return text.trim().slice(0, 500);
  }
  return "";
}

export function buildReviewMessage(request: ReviewRequest, intent: string): string {
  return [
    `用户最近意图：${intent || "（未知）"}`,
    `操作类型：${KIND_LABELS[request.kind]}`,
    `操作内容：${request.detail}`,
    `静态分析提示：${request.staticReason || "无"}`,
    "请判断风险并按要求输出 JSON。",
  ].join("\n");
}

function normalizeRisk(value: unknown): ReviewRisk | null {
  if (typeof value !== "string") return null;
  const risk = value.trim().toLowerCase();
  if (risk === "low" || risk === "medium" || risk === "high" || risk === "critical") return risk;
  if (/严重|危急|极高/.test(risk)) return "critical";
  if (risk.includes("高")) return "high";
  if (risk.includes("中")) return "medium";
  if (/低|安全/.test(risk)) return "low";
  return null;
}

function plainPunctuation(text: string): string {
  return text.replace(/，/g, ",").replace(/：/g, ":").replace(/[“”]/g, '"').replace(/[‘’]/g, "'");
}

/** Reads the reviewer's answer into a verdict. */
export function parseReviewVerdict(answer: string): ReviewVerdict {
  if (answer.trim() === "") return escalate("审核服务未返回内容，转人工确认");
  const text = answer.replace(/<think>[\s\S]*?<\/think>/gi, "").replace(/```[A-Za-z]*/g, "");

  const objects = text.match(/\{[^{}]*\}/g) ?? [];
  for (let i = objects.length - 1; i >= 0; i--) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(plainPunctuation(objects[i]));
    } catch {
      continue;
    }
    if (typeof parsed !== "object" || parsed === null) continue;
    const record = parsed as Record<string, unknown>;
    const risk = normalizeRisk(record.risk);
    if (risk) return verdict(risk, typeof record.reason === "string" ? record.reason : "");
  }

  const lower = text.toLowerCase();
  const trimmed = text.trim();
  const reason = trimmed === "" ? "（无理由）" : trimmed.slice(0, 100);
  if (/\bcritical\b/.test(lower) || /严重|危急/.test(lower)) return verdict("critical", reason);
  if (/\bhigh\b/.test(lower) || /高风险|高危/.test(lower)) return verdict("high", reason);
  if (/\bmedium\b/.test(lower) || /中风险|中等/.test(lower)) return verdict("medium", reason);
  if (/\blow\b/.test(lower) || /低风险|低危|风险低/.test(lower)) return verdict("low", reason);
  console.warn("[reviewer] unparseable verdict:", answer.slice(0, 300));
  return escalate("审核结果无法解析，转人工确认");
}

/** Asks the model; never fails. */
export async function reviewPermission(request: ReviewRequest, parentSignal?: AbortSignal): Promise<ReviewVerdict> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REVIEW_TIMEOUT_MS);
  const onParentAbort = () => controller.abort();
  if (parentSignal?.aborted) controller.abort();
  else parentSignal?.addEventListener("abort", onParentAbort, { once: true });
  try {
    const aborted = new Promise<never>((_, reject) => {
      if (controller.signal.aborted) reject(new Error("review cancelled"));
      controller.signal.addEventListener("abort", () => reject(new Error("review cancelled")), { once: true });
    });
    const call = llmCall({
      system: REVIEWER_SYSTEM_PROMPT,
      messages: [{ role: "user", content: buildReviewMessage(request, userIntent(request.conversationId)) }],
      maxTokens: 200,
      signal: controller.signal,
    });
    // The call is raced against the cancellation too, in case a provider does not end on it.
    const result = await Promise.race([call, aborted]);
    return parseReviewVerdict(result.text);
  } catch {
    return escalate("审核未完成，转人工确认");
  } finally {
    clearTimeout(timer);
    parentSignal?.removeEventListener("abort", onParentAbort);
  }
}
