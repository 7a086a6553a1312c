// The agent loop, the context budget and compression, sub-agents, the
// background-agent registry and the delegate tool.

export {
  runAgentLoop,
  CONTEXT_TOO_LONG_NOTE,
  MAX_OUTPUT_EXHAUSTED_TEXT,
  MAX_OUTPUT_RECOVERY_PROMPT,
  TOOL_INTERRUPTED_TEXT,
  type AgentRunImage,
  type AgentRunOptions,
  type AgentRunResult,
} from "./agentLoop";
export {
  ageToolResults,
  calibrate,
  computeUsagePercent,
  estimateMessagesTokens,
  estimateTokens,
  estimateToolSchemaTokens,
  getCalibrationFactor,
  groupByUserTurn,
  hardTruncate,
  pruneScreenshots,
  setCalibrationKey,
  usageLevel,
} from "./contextBudget";
export { clearRetryStatus, setRetryStatus, useRetryStatusStore, type RetryStatus } from "./retryStatus";
export { CompressionBreaker, compressContext, type CompressionCallOptions, type CompressionResult } from "./contextCompressor";
export { COMPRESSION_HINT_SECTION, prepareTurnContext, recoverContext } from "./turnContext";
export {
  isTruncatedTurn,
  parentSummary,
  runSubAgent,
  type SubAgentProgress,
  type SubAgentRequest,
  type SubAgentResult,
} from "./subAgent";
export { abortSubagent, listRunningSubagents, registerSubagent, type RunningSubagent, type SubagentRegistration } from "./subagentRegistry";
export {
  MAX_BACKGROUND_AGENTS,
  canStartBackgroundAgent,
  completeBackgroundAgent,
  failBackgroundAgent,
  getBackgroundAgentsVersion,
  getRunningBackgroundAgents,
  listBackgroundAgents,
  registerBackgroundAgent,
  removeBackgroundAgent,
  removeConversationAgents,
  setConversationLookup,
  subscribeBackgroundAgents,
  updateBackgroundAgentProgress,
  type BackgroundAgentStatus,
  type BackgroundAgentTask,
} from "./backgroundAgents";
export { addBackgroundRun, endBackgroundRun, hasBackgroundRuns, saveExecutionSnapshot } from "./executionSnapshot";
export { PRESET_ROLES, delegateToAgentTool, presetAgent, type DelegateAgent, type PresetRole, type PresetRoleType } from "./delegateTool";
export { connectLoop, loopLinks, resetLoopLinks, type LoopLinks, type TurnUsageRecord } from "./loopLinks";
