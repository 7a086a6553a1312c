// After a run: ask the model which facts of the conversation deserve to be
// remembered and write them as memories. Runs in the background; nothing in
// here ever reaches the caller as a failure.

import { useChatStore } from "../../conversations/chatStore";
import { llmCall } from "../../llm";
import type { ChatMessage, ToolCallRecord } from "../../conversations/records";
import { getActiveApiKey, useSettingsStore } from "../../settings";
import { isContentSafetyError } from "../../base/contentGuard";
import { loadMessages } from "../../conversations/conversationStorage";
import type { MemoryType } from "../../conversations/memory/paths";
import { scanMemoryFiles, type MemoryHeader } from "../../conversations/memory/scan";
import { deleteMemory, writeMemory } from "../../conversations/memory/write";

const MIN_MESSAGES = 4;
const LAST_MESSAGES = 20;
const MESSAGE_CHARS = 500;
const FAILED_RESULT_CHARS = 100;
const MIN_TRANSCRIPT_CHARS = 50;
const INDEX_ENTRIES = 50;
const MAX_OUTPUT_TOKENS = 1024;
const MAX_MEMORIES = 5;
const DESCRIPTION_CHARS = 80;

const EXTRACTION_REQUEST =
  '请分析上面对话并提取值得长期记忆的信息。先核对"已有记忆索引"避免重复，再按 system prompt 中的"三问筛查"判断是否值得保存。';

export const MEMORY_EXTRACTION_PROMPT = [
  "你是一个记忆提取助手。分析给定的对话，提取值得长期记忆的信息。",
  [
    "## 类型说明（4 类）",
    "- user: 用户习惯、偏好、角色、知识水平、工作流",
    "- feedback: 用户对 AI 行为的纠正或确认（重点关注），格式：规则 + 原因（Why）+ 适用场景（How to apply）",
    '- project: 项目动态、关键决策、重要结论、待办事项（注意：技术栈/架构/文件路径属于"可派生信息"，不要保存）',
    "- reference: 外部系统指针（文档链接、看板地址、频道名）",
  ].join("\n"),
  [
    "## feedback 类型说明",
    "以下情况提取为 feedback：",
    '- 用户纠正 AI 的做法（"不要这样"、"别用这个"、"下次先..."）',
    '- 用户确认了一种不常见的做法（"对就这样"、"这个方式不错"）',
    "- 工具反复失败后，用户或 AI 总结出了规避方法",
    "feedback content 必须包含：规则本身 + Why（用户为什么这么要求）+ How to apply（什么场景下生效）",
  ].join("\n"),
  [
    "## ❌ 不要保存（重要：宁缺毋滥）",
    "",
    "### 一次性任务结果（绝对不要）",
    '- ❌ "会议纪要已翻译完成"、"出行路线已规划"、"PPT 已导出到桌面"',
    '- ❌ "整理了 12 个文件"、"周报已生成完成"',
    "判断标准：用过去时描述某件已完成的事 → 跳过。",
    "",
    "### 临时状态（绝对不要）",
    '- ❌ "API 密钥无效"、"端口 3000 被占用"',
    '- ❌ "数据库服务连不上"、"登录模块测试通过"',
    "判断标准：描述当前某个状态/系统是否正常 → 状态会变 → 跳过。",
    "",
    "### 可派生信息（绝对不要）",
    '- ❌ "项目位于 ~/code/shop"、"应用名叫 ShopHub"、"前端用 React + Vite"',
    '- ❌ "代码里用了仓储模式"、"用户装了 VS Code 和 Docker"',
    "判断标准：从工作区路径、package.json、grep 都能查到 → 跳过。",
    "",
    "### 工具/接口/技能信息（绝对不要）",
    '- ❌ "某平台的报表下载接口是 /api/report/export，任务状态用 /api/task/status 查询"',
    '- ❌ "产品的浏览器插件用来抓取网页内容"',
    "判断标准：描述某个工具/平台的接口/功能/用法 → 这属于 skill 系统职责 → 跳过。",
    "",
    "### 索引中已有的内容",
    "已有记忆索引里已经有的信息（即使换了说法、意思相同）不要再次提取。",
    "",
    "### 闲聊、问候、一次性查询",
    "问候、感谢、天气、简单计算、一般新闻等没有长期价值，不要提取。",
  ].join("\n"),
  [
    "## 三问筛查",
    '只有三个问题的答案都是"是"才保存：',
    "1. 这条信息**下次对话还有用**吗？（不是当前任务的临时事实）",
    "2. 这条信息**无法从代码/工作区路径/项目配置文件推断**吗？",
    "3. 这条信息**与索引中现有记忆不重复**吗？",
    '任一个"否" → 跳过。',
  ].join("\n"),
  [
    "## 工具上下文",
    "对话中 [工具] 标记表示工具调用及结果。工具偶发错误不提取；但失败导致用户纠正或 AI 总结了规避方法，应提取为 feedback。",
  ].join("\n"),
  [
    "## 处理冲突或更新（重要）",
    "如果对话内容与已有记忆索引中的某条记忆矛盾或是对它的更新（例如用户改了名字、改了偏好——以后改用 pnpm 而不是 npm），输出的元素要带上 `_replaces` 字段，值为索引中旧记忆的 filename：",
    "```json",
    '{"name": "包管理器偏好", "content": "用户以后统一用 pnpm 管理依赖，不再用 npm。Why: 团队统一了工具。How to apply: 安装依赖、运行脚本时都用 pnpm。", "type": "feedback", "_replaces": "feedback_包管理器偏好.md"}',
    "```",
    "写入逻辑会自动 **删除旧条 + 写入新条**，避免冲突的两条并存。",
    "- 同一事实不同值（名字、偏好、决策被推翻）→ 冲突，要 _replaces",
    "- feedback 缺 Why/How，新对话补全了 → 替换为完整版本，要 _replaces",
    "- 完全独立的新事实 → 普通 append（**不**要 _replaces）",
    "- 近义但没新信息 → 跳过（**不**要输出）",
  ].join("\n"),
  [
    "## 规则",
    "- 宁可返回 [] 也不要保存可疑内容",
    "- 高质量 1 条胜于平庸 5 条",
    "- 每条记忆必须独立、自包含",
    "- 冲突时主动用 _replaces，**不要**留两条值矛盾的记忆并存",
    "- 如果没有值得记忆的内容，返回空数组",
  ].join("\n"),
  [
    "输出格式：JSON 数组，每个元素：",
    '{"name":"简短标题","content":"详细内容","type":"分类","_replaces":"可选-旧 filename"}',
    "type 可选值: user, feedback, project, reference",
  ].join("\n"),
].join("\n\n");

function textOf(content: ChatMessage["content"]): string {
  if (typeof content === "string") return content;
  return content
    .filter((b): b is { type: "text"; text: string } => b.type === "text")
    .map((b) => b.text)
    .join("\n");
}

/**
 * What became of a call, as the extractor must read it: only a call that ran
 * and answered without a problem is a success. A declined, stopped or blocked
 * call never ran, and a result that reports an error is a failure even when
 * the tool answered it as text.
 */
function callOutcome(call: ToolCallRecord): string {
  const result = String(call.result ?? "");
  const failed = () => `失败: ${result.slice(0, FAILED_RESULT_CHARS)}`;
  if (call.cancelled) return result === "[已取消]" ? "已取消，未执行" : "用户拒绝，未执行";
  if (call.isError) return failed();
  if (call.isExecuting || call.result === undefined) return "未完成";
  if (result.startsWith("[被 hook 拦截]")) return "被拦截，未执行";
  if (/^Error\b/.test(result)) return failed();
  return "成功";
}

export function buildTranscript(messages: readonly ChatMessage[]): string {
  const lines: string[] = [];
  for (const message of messages.slice(-LAST_MESSAGES)) {
    if (message.role !== "user" && message.role !== "assistant") continue;
    lines.push(`${message.role === "user" ? "用户" : "AI"}: ${textOf(message.content).slice(0, MESSAGE_CHARS)}`);
    if (message.role !== "assistant") continue;
    for (const call of message.toolCalls ?? []) {
      lines.push(`  [工具] ${call.name} → ${callOutcome(call)}`);
    }
  }
  return lines.join("\n");
}

function indexBlock(headers: readonly MemoryHeader[]): string {
  if (headers.length === 0) return "";
  const lines = headers.slice(0, INDEX_ENTRIES).map((h) => `- ${h.filename} [${h.type}]: ${h.description}`);
  return `## 已有记忆索引（用于去重 + 引用 _replaces）\n${lines.join("\n")}\n\n`;
}

interface Proposal {
  name: string;
  content: string;
  type: string;
  replaces?: string;
}

/** The proposals of the model's answer: the JSON list between its first "[" and last "]". */
function parseProposals(answer: string): Proposal[] {
  const start = answer.indexOf("[");
  const end = answer.lastIndexOf("]");
  if (start === -1 || end <= start) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const proposals: Proposal[] = [];
  for (const item of parsed) {
    if (typeof item !== "object" || item === null) continue;
    const { name, content, type, _replaces } = item as Record<string, unknown>;
    if (typeof name !== "string" || !name || typeof content !== "string" || !content || typeof type !== "string" || !type)
      continue;
    proposals.push({ name, content, type, ...(typeof _replaces === "string" && { replaces: _replaces }) });
  }
  return proposals;
}

async function conversationMessages(conversationId: string): Promise<ChatMessage[]> {
  const loaded = useChatStore.getState().conversations[conversationId]?.messages;
  return loaded ?? (await loadMessages(conversationId));
}

export async function extractMemoriesFromConversation(conversationId: string, workspacePath?: string | null): Promise<void> {
  try {
    const workspace = workspacePath ?? null;
    const messages = await conversationMessages(conversationId);
    if (messages.length < MIN_MESSAGES) return;
    const transcript = buildTranscript(messages);
    if (transcript.length < MIN_TRANSCRIPT_CHARS) return;

    if (!getActiveApiKey(useSettingsStore.getState())) {
      console.info("[Memory] Auto-extraction skipped: no API key configured");
      return;
    }

    let block = "";
    try {
      const existing = [...(await scanMemoryFiles(null)), ...(workspace ? await scanMemoryFiles(workspace) : [])];
      block = indexBlock(existing);
    } catch {
      // Without the index the model only risks proposing a duplicate.
    }

    const answer = await llmCall({
      system: MEMORY_EXTRACTION_PROMPT,
      messages: [{ role: "user", content: `${block}## 对话\n${transcript}\n\n${EXTRACTION_REQUEST}` }],
      maxTokens: MAX_OUTPUT_TOKENS,
    });
    const proposals = parseProposals(answer.text).slice(0, MAX_MEMORIES);
    if (proposals.length === 0) return;

    let written = 0;
    let replaced = 0;
    let blocked = 0;
    for (const proposal of proposals) {
      if (proposal.replaces !== undefined) {
        const file = proposal.replaces;
        try {
          // Only a memory this directory really holds may be replaced.
          const own = await scanMemoryFiles(workspace);
          if (!own.some((h) => h.filename === file)) throw new Error(`no memory named ${JSON.stringify(file)}`);
          await deleteMemory(file, workspace);
          replaced++;
          console.info(`[Memory] Replaced ${file} with new entry "${proposal.name}"`);
        } catch (error) {
          console.warn(`[Memory] Failed to delete ${file} (proceeding with new entry):`, error);
        }
      }
      try {
        await writeMemory({
          name: proposal.name,
          description: proposal.content.slice(0, DESCRIPTION_CHARS),
          type: proposal.type as MemoryType,
          content: proposal.content,
          source: "auto_flush",
          workspacePath: workspace,
        });
        written++;
      } catch (error) {
        if (!isContentSafetyError(error)) throw error;
        blocked++;
        const ids = error.scan.findings.map((f) => f.patternId).join(", ");
        console.warn(`[Memory] Auto-extraction skipped "${proposal.name}" — content safety block:`, ids);
      }
    }

    if (written > 0) {
      const parts = [replaced > 0 && `${replaced} replaced`, blocked > 0 && `${blocked} blocked by safety scan`].filter(Boolean);
      const detail = parts.length > 0 ? ` (${parts.join(", ")})` : "";
      console.info(`[Memory] Extracted ${written} memories from conversation ${conversationId}${detail}`);
    } else if (blocked > 0) {
      console.info(`[Memory] All ${blocked} extracted entries blocked by safety scan for ${conversationId}`);
    }
  } catch (error) {
    console.warn("[Memory] Extraction failed (non-critical):", error);
  }
}
