// The loop contexts of running tool batches, and the three queues of requests
// to the user (command confirmations, file permissions, workspace choice)
// that the approval views show one at a time.

import type { ExecutionEventRouter } from "../execution";
import type { CommandLevel } from "./commandSafety";
import { grantPermission, hasPermission, type GrantCapability, type GrantDuration } from "./permissionStore";
import { toolLinks, type Capability } from "./toolLinks";

export interface CommandConfirmRequest {
  command: string;
  level: CommandLevel;
  reason: string;
}

export interface FileAccessRequest {
  /** The path the guard names for the grant. */
  path: string;
  capability: Capability;
  toolName: string;
}

export type CommandConfirmCallback = (request: CommandConfirmRequest) => Promise<boolean>;
export type FilePermissionCallback = (request: FileAccessRequest) => Promise<boolean>;

/** What the executor registers for one running batch, keyed by its loopId. */
export interface LoopContext {
  commandConfirmCallback?: CommandConfirmCallback;
  filePermissionCallback?: FilePermissionCallback;
  signal?: AbortSignal;
  eventRouter?: ExecutionEventRouter;
  loopId: string;
  conversationId: string;
  toolCallToStepId?: ReadonlyMap<string, string>;
}

export interface PendingCommandConfirm {
  info: CommandConfirmRequest;
  conversationId: string;
  resolve: (approved: boolean) => void;
}

export interface PendingFilePermission extends FileAccessRequest {
  conversationId: string;
  resolve: (approved: boolean) => void;
}

export interface PendingWorkspaceRequest {
  reason: string;
  conversationId: string;
  suggestedPath?: string;
  resolve: (path: string | null) => void;
}

type Listener = () => void;

// ---------------------------------------------------------------------------
// Loop contexts

const loopContexts = new Map<string, LoopContext>();

export function registerLoopContext(loopId: string, context: LoopContext): void {
  loopContexts.set(loopId, context);
}

export function getLoopContext(loopId: string | undefined): LoopContext | undefined {
  return loopId === undefined ? undefined : loopContexts.get(loopId);
}

export function unregisterLoopContext(loopId: string): void {
  loopContexts.delete(loopId);
}

/** The earliest registered context still present, or null. */
export function getCurrentLoopContext(): LoopContext | null {
  const first = loopContexts.values().next();
  return first.done ? null : first.value;
}

function conversationFor(loopId: string | undefined): string {
  return (getLoopContext(loopId) ?? getCurrentLoopContext())?.conversationId ?? "";
}

// ---------------------------------------------------------------------------
// A queue that shows one entry at a time

class Queue<T> {
  current: T | null = null;
  readonly waiting: T[] = [];
  private readonly listeners = new Set<Listener>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (reason) {
        console.error("[permissions] listener failed:", reason);
      }
    }
  }

  enqueue(entry: T): void {
    if (this.current === null) {
      this.current = entry;
      this.notify();
    } else this.waiting.push(entry);
  }

  /** Takes every entry out, current first. */
  drain(): T[] {
    const all = [...(this.current ? [this.current] : []), ...this.waiting.splice(0)];
    this.current = null;
    return all;
  }
}

// ---------------------------------------------------------------------------
// Command confirmations

const commandQueue = new Queue<PendingCommandConfirm>();

export function requestCommandConfirm(request: CommandConfirmRequest, loopId?: string): Promise<boolean> {
  return new Promise((resolve) => {
    commandQueue.enqueue({ info: request, conversationId: conversationFor(loopId), resolve });
  });
}

export function subscribeCommandConfirm(listener: Listener): () => void {
  return commandQueue.subscribe(listener);
}

export function getPendingCommandConfirm(): PendingCommandConfirm | null {
  return commandQueue.current;
}

export function resolveCommandConfirm(approved: boolean): void {
  const entry = commandQueue.current;
  if (!entry) return;
  commandQueue.current = commandQueue.waiting.shift() ?? null;
  entry.resolve(approved);
  commandQueue.notify();
}

export function cancelCommandConfirms(): void {
  const all = commandQueue.drain();
  for (const entry of all) entry.resolve(false);
  if (all.length > 0) commandQueue.notify();
}

// ---------------------------------------------------------------------------
// File permissions

const fileQueue = new Queue<PendingFilePermission>();

/** True when the grants already cover the request; the guard then learns the path. */
function answeredByGrants(request: FileAccessRequest): boolean {
  if (!hasPermission(request.path, request.capability)) return false;
  toolLinks().grantPathAccess(request.path, [request.capability]);
  return true;
}

export function requestFilePermission(request: FileAccessRequest, loopId?: string): Promise<boolean> {
  if (answeredByGrants(request)) return Promise.resolve(true);
  return new Promise((resolve) => {
    fileQueue.enqueue({ ...request, conversationId: conversationFor(loopId), resolve });
  });
}

export function subscribeFilePermission(listener: Listener): () => void {
  return fileQueue.subscribe(listener);
}

export function getPendingFilePermission(): PendingFilePermission | null {
  return fileQueue.current;
}

export function resolveFilePermission(
  approved: boolean,
  path?: string,
  capabilities?: GrantCapability[],
  duration?: GrantDuration,
): void {
  const entry = fileQueue.current;
  if (!entry) return;
  if (approved && path !== undefined && capabilities !== undefined && duration !== undefined) {
    grantPermission(path, capabilities, duration);
  }
  fileQueue.current = null;
  entry.resolve(approved);
  // Waiting requests the new grant covers are answered without being shown.
  while (fileQueue.waiting.length > 0) {
    const next = fileQueue.waiting.shift()!;
    if (answeredByGrants(next)) {
      next.resolve(true);
      continue;
    }
    fileQueue.current = next;
    break;
  }
  fileQueue.notify();
}

export function cancelFilePermissions(): void {
  const all = fileQueue.drain();
  for (const entry of all) entry.resolve(false);
  if (all.length > 0) fileQueue.notify();
}

// ---------------------------------------------------------------------------
// Workspace request

export const WORKSPACE_REQUEST_TIMEOUT_MS = 60_000;

let workspaceRequest: PendingWorkspaceRequest | null = null;
let workspaceTimer: ReturnType<typeof setTimeout> | null = null;
const workspaceListeners = new Set<Listener>();

function notifyWorkspace(): void {
  for (const listener of [...workspaceListeners]) {
    try {
      listener();
    } catch (reason) {
      console.error("[permissions] listener failed:", reason);
    }
  }
}

function settleWorkspace(path: string | null): void {
  const entry = workspaceRequest;
  if (!entry) return;
  workspaceRequest = null;
  if (workspaceTimer !== null) clearTimeout(workspaceTimer);
  workspaceTimer = null;
  entry.resolve(path);
}

export function requestWorkspace(reason: string, conversationId?: string, suggestedPath?: string): Promise<string | null> {
  settleWorkspace(null);
  return new Promise((resolve) => {
    const entry: PendingWorkspaceRequest = {
      reason,
      conversationId: conversationId ?? conversationFor(undefined),
      ...(suggestedPath !== undefined && { suggestedPath }),
      resolve,
    };
    workspaceRequest = entry;
    workspaceTimer = setTimeout(() => {
      if (workspaceRequest !== entry) return;
      console.warn("[AgentLoop] Workspace request timed out, auto-cancelling");
      settleWorkspace(null);
      notifyWorkspace();
    }, WORKSPACE_REQUEST_TIMEOUT_MS);
    notifyWorkspace();
  });
}

export function subscribeWorkspaceRequest(listener: Listener): () => void {
  workspaceListeners.add(listener);
  return () => {
    workspaceListeners.delete(listener);
  };
}

export function getPendingWorkspaceRequest(): PendingWorkspaceRequest | null {
  return workspaceRequest;
}

export function resolveWorkspaceRequest(path: string | null): void {
  if (!workspaceRequest) return;
  settleWorkspace(path);
  notifyWorkspace();
}

export function cancelWorkspaceRequest(): void {
  resolveWorkspaceRequest(null);
}
