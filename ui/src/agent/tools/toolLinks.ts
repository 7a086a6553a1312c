// What the tools, the permission gate and the executor ask of modules around
// them. The registry breaks the cycles with the subsystems that sit above the
// agent and build on its tools: the MCP client (its servers' tools are
// `ToolDefinition`s and run through the executor) and the computer-use
// session (the computer tool is registered here); each connects its part when
// it loads (`connectTools`).
//
// The path guard, the workspace and the lifecycle hooks sit below the agent:
// their entries default to those modules, imported downward. Tests replace
// any entry with a fake of their own and `resetToolLinks` puts it back.

import type { ToolDefinition, ToolInput, ToolResult } from "./types";
import { createLinkRegistry } from "../../base/linkRegistry";
import {
  registerLifecycleHook,
  runLifecycleHooks,
  type PostToolCallEvent,
  type PreToolCallEvent,
} from "../../skills/lifecycleHooks";
import {
  checkListAccess,
  checkReadAccess,
  checkWriteAccess,
  getGrantedPaths,
  getWritableGrantPaths,
  grantPathAccess,
  type PathAccessResult,
  type PathCapability,
} from "../../skills/pathGuard";
import { useWorkspaceStore } from "../../skills/workspaceStore";

export type Capability = PathCapability;
export type { PathAccessResult, PostToolCallEvent, PreToolCallEvent };

/** A hook works on the event it is given (the registry answers that same object); what it returns is not read. */
export type PreToolCallHook = (event: PreToolCallEvent) => PreToolCallEvent | void | Promise<PreToolCallEvent | void>;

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
  /** Whether computer use may go ahead (the user is asked while it is switched off). */
  confirmComputerUse(conversationId: string, loopId: string): Promise<boolean>;
  isSessionWindowHidden(): boolean;
  setSessionWindowHidden(hidden: boolean): void;
  setComputerUseActive(active: boolean, conversationId?: string): void;
  setWindowHiddenByBatch(hidden: boolean): void;
  setDeferAutoScreenshot(defer: boolean): void;
  setCurrentAction(label: string): void;
  incrementComputerUseStep(action: string): void;
  pauseComputerUseStatus(): void;
}

const defaults: ToolLinks = {
  checkReadAccess,
  checkWriteAccess,
  checkListAccess,
  grantPathAccess,
  getGrantedPaths,
  getWritableGrantPaths,
  currentWorkspace: () => useWorkspaceStore.getState().currentPath,

  runPreToolCallHooks: async (event) => runLifecycleHooks(event),
  runPostToolCallHooks: async (event) => {
    await runLifecycleHooks(event);
  },
  registerPreToolCallHook: (hook, priority) => registerLifecycleHook("preToolCall", hook, priority),

  listMcpTools: () => [],
  isMcpServerConnected: () => false,
  callMcpTool: async (server) => {
    throw new Error(`MCP server "${server}" is not connected`);
  },

  confirmComputerUse: async () => true,
  isSessionWindowHidden: () => false,
  setSessionWindowHidden: () => undefined,
  setComputerUseActive: () => undefined,
  setWindowHiddenByBatch: () => undefined,
  setDeferAutoScreenshot: () => undefined,
  setCurrentAction: () => undefined,
  incrementComputerUseStep: () => undefined,
  pauseComputerUseStatus: () => undefined,
};

const registry = createLinkRegistry<ToolLinks>(() => ({ ...defaults }));

export const connectTools = registry.connect;
export const toolLinks = registry.current;
export const resetToolLinks = registry.reset;
