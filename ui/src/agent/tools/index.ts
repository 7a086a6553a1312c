// The agent's tools: their shape and registry, the executor of a model turn's
// tool calls, command safety, the permission policy with its approval queues
// and grants, result limits, and the built-in tools themselves.

export * from "./types";
export {
  ToolRegistry,
  toolRegistry,
  registerInOrder,
  getOfferedTools,
  executeTool,
  BROWSER_BRIDGE_SERVER,
  BROWSER_BRIDGE_HIDDEN_TOOLS,
} from "./registry";
export { registerBuiltinTools } from "./builtinTools";
export { runToolBatch, computerActionLabel, type BatchToolCall, type ToolBatchRequest, type ToolBatchResult } from "./toolExecutor";
export {
  classifyCommand,
  isReadOnlyCommand,
  normalizeCommand,
  type CommandClassification,
  type CommandLevel,
} from "./commandSafety";
export {
  commandWriteScope,
  getPermissionPolicy,
  getWritableRoots,
  type PermissionDecision,
  type PermissionPolicy,
  type WriteScope,
} from "./permissionPolicy";
export {
  GRANT_24H_MS,
  PERMISSIONS_STORAGE_KEY,
  grantPermission,
  hasPermission,
  normalizePermissionPath,
  usePermissionStore,
  type GrantCapability,
  type GrantDuration,
  type PermissionGrant,
} from "./permissionStore";
export {
  cancelCommandConfirms,
  cancelFilePermissions,
  cancelWorkspaceRequest,
  getCurrentLoopContext,
  getLoopContext,
  getPendingCommandConfirm,
  getPendingFilePermission,
  getPendingWorkspaceRequest,
  registerLoopContext,
  requestCommandConfirm,
  requestFilePermission,
  requestWorkspace,
  resolveCommandConfirm,
  resolveFilePermission,
  resolveWorkspaceRequest,
  subscribeCommandConfirm,
  subscribeFilePermission,
  subscribeWorkspaceRequest,
  unregisterLoopContext,
  WORKSPACE_REQUEST_TIMEOUT_MS,
  type CommandConfirmCallback,
  type CommandConfirmRequest,
  type FileAccessRequest,
  type FilePermissionCallback,
  type LoopContext,
  type PendingCommandConfirm,
  type PendingFilePermission,
  type PendingWorkspaceRequest,
} from "./approvals";
export { gateCommand, gateFileAccess, gateImagePaths } from "./permissionGate";
export {
  parseReviewVerdict,
  reviewPermission,
  REVIEW_TIMEOUT_MS,
  type ReviewDecision,
  type ReviewKind,
  type ReviewRequest,
  type ReviewRisk,
  type ReviewVerdict,
} from "./smartReviewer";
export { limitToolResult, truncateMiddle } from "./resultLimits";
export { FILE_TOOLS, installWriteGuard, sizeText, writeGuardHook } from "./fileTools";
export { runCommandTool, formatCommandOutput } from "./runCommand";
export { WEB_TOOLS, extractArticle, formatSearchResults, htmlToMarkdown, normalizedHost } from "./webTools";
export { IMAGE_TOOLS, buildProcessCommand, shellQuote } from "./imageTools";
export { SYSTEM_TOOLS } from "./systemTools";
export { SKILL_TOOLS } from "./skillTools";
export { FOLDER_HINTS, WORKSPACE_TOOLS } from "./workspaceTools";
export {
  connectTools,
  resetToolLinks,
  toolLinks,
  type Capability,
  type PathAccessResult,
  type PostToolCallEvent,
  type PreToolCallEvent,
  type ToolLinks,
} from "./toolLinks";
