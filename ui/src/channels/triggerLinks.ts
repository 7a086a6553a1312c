// What the channels ask of the trigger engine, which builds on the channels
// (its outputs go out through the adapters and the channel store): every
// inbound message is first offered to the IM triggers, a trigger's reply in
// a chat becomes context for the next session there, the tray counts the
// active triggers, and the webhook address names the trigger server's port.
// The automation module connects its engine here when it loads
// (`connectTriggers`); until then no message is taken by a trigger.

import { invoke } from "../platform";
import { createLinkRegistry } from "../base/linkRegistry";
import type { IMInboundMessage } from "./types";

export interface IMTriggerReply {
  triggerName: string;
  summary: string;
}

export interface TriggerLinks {
  /** Runs the IM triggers that match; answers how many took the message. */
  tryMatchIMTriggers(message: IMInboundMessage): number | Promise<number>;
  /** The reply a trigger last gave in this chat, taken once. */
  takeIMTriggerReply(platform: string, chatId: string): IMTriggerReply | null;
  /** How many triggers are active now. */
  activeTriggerCount(): number;
  /** Calls `listener` whenever the triggers change; answers the unsubscribe function. */
  subscribeTriggers(listener: () => void): () => void;
  /** The trigger server's port, or null while it does not run. */
  getServerPort(): Promise<number | null>;
}

function defaults(): TriggerLinks {
  return {
    tryMatchIMTriggers: () => 0,
    takeIMTriggerReply: () => null,
    activeTriggerCount: () => 0,
    subscribeTriggers: () => () => undefined,
    getServerPort: async () => {
      try {
        return await invoke<number | null>("get_trigger_server_port");
      } catch {
        return null;
      }
    },
  };
}

const registry = createLinkRegistry<TriggerLinks>(defaults);

export const connectTriggers = registry.connect;
export const triggerLinks = registry.current;
export const resetTriggerLinks = registry.reset;
