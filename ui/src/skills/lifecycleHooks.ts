// The registry through which parts of the interface attach handlers to the
// five moments of an agent run. Handlers run in ascending priority (equal
// priorities in registration order), one after another; a handler of
// "preToolCall" may block the call or change its input.

export type LifecycleEventType = "agentStart" | "turnStart" | "preToolCall" | "postToolCall" | "agentEnd";

interface EventBase {
  /** Milliseconds since the epoch. */
  timestamp: number;
  conversationId: string;
}

export interface AgentStartEvent extends EventBase {
  type: "agentStart";
  /** The invoked skill or agent; "tarvolen" for the main agent. */
  agentName: string;
  loopId: string;
}

export interface TurnStartEvent extends EventBase {
  type: "turnStart";
  turnNumber: number;
  maxTurns: number;
}

export interface PreToolCallEvent extends EventBase {
  type: "preToolCall";
  toolName: string;
  toolInput: Record<string, unknown>;
  blocked?: boolean;
  blockReason?: string;
  modifiedInput?: Record<string, unknown>;
}

export interface PostToolCallEvent extends EventBase {
  type: "postToolCall";
  toolName: string;
  /** The input the tool actually ran with. */
  toolInput: Record<string, unknown>;
  /** "Error: " and the message when the tool failed. */
  result: string;
  error: boolean;
  durationMs: number;
}

export interface AgentEndEvent extends EventBase {
  type: "agentEnd";
  agentName: string;
  loopId: string;
  reason: "end_turn" | "max_tokens_exhausted";
}

export type LifecycleEvent = AgentStartEvent | TurnStartEvent | PreToolCallEvent | PostToolCallEvent | AgentEndEvent;

export type LifecycleEventOf<T extends LifecycleEventType> = Extract<LifecycleEvent, { type: T }>;

export type LifecycleHookHandler<T extends LifecycleEventType = LifecycleEventType> = (
  event: LifecycleEventOf<T>,
) => unknown;

export interface LifecycleHookRegistration {
  id: string;
  eventType: LifecycleEventType;
  handler: (event: LifecycleEvent) => unknown;
  priority: number;
}

const DEFAULT_PRIORITY = 100;

let registry: LifecycleHookRegistration[] = [];

function hookId(): string {
  const random = Math.floor(Math.random() * 36 ** 4)
    .toString(36)
    .padStart(4, "0");
  return `hook-${Date.now().toString(36)}-${random}`;
}

/** Adds a handler; answers the function that removes it again (harmless to call twice). */
export function registerLifecycleHook<T extends LifecycleEventType>(
  eventType: T,
  handler: LifecycleHookHandler<T>,
  priority: number = DEFAULT_PRIORITY,
): () => void {
  const registration: LifecycleHookRegistration = {
    id: hookId(),
    eventType,
    handler: handler as (event: LifecycleEvent) => unknown,
    priority,
  };
  registry.push(registration);
  // Array sort is stable: equal priorities keep their registration order.
  registry.sort((a, b) => a.priority - b.priority);
  return () => {
    registry = registry.filter((r) => r !== registration);
  };
}

/**
 * Runs every handler of the event's type in order and resolves to the same
 * event as they left it. With no handler for the type it answers the event
 * itself at once, so the engine need not wait.
 */
export function runLifecycleHooks<E extends LifecycleEvent>(event: E): E | Promise<E> {
  // A handler that unregisters (itself or another) must not change this run.
  const matching = registry.filter((r) => r.eventType === event.type);
  if (matching.length === 0) return event;
  return (async () => {
    for (const registration of matching) {
      try {
        await registration.handler(event);
      } catch (error) {
        console.warn(`[lifecycleHook] Error in ${event.type} hook "${registration.id}":`, error);
      }
    }
    return event;
  })();
}

/** Drops every registration (tests). */
export function resetLifecycleHooks(): void {
  registry = [];
}
