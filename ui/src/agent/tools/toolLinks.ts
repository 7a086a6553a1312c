// What the tools, the permission gate and the executor ask of modules that
// sit beside them: the path guard and the workspace, lifecycle hooks, the MCP
// manager, the computer-use session, the execution records and the output
// snapshots. Each of those modules connects its part here when it
// loads (`connectTools`); until then the defaults below stand in, and they
// err on the careful side (the path guard asks for every path).

import type { ToolDefinition, ToolInput, ToolResult } from "./types";
import { createLinkRegistry } from "../../linkRegistry";

export type Capability = "read" | "write";

/** The path guard's answer for one path. */
export interface PathAccessResult {
  allowed: boolean;
  reason?: string;
  needsPermission?: boolean;
  /** The folder to ask the user for. */
  permissionPath?: string;
  capability?: Capability;
}

export interface PreToolCallEvent {
  type: "preToolCall";
  timestamp: number;
  conversationId: string;
  toolName: string;
  toolInput: ToolInput;
  blocked?: boolean;
  blockReason?: string;
  modifiedInput?: ToolInput;
}

export interface PostToolCallEvent {
  type: "postToolCall";
  timestamp: number;
  conversationId: string;
  toolName: string;
  toolInput: ToolInput;
  result: string;
  error: boolean;
  durationMs: number;
}

export type PreToolCallHook = (event: PreToolCallEvent) => PreToolCallEvent | void | Promise<PreToolCallEvent | void>;

/** A tool call as the output snapshots take it. */
export interface SnapshotToolCall {
  id: string;
  name: string;
  input: ToolInput;
  result: string;
}

export interface PlannedStepLike {
  index: number;
  status: "pending" | "running" | "completed" | "error";
  linkedStepId?: string;
}

export interface ToolLinks {
  // path guard and workspace
  checkReadAccess(path: string): Promise<PathAccessResult>;
  checkWriteAccess(path: string): Promise<PathAccessResult>;
  checkListAccess(path: string): Promise<PathAccessResult>;
  grantPathAccess(path: string, capabilities?: Capability[]): void;
  getGrantedPaths(): string[];
  getWritableGrantPaths(): string[];
  currentWorkspace(): string | null;

  // lifecycle hooks
  runPreToolCallHooks(event: PreToolCallEvent): Promise<PreToolCallEvent>;
  runPostToolCallHooks(event: PostToolCallEvent): Promise<void>;
  /** Answers the function that removes the hook. */
  registerPreToolCallHook(hook: PreToolCallHook, priority: number): () => void;

  // MCP servers
  listMcpTools(): ToolDefinition[];
  isMcpServerConnected(server: string): boolean;
  callMcpTool(server: string, tool: string, input: ToolInput): Promise<ToolResult>;

  // computer-use session
  isSessionWindowHidden(): boolean;
  setSessionWindowHidden(hidden: boolean): void;
  setComputerUseActive(active: boolean, conversationId?: string): void;
  setWindowHiddenByBatch(hidden: boolean): void;
  setDeferAutoScreenshot(defer: boolean): void;
  setCurrentAction(label: string): void;
  incrementComputerUseStep(action: string): void;
  pauseComputerUseStatus(): void;

  // execution records
  getPlannedSteps(executionId: string): PlannedStepLike[];
  updatePlannedStepStatus(executionId: string, index: number, status: PlannedStepLike["status"]): void;
  linkPlannedStep(executionId: string, index: number, stepId: string): void;

  // output snapshots
  snapshotToolOutputs(conversationId: string, call: SnapshotToolCall, workspacePath: string | null): Promise<void>;
}

const askForPath = (capability: Capability) => async (path: string): Promise<PathAccessResult> => ({
  allowed: false,
  needsPermission: true,
  permissionPath: path,
  capability,
});

const defaults: ToolLinks = {
  checkReadAccess: askForPath("read"),
  checkWriteAccess: askForPath("write"),
  checkListAccess: askForPath("read"),
  grantPathAccess: () => undefined,
  getGrantedPaths: () => [],
  getWritableGrantPaths: () => [],
  currentWorkspace: () => null,

  runPreToolCallHooks: async (event) => event,
  runPostToolCallHooks: async () => undefined,
  registerPreToolCallHook: () => () => undefined,

  listMcpTools: () => [],
  isMcpServerConnected: () => false,
  callMcpTool: async (server) => {
    throw new Error(`MCP server "${server}" is not connected`);
  },

  isSessionWindowHidden: () => false,
  setSessionWindowHidden: () => undefined,
  setComputerUseActive: () => undefined,
  setWindowHiddenByBatch: () => undefined,
  setDeferAutoScreenshot: () => undefined,
  setCurrentAction: () => undefined,
  incrementComputerUseStep: () => undefined,
  pauseComputerUseStatus: () => undefined,

  getPlannedSteps: () => [],
  updatePlannedStepStatus: () => undefined,
  linkPlannedStep: () => undefined,

  snapshotToolOutputs: async () => undefined,
};

const registry = createLinkRegistry<ToolLinks>(() => ({ ...defaults }));

export const connectTools = registry.connect;
export const toolLinks = registry.current;
export const resetToolLinks = registry.reset;
