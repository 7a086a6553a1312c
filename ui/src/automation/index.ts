// Automation: scheduled tasks, triggers and file watch rules, their stores,
// the engines that run them while the main window is open, and the agent's
// tools for them. The trigger engine takes its place in the channels here:
// inbound messages are offered to the IM triggers first, and the tray counts
// the active triggers.

import { invoke } from "../platform";
import { connectTriggers } from "../channels";
import { takeIMTriggerReply } from "./triggers/policy";
import { triggerEngine } from "./triggers/triggerEngine";
import { useTriggerStore } from "./triggers/triggerStore";

export * from "./format";
export * from "./schedule/types";
export * from "./schedule/nextRun";
export * from "./schedule/scheduleStore";
export * from "./schedule/schedulerEngine";
export * from "./triggers/types";
export * from "./triggers/rules";
export * from "./triggers/triggerStore";
export * from "./triggers/triggerSecrets";
export * from "./triggers/output";
export * from "./triggers/policy";
export * from "./triggers/triggerEngine";
export * from "./fileWatcher";
export * from "./automationTools";

connectTriggers({
  tryMatchIMTriggers: (message) => triggerEngine.tryMatchIMTriggers(message),
  takeIMTriggerReply: (_platform, chatId) => takeIMTriggerReply(chatId),
  activeTriggerCount: () => useTriggerStore.getState().getActiveTriggerCount(),
  subscribeTriggers: (listener) =>
    useTriggerStore.subscribe((state, previous) => {
      if (state.triggers !== previous.triggers) listener();
    }),
  getServerPort: async () => {
    const port = triggerEngine.getServerPort();
    if (port !== null) return port;
    // Before the engine has started it, a server may still run from earlier in this process.
    try {
      return await invoke<number | null>("get_trigger_server_port");
    } catch {
      return null;
    }
  },
});
