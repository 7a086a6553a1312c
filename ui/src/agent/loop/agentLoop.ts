// The agent loop: carries out one request in one conversation. It checks that
// a model can be called, routes the input, adds the user's message, and runs
// turns: each turn streams one answer into a new assistant message and runs
// the tool calls it announced, and the loop goes on while the model asks for
// tools, while the output limit is being recovered, while the user has typed
// more, or while this conversation's background agents are at work. Every
// failure ends in a result; nothing is thrown.

import { createLogger } from "../../base/logger";
import { joinPath } from "../../base/pathUtils";
import { clearCheckpoint, writeCheckpoint } from "../../conversations/checkpoint";
import { replaceMessageById } from "../../conversations/conversationStorage";
import { extractMemoriesFromConversation } from "../memory/extractor";
import { extractQueryText, findRelevantMemories, formatRelevantMemoriesSection } from "../../conversations/memory/relevance";
import { fs } from "../../platform";
import { isQuotaExhausted } from "../../settings/account";
import {
  cloudAccessToken,
  formatMessage,
  getActiveProvider,
  getActiveProviderCredential,
  getEffectiveModel,
  getLocale,
  getMessages,
  isTarvolenProvider,
  providerRequiresApiKey,
  providerRequiresLogin,
  useSettingsStore,
  type AppSettings,
} from "../../settings";
import { MAIN_AGENT_NAME, releaseSkillHooks, runLifecycleHooks, skillLoader, useWorkspaceStore, type SkillDefinition } from "../../skills";
import { useChatStore } from "../../conversations/chatStore";
import { createExecutionEventRouter, useExecutionStore, type ExecutionEventRouter } from "../execution";
import { isLLMError, serviceErrorCause, type LLMError } from "../../llm/errors";
import { serviceErrorSentence } from "../../llm/serviceErrorText";
import { useDiscoveredCapsStore } from "../../llm/discoveredCaps";
import { createProvider } from "../../llm/provider";
import { retryLimitFor, retryWithBackoff } from "../../llm/retry";
import { shortenForDisplay } from "../../base/displayText";
import { clearRetryStatus, setRetryStatus } from "./retryStatus";
import type { LlmProvider, ProviderChatOptions, ProviderStreamEvent, ProviderTool, SystemPromptSection, TokenUsage } from "../../llm/types";
import { clearPendingInput, hasPendingInput, takePendingInput, takeUserInput, type QueuedInput } from "../../conversations/pendingInput";
import { buildSystemPromptSections, type IMContext } from "../prompt/systemPrompt";
import { getSessionOutputDir } from "../../conversations/sessionOutputs";
import { workingMethodText } from "../prompt/texts";
import { generateId } from "../../base/ids";
import { type ChatMessage, type ContentBlock, type ImageBlock, type ServiceFailure } from "../../conversations/records";
import { routeInput, type InputRoute } from "../routing/inputRouter";
import { selectTools, type ToolSelection } from "../routing/toolSelection";
import { activeSkillsText, deferredToolsText, mcpCapabilitiesText } from "../routing/turnSections";
import { renderTodoList } from "../../conversations/todoStore";
import {
  cancelCommandConfirms,
  cancelFilePermissions,
  cancelWorkspaceRequest,
  requestCommandConfirm,
  requestFilePermission,
  unregisterLoopContext,
  type CommandConfirmCallback,
  type FilePermissionCallback,
} from "../tools/approvals";
import { getOfferedTools } from "../tools/registry";
import { toolLinks } from "../tools/toolLinks";
import { runToolBatch, type BatchToolCall } from "../tools/toolExecutor";
import type { ToolContext, ToolDefinition } from "../tools/types";
import { getRunningBackgroundAgents } from "./backgroundAgents";
import { calibrate, estimateMessagesTokens, estimateTokens, estimateToolSchemaTokens, setCalibrationKey } from "./contextBudget";
import { CompressionBreaker, type CompressionCallOptions } from "./contextCompressor";
import { childStepRouting } from "./delegateTool";
import { saveExecutionSnapshot } from "./executionSnapshot";
import { loopLinks } from "./loopLinks";
import { notifyTaskCompleted, notifyTaskError } from "../../notices";
import { computeProposalSignal } from "../../skills/drafts/proposalSignal";
import { activeProviderId, builtinWebSearchOf, recordObservedReasoning, resolveModelBudget, type ModelBudget } from "./modelBudget";
import { parentSummary, runSubAgent } from "./subAgent";
import { registerSubagent } from "./subagentRegistry";
import { prepareTurnContext, recoverContext } from "./turnContext";
import { wireAgentRegistries } from "./wiring";
import { TOOL_INTERRUPTED_TEXT } from "./loopTexts";

export { TOOL_INTERRUPTED_TEXT };

const log = createLogger("agentLoop");

wireAgentRegistries();

// ---------------------------------------------------------------------------
// Shapes

export interface AgentRunImage {
  mediaType: string;
  /** Base64, without a data-URL prefix. */
  data: string;
}

export interface AgentRunOptions {
  images?: AgentRunImage[];
  imContext?: IMContext;
  commandConfirmCallback?: CommandConfirmCallback;
  filePermissionCallback?: FilePermissionCallback;
  blockedTools?: string[];
  /** When given, the only tools the run may use (offered and carried out); the blocked ones stay blocked. */
  allowedTools?: string[];
  /**
   * The user messages this run answers, already in the conversation: typed
   * while an earlier run was active and not read by it. The run takes them
   * as its question instead of adding one.
   */
  queuedMessageIds?: string[];
}

export interface AgentRunResult {
  reason: "completed" | "error" | "aborted";
  error?: string;
}

// ---------------------------------------------------------------------------
// Fixed texts

const MAX_OUTPUT_RECOVERY_LIMIT = 3;
const SAVE_INTERVAL_MS = 5000;
const BACKGROUND_POLL_MS = 1000;
const MAIN_RETRY = { maxRetries: 3, baseDelayMs: 1000, maxDelayMs: 30000 };
const ESCALATION_HEADROOM = 1000;

export const MAX_OUTPUT_RECOVERY_PROMPT =
  "Output token limit reached. Resume directly — no apology, no recap of what you were doing. Pick up mid-thought if that is where the cut happened. Break remaining work into smaller pieces.";
export const MAX_OUTPUT_EXHAUSTED_TEXT = [
  `\n\n**Error:** 模型连续 ${MAX_OUTPUT_RECOVERY_LIMIT} 次输出达到 token 上限仍未完成。建议：`,
  "1. 缩短当前对话或开启新会话",
  "2. 把任务拆分成更小的步骤",
  "3. 切换到上下文更大的模型",
  "4. 写入大文件时让模型用 `run_command` + heredoc 追加（`>>`）而非单次 `write_file`",
].join("\n");
export const CONTEXT_TOO_LONG_NOTE = "\n*上下文过长，正在优化上下文...*";
const VISION_HINT = "当前模型可能不支持图片/视觉输入，请尝试移除图片或切换到支持视觉的模型（如 Claude、GPT-4o）。";
const OLLAMA_CORS_HINT =
  "Ollama 返回了 403 Forbidden（CORS 来源限制）。请设置环境变量 `OLLAMA_ORIGINS=*` 后重启 Ollama，例如：`OLLAMA_ORIGINS=* ollama serve`";
const MISSING_TOOLS_HEAD = "这个技能需要一些工具但当前不可用哦：";
const MISSING_TOOLS_TAIL = "。检查一下相关 MCP 服务器是否已连接～";
const DEFAULT_TASK_TITLE = "任务";
/** What the chat store writes into a call that was still running when the user pressed stop. */
const STOPPED_CALL_RESULT = "[已取消]";
const CONTEXT_LENGTH_IN_ERROR = /maximum context length is (\d+) tokens/i;
/** A failure's own words under the waiting indicator, and in an answer that ends with it. */
const RETRY_REASON_CHARS = 200;
const ERROR_LINE_CHARS = 1000;

const IMAGE_EXTENSIONS: Readonly<Record<string, string>> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
};

// ---------------------------------------------------------------------------
// Helpers

const chat = () => useChatStore.getState();

/** Runs a call into a module beside the loop; its failure never changes the run. */
function quietly(what: string, call: () => unknown): void {
  try {
    const result = call();
    if (result instanceof Promise) result.catch((error: unknown) => log.warn(`${what} failed`, { error: errorMessage(error) }));
  } catch (error) {
    log.warn(`${what} failed`, { error: errorMessage(error) });
  }
}
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

function base64Bytes(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The message content of the user's input: the text, or the pictures (saved under the conversation's outputs) and the text. */
async function buildUserContent(conversationId: string, text: string, images: readonly AgentRunImage[] | undefined): Promise<ChatMessage["content"]> {
  if (!images || images.length === 0) return text;
  let folder: string | null = null;
  try {
    folder = joinPath(await getSessionOutputDir(conversationId), "images");
    await fs.mkdir(folder, { recursive: true });
  } catch {
    folder = null;
  }
  const stamp = new Date().toISOString().replace(/[:.]/g, "-");
  const blocks: ContentBlock[] = [];
  for (const [index, image] of images.entries()) {
    const block: ImageBlock = { type: "image", source: { type: "base64", media_type: image.mediaType, data: image.data } };
    if (folder) {
      const file = joinPath(folder, `${stamp}_${index}.${IMAGE_EXTENSIONS[image.mediaType] ?? "png"}`);
      try {
        await fs.writeFile(file, base64Bytes(image.data));
        block.filePath = file;
      } catch {
        // the picture still goes to the model; only the copy on disk is missing
      }
    }
    blocks.push(block);
  }
  if (text !== "") blocks.push({ type: "text", text });
  return blocks;
}

function hasImage(messages: readonly ChatMessage[]): boolean {
  return messages.some(
    (message) =>
      (message.role === "user" && Array.isArray(message.content) && message.content.some((block) => block.type === "image")) ||
      (message.toolCalls ?? []).some((call) => call.resultContent?.some((block) => block.type === "image")),
  );
}

const toProviderTools = (tools: readonly ToolDefinition[]): ProviderTool[] =>
  tools.map((tool) => ({ name: tool.name, description: tool.description, inputSchema: tool.inputSchema }));

function titleOf(conversationId: string): string {
  return chat().conversationIndex[conversationId]?.title || DEFAULT_TASK_TITLE;
}

/** The text shown for a failed model call: hints for two failures whose cause the raw message hides. */
function shownErrorText(error: unknown, messages: readonly ChatMessage[]): string {
  if (isLLMError(error)) {
    if (error.code === "invalid_request" && error.statusCode === 400 && hasImage(messages)) return VISION_HINT;
    if (error.code === "authentication" && error.statusCode === 403 && /^forbidden\s*$/i.test(error.message)) return OLLAMA_CORS_HINT;
  }
  return errorMessage(error);
}

// ---------------------------------------------------------------------------
// The run

interface TurnState {
  messageId: string;
  calls: (BatchToolCall & { hidden?: boolean })[];
  stepIds: Map<string, string>;
  thinking: string;
  thinkingStart: number;
  textStart: number | null;
  usage: TokenUsage | null;
  stopReason: string | null;
  lastSave: number;
}

type TurnOutcome = { kind: "continue" } | { kind: "end"; exhausted: boolean } | { kind: "result"; result: AgentRunResult };

class AgentRun {
  private readonly loopId = generateId();
  private readonly settings: AppSettings;
  private router!: ExecutionEventRouter;
  private controller!: AbortController;
  private route!: InputRoute;
  private staticSections: SystemPromptSection[] = [];
  private toolContext!: ToolContext;
  private model = "";
  private provider!: LlmProvider;
  private turnCount = 0;
  private turnLimit: number | undefined;
  private readonly breaker = new CompressionBreaker();
  private recoveryCount = 0;
  private escalated = false;
  private relevantMemories = "";
  private turn: TurnState | null = null;
  private checkpointWrite: Promise<void> = Promise.resolve();
  private readonly confirm: CommandConfirmCallback;
  private readonly filePermission: FilePermissionCallback;
  /** What the user typed during the run that it did not read; sent when it ends. */
  private typedLeft: QueuedInput[] = [];

  constructor(
    private readonly conversationId: string,
    private readonly input: string,
    private readonly options: AgentRunOptions,
  ) {
    this.settings = useSettingsStore.getState();
    this.confirm = options.commandConfirmCallback ?? ((request) => requestCommandConfirm(request, this.loopId));
    this.filePermission = options.filePermissionCallback ?? ((request) => requestFilePermission(request, this.loopId));
  }

  private get signal(): AbortSignal {
    return this.controller.signal;
  }

  async run(): Promise<AgentRunResult> {
    const refusal = this.precondition();
    if (refusal) {
      // Queued messages keep their mark: their bubbles say they were not sent and offer to retry.
      if (this.options.queuedMessageIds) log.warn("Queued input not sent", { conversationId: this.conversationId, reason: refusal.error });
      else await this.reply(refusal.text);
      return { reason: "error", error: refusal.error };
    }
    this.router = createExecutionEventRouter(
      {
        executionStore: useExecutionStore,
        appendToolCallContext: (loopId, context) => chat().appendToolCallContext(this.conversationId, loopId, context),
      },
      getLocale(),
    );
    useExecutionStore.getState().createExecution(this.conversationId, this.loopId);
    log.info("Agent loop started", { conversationId: this.conversationId, loopId: this.loopId });
    chat().clearAbortController(this.conversationId);
    this.controller = chat().getAbortController(this.conversationId);
    chat().setConversationStatus(this.conversationId, "running");

    let result: AgentRunResult;
    try {
      result = await this.start();
    } catch (error) {
      result = await this.failure(error);
    }
    this.sendTypedInput();
    return result;
  }

  /**
   * Whatever way the run ended (done, error or stop), what the user typed
   * meanwhile and the run did not read goes out now, as the next run's
   * question, so no typed message is left unanswered.
   */
  private sendTypedInput(): void {
    const typed = [...this.typedLeft, ...takeUserInput(this.conversationId)];
    this.typedLeft = [];
    if (typed.length === 0 || !chat().conversations[this.conversationId]) return;
    const ids = typed.map((entry) => entry.messageId).filter((id): id is string => id !== undefined);
    const text = typed.map((entry) => entry.text).join("\n\n");
    log.info("Sending input typed during the run", { conversationId: this.conversationId, count: typed.length });
    if (ids.length === typed.length) {
      void runAgentLoop(this.conversationId, text, { queuedMessageIds: ids });
      return;
    }
    // Text queued without a message of its own: the next run adds it as its question.
    chat().markQueuedRead(this.conversationId, ids);
    void runAgentLoop(this.conversationId, text);
  }

  // -- start ----------------------------------------------------------------

  private precondition(): { text: string; error: string } | null {
    const settings = this.settings;
    const t = getMessages();
    if (providerRequiresLogin(settings)) {
      if (!cloudAccessToken().trim()) return { text: t.tarvolen.loginRequired, error: "Tarvolen account login required" };
      if (isQuotaExhausted()) return { text: t.tarvolen.quotaExceeded, error: "Tarvolen quota exhausted" };
    }
    if (providerRequiresApiKey(settings) && !getActiveProviderCredential(settings).trim()) {
      return { text: t.chat.setupRequiredDesc, error: "API Key not configured" };
    }
    return null;
  }

  /** Answers in the conversation without running: the user's message and the text. */
  private async reply(text: string): Promise<void> {
    const content = await buildUserContent(this.conversationId, this.input, this.options.images);
    chat().addMessage(this.conversationId, { id: generateId(), role: "user", content, timestamp: Date.now(), loopId: this.loopId });
    chat().addMessage(this.conversationId, { id: generateId(), role: "assistant", content: text, timestamp: Date.now(), loopId: this.loopId });
  }

  private async start(): Promise<AgentRunResult> {
    let route = routeInput(this.input);
    if (route.type === "skill" && route.skill?.filePath) {
      const fresh = await skillLoader.refreshSkill(route.skill.name);
      if (fresh) route = { ...route, skill: fresh, skillContent: fresh.content };
    }
    this.route = route;

    this.staticSections = await buildSystemPromptSections(route, workingMethodText(), this.conversationId, this.options.imContext, 0);
    this.model = getEffectiveModel(useSettingsStore.getState());
    setCalibrationKey(this.model);
    const workspace = this.options.imContext?.workspacePath ?? useWorkspaceStore.getState().currentPath;
    this.toolContext = { workspacePath: workspace ?? null, loopId: this.loopId, conversationId: this.conversationId };

    if (this.options.queuedMessageIds) {
      chat().markQueuedRead(this.conversationId, this.options.queuedMessageIds, this.loopId);
    } else {
      const content = await buildUserContent(this.conversationId, route.cleanInput, this.options.images);
      const userMessage: ChatMessage = { id: generateId(), role: "user", content, timestamp: Date.now(), loopId: this.loopId };
      if (route.type === "skill" && route.skill) userMessage.skill = { name: route.skill.name, description: route.skill.description };
      if (route.type === "delegate" && route.delegateAgent) {
        userMessage.delegateAgent = { name: route.delegateAgent.name, description: route.delegateAgent.description };
      }
      chat().addMessage(this.conversationId, userMessage);
    }
    this.provider = createProvider(getActiveProvider(useSettingsStore.getState())?.apiFormat);

    const required = route.type === "skill" ? (route.skill?.requiredTools ?? []) : [];
    if (required.length > 0) {
      const offered = new Set(getOfferedTools().map((tool) => tool.name));
      const missing = required.filter((name) => !offered.has(name));
      if (missing.length > 0) {
        chat().addMessage(this.conversationId, {
          id: generateId(),
          role: "assistant",
          content: `${MISSING_TOOLS_HEAD}${missing.join(", ")}${MISSING_TOOLS_TAIL}`,
          timestamp: Date.now(),
          loopId: this.loopId,
        });
        chat().setConversationStatus(this.conversationId, "idle");
        this.cancelExecution();
        chat().clearAbortController(this.conversationId);
        return { reason: "error", error: `Missing required tools: ${missing.join(", ")}` };
      }
    }

    if (route.type === "delegate" && route.delegateAgent) return this.delegation(route);

    await runLifecycleHooks({
      type: "agentStart",
      timestamp: Date.now(),
      conversationId: this.conversationId,
      agentName: route.name || MAIN_AGENT_NAME,
      loopId: this.loopId,
    });
    this.turnLimit = route.skill?.maxTurns ?? route.definition?.maxTurns ?? this.settings.agentMaxTurns;

    const query = extractQueryText(route.cleanInput);
    if (query) {
      try {
        this.relevantMemories = formatRelevantMemoriesSection(await findRelevantMemories(query, this.toolContext.workspacePath ?? null));
      } catch (error) {
        log.warn("Phase 2 relevant-memory injection failed", { error: errorMessage(error) });
      }
    }
    return this.turns();
  }

  // -- delegation -----------------------------------------------------------

  private async delegation(route: InputRoute): Promise<AgentRunResult> {
    const agent = route.delegateAgent!;
    chat().setAgentStatus("tool-calling", "delegate_to_agent", agent.name);
    const stepId = this.router.createStepForToolUse(this.loopId, {
      toolName: "delegate_to_agent",
      toolInput: { agent_name: agent.name, task: route.cleanInput },
    });
    const registration = registerSubagent(agent.name, this.signal);
    const release = () => {
      registration.cleanup();
      chat().removeActiveAgent(agent.name);
    };
    const summary = parentSummary(chat().conversations[this.conversationId]?.messages ?? []);
    try {
      const result = await runSubAgent({
        agent,
        task: route.cleanInput,
        ...(summary && { parentConversationSummary: summary }),
        signal: registration.signal,
        commandConfirmCallback: this.confirm,
        filePermissionCallback: this.filePermission,
        ...(this.options.imContext && { imContext: this.options.imContext }),
        onProgress: childStepRouting(this.loopId, stepId ? { router: this.router, stepId } : null),
      });
      if (this.signal.aborted) {
        release();
        return this.delegationAborted();
      }
      release();
      if (stepId) this.router.route({ type: "step-end", loopId: this.loopId, stepId, result: result.text });
      const messageId = generateId();
      chat().addMessage(this.conversationId, { id: messageId, role: "assistant", content: result.text, timestamp: Date.now(), loopId: this.loopId });
      chat().finishStreaming(this.conversationId, messageId);
      chat().clearAbortController(this.conversationId);
      this.router.route({ type: "done", loopId: this.loopId, reason: "delegate_complete" });
      saveExecutionSnapshot(this.conversationId, this.loopId);
      chat().setAgentStatus("idle");
      chat().setConversationStatus(this.conversationId, "completed");
      quietly("notifyTaskCompleted", () => notifyTaskCompleted(titleOf(this.conversationId), this.conversationId));
      return { reason: "completed" };
    } catch (error) {
      release();
      if (this.isAbortFailure(error)) return this.delegationAborted();
      const message = errorMessage(error);
      const messageId = generateId();
      chat().addMessage(this.conversationId, {
        id: messageId,
        role: "assistant",
        content: `**Error:** ${message}`,
        timestamp: Date.now(),
        loopId: this.loopId,
      });
      chat().finishStreaming(this.conversationId, messageId);
      chat().clearAbortController(this.conversationId);
      this.router.route({ type: "error", loopId: this.loopId, error: message });
      saveExecutionSnapshot(this.conversationId, this.loopId);
      chat().setConversationStatus(this.conversationId, "error");
      quietly("notifyTaskError", () => notifyTaskError(titleOf(this.conversationId), this.conversationId));
      return { reason: "error", error: message };
    }
  }

  private delegationAborted(): AgentRunResult {
    chat().setAgentStatus("idle");
    chat().cancelStreaming(this.conversationId);
    chat().clearAbortController(this.conversationId);
    this.cancelExecution();
    chat().setConversationStatus(this.conversationId, "idle");
    return { reason: "aborted" };
  }

  // -- turns ----------------------------------------------------------------

  private async turns(): Promise<AgentRunResult> {
    let exhausted = false;
    for (;;) {
      if (this.signal.aborted) return this.abortEnding();
      let outcome: TurnOutcome;
      try {
        outcome = await this.oneTurn();
      } catch (error) {
        return this.failure(error);
      }
      if (outcome.kind === "result") return outcome.result;
      if (outcome.kind === "end") {
        exhausted = outcome.exhausted;
        break;
      }
    }
    return this.normalEnding(exhausted);
  }

  private async oneTurn(): Promise<TurnOutcome> {
    this.turnCount += 1;
    log.info("Turn started", { turnCount: this.turnCount, maxTurns: this.turnLimit });
    const messages = chat().conversations[this.conversationId]?.messages ?? [];
    this.checkpointWrite = writeCheckpoint({
      conversationId: this.conversationId,
      loopId: this.loopId,
      turnCount: this.turnCount,
      lastMessageId: messages[messages.length - 1]?.id ?? "",
      status: "llm_calling",
      timestamp: Date.now(),
    }).catch(() => undefined);

    const read: string[] = [];
    for (const entry of takePendingInput(this.conversationId)) {
      // Text the user typed is already in the conversation: the model reads it now, so it is no longer queued.
      if (!entry.isSystem) {
        if (entry.messageId !== undefined) read.push(entry.messageId);
        continue;
      }
      chat().addMessage(this.conversationId, {
        id: generateId(),
        role: "user",
        content: entry.text,
        timestamp: entry.timestamp,
        loopId: this.loopId,
        isSystem: true,
      });
    }

    if (read.length > 0) chat().markQueuedRead(this.conversationId, read);

    await runLifecycleHooks({
      type: "turnStart",
      timestamp: Date.now(),
      conversationId: this.conversationId,
      turnNumber: this.turnCount,
      maxTurns: this.turnLimit ?? Number.POSITIVE_INFINITY,
    });

    if (this.turnLimit !== undefined && this.turnCount > this.turnLimit) return { kind: "result", result: await this.maxTurnsEnding() };

    const messageId = generateId();
    const thinkingStart = Date.now();
    chat().addMessage(this.conversationId, {
      id: messageId,
      role: "assistant",
      content: "",
      timestamp: Date.now(),
      isStreaming: true,
      toolCalls: [],
      loopId: this.loopId,
    });
    chat().setAgentStatus("thinking");
    this.turn = {
      messageId,
      calls: [],
      stepIds: new Map(),
      thinking: "",
      thinkingStart,
      textStart: null,
      usage: null,
      stopReason: null,
      lastSave: Date.now(),
    };

    return this.turnBody(this.turn);
  }

  private async turnBody(turn: TurnState): Promise<TurnOutcome> {
    const settings = useSettingsStore.getState();
    const conversation = chat().conversations[this.conversationId];
    const activeSkills = (conversation?.activeSkills ?? [])
      .map((name) => skillLoader.getSkill(name))
      .filter((skill): skill is SkillDefinition => skill !== undefined);
    const builtinWebSearch = builtinWebSearchOf(settings);
    const selection = selectTools(
      this.route,
      builtinWebSearch !== undefined,
      this.options.blockedTools,
      {
        userInput: this.input,
        computerUseEnabled: settings.computerUseEnabled,
        activeSkills,
        turnCount: this.turnCount,
      },
      this.options.allowedTools,
    );
    const schemaTokens = estimateToolSchemaTokens(selection.tools);

    const perTurn: [string, string][] = [
      ["mcp-capabilities", mcpCapabilitiesText(selection.tools)],
      ["active-skills", await activeSkillsText(conversation?.activeSkills ?? [], conversation?.activeSkillArgs, this.conversationId)],
      ["todos", renderTodoList(this.conversationId)],
      ["deferred-tools", deferredToolsText(selection.deferredTools)],
      ["relevant-memories", this.relevantMemories],
    ];
    const sections: SystemPromptSection[] = [
      ...this.staticSections,
      ...perTurn.filter(([, text]) => text !== "").map(([name, text]) => ({ name, text, cacheable: false })),
    ];

    const budget = resolveModelBudget(settings, this.model, "main");
    let outputBudget = budget.params.maxTokens;
    if (this.recoveryCount > 0 && !this.escalated) {
      const escalated = Math.min(Math.min(2 * outputBudget, budget.contextWindow - ESCALATION_HEADROOM), budget.capabilities.maxOutputTokens);
      if (escalated > outputBudget) {
        log.info("Escalating maxOutputTokens", { from: outputBudget, to: escalated });
        outputBudget = escalated;
        this.escalated = true;
      }
    }

    const apiKey = getActiveProviderCredential(settings);
    const provider = getActiveProvider(settings);
    const baseUrl = provider?.baseUrl || undefined;
    const compressionCall: CompressionCallOptions = {
      provider: this.provider,
      model: this.model,
      apiKey,
      ...(baseUrl && { baseUrl }),
      signal: this.signal,
    };
    const history = (chat().conversations[this.conversationId]?.messages ?? []).filter((message) => message.id !== turn.messageId);
    const context = await prepareTurnContext({
      conversationId: this.conversationId,
      history,
      sections,
      toolSchemaTokens: schemaTokens,
      contextWindow: budget.contextWindow,
      outputBudget,
      turnCount: this.turnCount,
      breaker: this.breaker,
      call: compressionCall,
    });

    const options: ProviderChatOptions = {
      model: this.model,
      apiKey,
      ...(baseUrl && { baseUrl }),
      systemPrompt: context.systemPrompt,
      systemPromptSections: context.systemPromptSections,
      ...(selection.tools.length > 0 && { tools: toProviderTools(selection.tools) }),
      maxTokens: outputBudget,
      signal: this.signal,
      ...(budget.params.enableThinking !== undefined && { enableThinking: budget.params.enableThinking }),
      ...(budget.params.thinkingBudget !== undefined && { thinkingBudget: budget.params.thinkingBudget }),
      ...(budget.params.reasoningEffort !== undefined && { reasoningEffort: budget.params.reasoningEffort }),
      supportsVision: budget.capabilities.vision,
      ...(builtinWebSearch && { builtinWebSearch }),
      onMaxTokensLimitDiscovered: (limit) => {
        const providerId = activeProviderId(useSettingsStore.getState());
        if (!providerId) return;
        useDiscoveredCapsStore.getState().recordMaxOutputTokens(providerId, this.model, limit);
        log.info("Persisted discovered max_tokens limit", { providerId, modelId: this.model, limit });
      },
    };

    let sent = context.messages;
    const onEvent = (event: ProviderStreamEvent) => this.onStreamEvent(turn, event);
    const attempt = () => {
      this.resetTurnStream(turn);
      return this.provider.chat(sent, options, onEvent);
    };
    try {
      await retryWithBackoff(attempt, MAIN_RETRY, this.signal, (retry, error, delayMs) => {
        if (error.code === "rate_limit") chat().setAgentStatus("rate-limited", `${Math.ceil(delayMs / 1000)}s`);
        const failure = this.serviceFailure(error);
        setRetryStatus(this.conversationId, {
          attempt: retry + 1,
          maxAttempts: retryLimitFor(error.code, MAIN_RETRY.maxRetries) + 1,
          retryAt: Date.now() + delayMs,
          reason: shortenForDisplay(error.message, RETRY_REASON_CHARS),
          ...(failure && { cause: failure.kind, service: failure.providerName }),
        });
        chat().flushTokenBuffer(this.conversationId, turn.messageId);
        chat().setLastMessageContent(this.conversationId, "", turn.messageId);
      });
    } catch (error) {
      clearRetryStatus(this.conversationId);
      if (!isLLMError(error) || error.code !== "context_too_long" || this.signal.aborted) throw error;
      sent = await this.recoverFromTooLong(error, turn, history, context.systemPrompt, schemaTokens, budget, outputBudget, compressionCall);
      try {
        await attempt();
      } catch (second) {
        if (isLLMError(second) && second.code === "context_too_long") log.error("Context recovery failed after both compression and truncation");
        throw second;
      }
    }

    clearRetryStatus(this.conversationId);
    // A stop while the answer streamed ends the run as stopped, whatever arrived.
    if (this.signal.aborted || turn.stopReason === "cancelled") return { kind: "result", result: await this.abortEnding() };

    if (turn.usage) {
      const usage = turn.usage;
      chat().updateMessageUsage(this.conversationId, usage, turn.messageId);
      calibrate(estimateTokens(context.systemPrompt) + estimateMessagesTokens(sent) + schemaTokens, usage.inputTokens);
      const skillName = this.route.skill?.name ?? chat().conversations[this.conversationId]?.activeSkills?.[0] ?? null;
      quietly("recordTurnUsage", () =>
        loopLinks().recordTurnUsage(this.conversationId, this.model, skillName, {
          inputTokens: usage.inputTokens,
          outputTokens: usage.outputTokens,
          cacheReadInputTokens: usage.cacheReadInputTokens,
          cacheCreationInputTokens: usage.cacheCreationInputTokens,
        }),
      );
    }

    let continueLoop = turn.stopReason === "tool_use" && turn.calls.length > 0;
    if (continueLoop) this.recoveryCount = 0;

    if (turn.calls.length > 0) {
      continueLoop = await this.runTools(turn, selection, continueLoop, context.usagePercent);
      if (this.signal.aborted) return { kind: "result", result: await this.abortEnding() };
    }

    if (turn.thinking !== "" && budget.tableCapabilities.thinking === false) recordObservedReasoning(useSettingsStore.getState(), this.model);

    let exhausted = false;
    if (!continueLoop && turn.stopReason === "max_tokens" && turn.calls.length === 0) {
      if (this.recoveryCount < MAX_OUTPUT_RECOVERY_LIMIT) {
        this.recoveryCount += 1;
        log.info("Max output tokens recovery", { attempt: this.recoveryCount, limit: MAX_OUTPUT_RECOVERY_LIMIT });
        chat().finishStreaming(this.conversationId, turn.messageId);
        chat().addMessage(this.conversationId, {
          id: generateId(),
          role: "user",
          content: MAX_OUTPUT_RECOVERY_PROMPT,
          timestamp: Date.now(),
          loopId: this.loopId,
          isSystem: true,
        });
        continueLoop = true;
      } else {
        log.warn("Max output tokens recovery exhausted", { attempts: this.recoveryCount, finalMaxTokens: outputBudget });
        chat().appendToLastMessage(this.conversationId, MAX_OUTPUT_EXHAUSTED_TEXT, turn.messageId);
        exhausted = true;
      }
    }

    if (!continueLoop && !exhausted && hasPendingInput(this.conversationId) && !this.signal.aborted) {
      chat().finishStreaming(this.conversationId, turn.messageId);
      continueLoop = true;
    }

    if (!continueLoop && !exhausted && this.ownRunningAgents() > 0) {
      log.info("Waiting for background agents to complete", { count: this.ownRunningAgents() });
      chat().setAgentStatus("thinking");
      while (this.ownRunningAgents() > 0 && !this.signal.aborted) await this.pause(BACKGROUND_POLL_MS);
      if (this.signal.aborted) return { kind: "result", result: await this.abortEnding() };
      if (hasPendingInput(this.conversationId)) {
        chat().finishStreaming(this.conversationId, turn.messageId);
        continueLoop = true;
      }
    }

    return continueLoop ? { kind: "continue" } : { kind: "end", exhausted };
  }

  /** Only this conversation's background agents keep its run waiting. */
  private ownRunningAgents(): number {
    return getRunningBackgroundAgents().filter((task) => task.conversationId === this.conversationId).length;
  }

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      const signal = this.signal;
      function done() {
        clearTimeout(timer);
        signal.removeEventListener("abort", done);
        resolve();
      }
      signal.addEventListener("abort", done, { once: true });
    });
  }

  private resetTurnStream(turn: TurnState): void {
    // A retried call answers the turn again; what the failed attempt announced must not run twice.
    turn.calls = [];
    turn.stepIds = new Map();
    turn.thinking = "";
    turn.textStart = null;
    turn.usage = null;
    turn.stopReason = null;
  }

  private async recoverFromTooLong(
    error: LLMError,
    turn: TurnState,
    history: ChatMessage[],
    systemPrompt: string,
    schemaTokens: number,
    budget: ModelBudget,
    outputBudget: number,
    call: CompressionCallOptions,
  ): Promise<ChatMessage[]> {
    const named = CONTEXT_LENGTH_IN_ERROR.exec(error.message);
    const tokens = named ? Number(named[1]) : 0;
    const providerId = activeProviderId(useSettingsStore.getState());
    if (tokens > 0 && providerId) {
      useDiscoveredCapsStore.getState().recordContextWindow(providerId, this.model, tokens);
      log.info("Persisted discovered context window", { providerId, modelId: this.model, contextWindow: tokens });
    }
    chat().appendToLastMessage(this.conversationId, CONTEXT_TOO_LONG_NOTE, turn.messageId);
    return recoverContext({
      history,
      systemPrompt,
      toolSchemaTokens: schemaTokens,
      contextWindow: budget.contextWindow,
      outputBudget,
      breaker: this.breaker,
      call,
    });
  }

  // -- stream events --------------------------------------------------------

  private markTextBegun(turn: TurnState): void {
    if (turn.thinking === "" || turn.textStart !== null) return;
    turn.textStart = Date.now();
    chat().updateMessageThinkingDuration(
      this.conversationId,
      Math.max(1, Math.round((turn.textStart - turn.thinkingStart) / 1000)),
      turn.messageId,
    );
  }

  private onStreamEvent(turn: TurnState, event: ProviderStreamEvent): void {
    const store = chat();
    // The answer flows again: the retry is over.
    clearRetryStatus(this.conversationId);
    switch (event.type) {
      case "text": {
        this.markTextBegun(turn);
        if (store.agentStatus !== "streaming") store.setAgentStatus("streaming");
        store.appendToLastMessage(this.conversationId, event.text, turn.messageId);
        const now = Date.now();
        if (now - turn.lastSave > SAVE_INTERVAL_MS) {
          turn.lastSave = now;
          store.flushTokenBuffer(this.conversationId, turn.messageId);
          const message = chat().conversations[this.conversationId]?.messages.find((m) => m.id === turn.messageId);
          if (message) void replaceMessageById(this.conversationId, message).catch(() => undefined);
        }
        break;
      }
      case "thinking":
        turn.thinking += event.thinking;
        store.updateMessageThinking(this.conversationId, turn.thinking, turn.messageId);
        break;
      case "tool_use":
        store.flushTokenBuffer(this.conversationId);
        this.markTextBegun(turn);
        this.collectToolCall(turn, event);
        break;
      case "usage":
        turn.usage = { ...(turn.usage ?? { inputTokens: 0, outputTokens: 0 }), ...event.usage };
        store.setCurrentUsage(turn.usage);
        break;
      case "done":
        if (turn.thinking !== "" && turn.textStart !== null) {
          store.updateMessageThinkingDuration(this.conversationId, Math.max(1, Math.round((turn.textStart - turn.thinkingStart) / 1000)), turn.messageId);
        }
        turn.stopReason = event.stopReason;
        if (event.usage) {
          // The final count, except that a stream which names no input count there (reported as 0) keeps the one it gave earlier.
          const held = turn.usage;
          turn.usage = { ...held, ...event.usage, inputTokens: event.usage.inputTokens || held?.inputTokens || 0 };
        }
        break;
    }
  }

  private collectToolCall(turn: TurnState, event: Extract<ProviderStreamEvent, { type: "tool_use" }>): void {
    const input = event.input ?? {};
    if (event.name === "report_plan") {
      const steps = Array.isArray(input.steps) ? input.steps : [];
      const execution = useExecutionStore.getState().getExecutionByLoopId(this.loopId);
      if (steps.length > 0 && execution) {
        useExecutionStore.getState().setPlannedSteps(
          execution.id,
          steps.map((step, index) => ({ index: index + 1, description: String(step), status: "pending" as const })),
        );
      }
      turn.calls.push({ id: event.id, name: event.name, input, hidden: true });
      return;
    }
    chat().setAgentStatus("tool-calling", event.name);
    const stepId = this.router.createStepForToolUse(this.loopId, { toolName: event.name, toolInput: input });
    if (stepId) {
      turn.stepIds.set(event.id, stepId);
      const store = useExecutionStore.getState();
      const execution = store.getExecutionByLoopId(this.loopId);
      if (execution && !execution.plannedSteps.some((planned) => planned.status === "running")) {
        const pending = execution.plannedSteps.find((planned) => planned.status === "pending");
        if (pending) store.linkPlannedStep(execution.id, pending.index, stepId);
      }
    }
    turn.calls.push({ id: event.id, name: event.name, input });
  }

  // -- tools ----------------------------------------------------------------

  /** Runs the turn's calls; answers whether the loop goes on. */
  private async runTools(turn: TurnState, selection: ToolSelection, continueLoop: boolean, usagePercent: number): Promise<boolean> {
    // Calls cut off by a stop are recorded with the interruption text, which the abort ending then settles.
    const batchController = new AbortController();
    const onAbort = () => batchController.abort(new Error(TOOL_INTERRUPTED_TEXT));
    if (this.signal.aborted) onAbort();
    else this.signal.addEventListener("abort", onAbort, { once: true });
    let mcpChanged = false;
    try {
      const result = await runToolBatch({
        collectedToolCalls: turn.calls.map(({ id, name, input }) => ({ id, name, input })),
        toolCallToStepId: turn.stepIds,
        conversationId: this.conversationId,
        assistantMsgId: turn.messageId,
        loopId: this.loopId,
        abortController: batchController,
        eventRouter: this.router,
        executionId: useExecutionStore.getState().getExecutionByLoopId(this.loopId)?.id,
        inputValidators: selection.inputValidators,
        ...(this.options.allowedTools && { allowedTools: this.options.allowedTools }),
        confirmCb: this.confirm,
        filePermCb: this.filePermission,
        toolContext: this.toolContext,
        continueLoop,
        contextUsagePercent: usagePercent,
      });
      mcpChanged = result.mcpChanged;
    } finally {
      this.signal.removeEventListener("abort", onAbort);
    }
    this.keepPlanCallsHidden(turn);
    const message = this.turnMessage();
    if (message) void replaceMessageById(this.conversationId, message).catch(() => undefined);

    if (mcpChanged && !this.signal.aborted) this.announceToolChange(selection);
    return continueLoop;
  }

  /** The plan announcement is for the progress view, never a visible call. */
  private keepPlanCallsHidden(turn: TurnState): void {
    const hidden = new Set(turn.calls.filter((call) => call.hidden).map((call) => call.id));
    if (hidden.size === 0) return;
    useChatStore.setState((state) => {
      const message = state.conversations[this.conversationId]?.messages.find((m) => m.id === turn.messageId);
      for (const call of message?.toolCalls ?? []) if (hidden.has(call.id)) call.hidden = true;
    });
  }

  private announceToolChange(before: ToolSelection): void {
    const after = selectTools(
      this.route,
      builtinWebSearchOf(useSettingsStore.getState()) !== undefined,
      this.options.blockedTools,
      undefined,
      this.options.allowedTools,
    );
    const was = new Set([...before.tools, ...before.deferredTools].map((tool) => tool.name));
    const now = new Set([...after.tools, ...after.deferredTools].map((tool) => tool.name));
    const added = [...now].filter((name) => !was.has(name));
    const removed = [...was].filter((name) => !now.has(name));
    if (added.length === 0 && removed.length === 0) return;
    const lines = ["[系统通知] 可用工具已更新。"];
    if (added.length > 0) lines.push(`新增: ${added.join(", ")}`);
    if (removed.length > 0) lines.push(`移除: ${removed.join(", ")}`);
    lines.push("请根据最新的工具列表继续执行任务。");
    chat().addMessage(this.conversationId, { id: generateId(), role: "user", content: lines.join("\n"), timestamp: Date.now(), loopId: this.loopId });
  }

  private turnMessage(): ChatMessage | undefined {
    const id = this.turn?.messageId;
    return id ? chat().conversations[this.conversationId]?.messages.find((message) => message.id === id) : undefined;
  }

  // -- endings --------------------------------------------------------------

  private isAbortFailure(error: unknown): boolean {
    return (
      (error instanceof Error && error.name === "AbortError") ||
      (isLLMError(error) && error.code === "cancelled") ||
      this.signal.aborted
    );
  }

  private failure(error: unknown): Promise<AgentRunResult> {
    return this.isAbortFailure(error) ? this.abortEnding() : this.errorEnding(error);
  }

  private cancelExecution(): void {
    const execution = useExecutionStore.getState().getExecutionByLoopId(this.loopId);
    if (execution) useExecutionStore.getState().cancelExecution(execution.id);
  }

  private releaseActiveSkills(): void {
    const conversation = chat().conversations[this.conversationId];
    if (conversation?.activeSkills && conversation.activeSkills.length > 0) {
      useChatStore.setState((state) => {
        const target = state.conversations[this.conversationId];
        if (!target) return;
        target.activeSkills = [];
        target.activeSkillArgs = {};
      });
    }
    quietly("releaseSkillHooks", () => releaseSkillHooks(this.conversationId));
  }

  private endComputerUse(): void {
    quietly("setComputerUseActive", () => toolLinks().setComputerUseActive(false));
  }

  /** Removes the checkpoint once the last write of it has landed, so no write can bring it back. */
  private async removeCheckpoint(): Promise<void> {
    await this.checkpointWrite;
    await clearCheckpoint(this.conversationId).catch(() => undefined);
  }

  private async maxTurnsEnding(): Promise<AgentRunResult> {
    const messageId = generateId();
    chat().addMessage(this.conversationId, {
      id: messageId,
      role: "assistant",
      content: formatMessage(getMessages().chat.maxTurnsReached, { n: this.turnLimit }),
      timestamp: Date.now(),
      loopId: this.loopId,
    });
    chat().finishStreaming(this.conversationId, messageId);
    chat().clearAbortController(this.conversationId);
    this.router.route({ type: "done", loopId: this.loopId, reason: "max_turns" });
    saveExecutionSnapshot(this.conversationId, this.loopId);
    this.releaseActiveSkills();
    this.endComputerUse();
    await this.removeCheckpoint();
    chat().setConversationStatus(this.conversationId, "completed");
    return { reason: "completed" };
  }

  private async normalEnding(exhausted: boolean): Promise<AgentRunResult> {
    const messageId = this.turn?.messageId;
    chat().finishStreaming(this.conversationId, messageId);
    chat().clearAbortController(this.conversationId);
    const reason = exhausted ? "max_tokens_exhausted" : "end_turn";
    log.info("Agent loop ended", { conversationId: this.conversationId, loopId: this.loopId, turnCount: this.turnCount, reason });
    this.router.route({ type: "done", loopId: this.loopId, reason });
    saveExecutionSnapshot(this.conversationId, this.loopId);
    await runLifecycleHooks({
      type: "agentEnd",
      timestamp: Date.now(),
      conversationId: this.conversationId,
      agentName: this.route.name || MAIN_AGENT_NAME,
      loopId: this.loopId,
      reason,
    });
    this.releaseActiveSkills();
    this.endComputerUse();
    await this.removeCheckpoint();

    const result: AgentRunResult = exhausted ? { reason: "error", error: "Max output tokens recovery exhausted" } : { reason: "completed" };
    chat().setConversationStatus(this.conversationId, exhausted ? "error" : "completed");

    const conversation = chat().conversations[this.conversationId];
    if (!this.options.imContext && !conversation?.scheduledTaskId && !conversation?.triggerId) {
      const workspace = useWorkspaceStore.getState().currentPath;
      void extractMemoriesFromConversation(this.conversationId, workspace).catch(() => undefined);
      if (result.reason === "completed" && workspace) this.proposalSignal();
    }
    if (exhausted) quietly("notifyTaskError", () => notifyTaskError(titleOf(this.conversationId), this.conversationId));
    else quietly("notifyTaskCompleted", () => notifyTaskCompleted(titleOf(this.conversationId), this.conversationId));
    return result;
  }

  private proposalSignal(): void {
    try {
      const messages = (chat().conversations[this.conversationId]?.messages ?? []).filter((message) => message.loopId === this.loopId);
      const proactivity = useSettingsStore.getState().soul?.proactivity ?? "companion";
      const signal = computeProposalSignal(messages, proactivity);
      if (signal !== null) chat().setPendingProposalSignal(this.conversationId, signal);
    } catch (error) {
      console.warn("[proposalSignal] compute failed", error);
    }
  }

  private async abortEnding(): Promise<AgentRunResult> {
    log.info("Agent loop aborted", { conversationId: this.conversationId, loopId: this.loopId });
    const message = this.turnMessage();
    if (message) {
      const interruptedResult = `Error: ${TOOL_INTERRUPTED_TEXT}`;
      for (const call of message.toolCalls ?? []) {
        // Without a result, or cut off by the stop: the chat store marks the latter "[已取消]", the executor with the interruption.
        if (call.result !== undefined && call.result !== STOPPED_CALL_RESULT && call.result !== interruptedResult) continue;
        chat().updateToolCall(this.conversationId, message.id, call.id, TOOL_INTERRUPTED_TEXT, undefined, true);
        chat().appendToolCallContext(this.conversationId, this.loopId, { name: call.name, input: call.input, result: TOOL_INTERRUPTED_TEXT });
      }
    }
    unregisterLoopContext(this.loopId);
    // Background results die with the stopped run; what the user typed is sent after it.
    this.typedLeft = takeUserInput(this.conversationId);
    clearPendingInput(this.conversationId);
    cancelCommandConfirms();
    cancelFilePermissions();
    cancelWorkspaceRequest();
    chat().cancelStreaming(this.conversationId);
    chat().clearAbortController(this.conversationId);
    this.cancelExecution();
    this.releaseActiveSkills();
    await this.removeCheckpoint();
    chat().setConversationStatus(this.conversationId, "idle");
    return { reason: "aborted" };
  }

  /** The model service this run failed on, when the cause is one the user can act on. */
  private serviceFailure(error: unknown): ServiceFailure | null {
    const kind = serviceErrorCause(error);
    const provider = getActiveProvider(useSettingsStore.getState());
    if (!kind || !provider) return null;
    return { kind, providerId: provider.id, providerName: provider.name, detail: shortenForDisplay(errorMessage(error), ERROR_LINE_CHARS) };
  }

  private async errorEnding(error: unknown): Promise<AgentRunResult> {
    unregisterLoopContext(this.loopId);
    const message = errorMessage(error);
    log.error("LLM call failed", { error: message, code: isLLMError(error) ? error.code : undefined });
    log.info("Agent loop ended", { conversationId: this.conversationId, loopId: this.loopId, turnCount: this.turnCount, reason: "error" });
    const messages = chat().conversations[this.conversationId]?.messages ?? [];
    const failure = this.serviceFailure(error);
    // A cause the user can act on is named in one sentence with the service; the raw words go under its details.
    // The Ollama hint names the likelier cause of its bare "Forbidden" than a wrong key.
    const hinted = shownErrorText(error, messages);
    const shown =
      failure && hinted === errorMessage(error)
        ? serviceErrorSentence(failure.kind, failure.providerName, { signIn: isTarvolenProvider(failure.providerId) })
        : shortenForDisplay(hinted, ERROR_LINE_CHARS);
    let messageId = this.turn?.messageId;
    if (!messageId || !this.turnMessage()) {
      // A failure before the first turn has no answer to carry the error line.
      messageId = generateId();
      chat().addMessage(this.conversationId, { id: messageId, role: "assistant", content: "", timestamp: Date.now(), loopId: this.loopId });
    }
    chat().appendToLastMessage(this.conversationId, `\n\n**Error:** ${shown}`, messageId);
    if (failure) {
      const id = messageId;
      useChatStore.setState((state) => {
        const answer = state.conversations[this.conversationId]?.messages.find((m) => m.id === id);
        if (answer) answer.failure = failure;
      });
    }
    chat().finishStreaming(this.conversationId, messageId);
    chat().clearAbortController(this.conversationId);
    this.router.route({ type: "error", loopId: this.loopId, error: message });
    saveExecutionSnapshot(this.conversationId, this.loopId);
    this.releaseActiveSkills();
    this.endComputerUse();
    await this.removeCheckpoint();
    chat().setConversationStatus(this.conversationId, "error");
    quietly("notifyTaskError", () => notifyTaskError(titleOf(this.conversationId), this.conversationId));
    return { reason: "error", error: message };
  }
}

/**
 * Carries out one request in a conversation held by the chat store. Never
 * throws: every failure ends in a result, and the conversation shows it.
 */
export async function runAgentLoop(conversationId: string, input: string, options: AgentRunOptions = {}): Promise<AgentRunResult> {
  try {
    return await new AgentRun(conversationId, input, options ?? {}).run();
  } catch (error) {
    log.error("Agent loop failed outside its endings", { conversationId, error: errorMessage(error) });
    try {
      chat().setConversationStatus(conversationId, "error");
    } catch {
      // nothing more can be done
    }
    return { reason: "error", error: errorMessage(error) };
  }
}
