// The triggers and their run history, persisted in local storage (the push
// credentials excepted: see ./triggerSecrets). Runs cut off by closing the
// application are closed at the next load.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { generateId } from "../../base/ids";
import { RESTARTED_DURING_RUN } from "../format";
import { createLogger } from "../../base/logger";
import { useIMChannelStore } from "../../channels/store";
import { forgetOutputSecret, hasHiddenValues, moveHeldPlaintext, noteStoredOutput, revealOutput, saveOutputSecret, storedOutput } from "./triggerSecrets";
import type { NewTrigger, Trigger, TriggerChanges, TriggerRun, TriggerTemplateDefaults } from "./types";

const log = createLogger("Trigger");

export const TRIGGER_STORAGE_KEY = "tarvolen-triggers";
export const TRIGGER_STORAGE_VERSION = 4;
export const MAX_TRIGGER_RUNS = 20;
export const RESTARTED_DURING_PUSH = "App restarted during push";

export interface TriggerState {
  triggers: Record<string, Trigger>;
  selectedTriggerId: string | null;
  showEditor: boolean;
  editingTriggerId: string | null;
  editorTemplateDefaults: TriggerTemplateDefaults | null;

  createTrigger(trigger: NewTrigger): string;
  updateTrigger(id: string, changes: TriggerChanges): void;
  deleteTrigger(id: string): void;
  setTriggerStatus(id: string, status: Trigger["status"]): void;
  startRun(triggerId: string, conversationId: string, eventSummary: string): string;
  completeRun(triggerId: string, runId: string): void;
  errorRun(triggerId: string, runId: string, message: string): void;
  addSkippedRun(triggerId: string, status: "filtered" | "debounced", eventSummary: string): void;
  removeRun(triggerId: string, runId: string): void;
  updateRunOutput(triggerId: string, runId: string, status: "pending" | "sent" | "failed", error?: string): void;
  getActiveTriggers(): Trigger[];
  getActiveTriggerCount(): number;
  setSelectedTriggerId(id: string | null): void;
  openEditor(triggerId?: string | null, templateDefaults?: TriggerTemplateDefaults | null): void;
  closeEditor(): void;
}

const CHANGEABLE = ["name", "description", "source", "filter", "action", "debounce", "quietHours", "output", "projectId"] as const;

function addRun(trigger: Trigger, run: TriggerRun): void {
  trigger.runs.unshift(run);
  if (trigger.runs.length > MAX_TRIGGER_RUNS) trigger.runs.length = MAX_TRIGGER_RUNS;
  trigger.totalRuns += 1;
  trigger.lastTriggeredAt = run.startedAt;
}

/** Closes what a previous run of the application left open. */
export function fixTriggersOnLoad(triggers: Record<string, Trigger>, now: number): Record<string, Trigger> {
  const out: Record<string, Trigger> = {};
  for (const [id, stored] of Object.entries(triggers)) {
    const trigger: Trigger = { ...stored, runs: Array.isArray(stored.runs) ? stored.runs.map((run) => ({ ...run })) : [] };
    for (const run of trigger.runs) {
      if (run.status === "running") {
        run.status = "error";
        run.completedAt = now;
        run.error = RESTARTED_DURING_RUN;
      }
      if (run.outputStatus === "pending") {
        run.outputStatus = "failed";
        run.outputError = RESTARTED_DURING_PUSH;
      }
    }
    noteStoredOutput(id, trigger.output);
    out[id] = trigger;
  }
  return out;
}

interface LegacyImSource {
  type: "im";
  platform?: string;
  appId?: unknown;
  appSecret?: unknown;
  channelId?: string;
  [key: string]: unknown;
}

/**
 * Before version 3 an IM source carried its own platform credentials and an
 * output could "reply to the source": the source is bound to a channel (an
 * existing one of that platform and app, or a new one made from them), and
 * the output goes to that channel.
 */
export function migrateTriggersBeforeV3(triggers: Record<string, Trigger>): Record<string, Trigger> {
  const out: Record<string, Trigger> = {};
  for (const [id, stored] of Object.entries(triggers)) {
    const trigger = { ...stored } as Trigger;
    const source = trigger.source as unknown as LegacyImSource;
    if (source?.type === "im" && "platform" in source && "appId" in source) {
      const platform = String(source.platform ?? "");
      const appId = String(source.appId ?? "");
      const channels = useIMChannelStore.getState();
      let channelId = Object.values(channels.channels).find((c) => c.platform === platform && c.appId === appId)?.id ?? "";
      if (!channelId && platform) {
        try {
          channelId = channels.addChannel({ platform, name: `${platform} (migrated)`, appId, appSecret: String(source.appSecret ?? "") });
        } catch (error) {
          log.warn("Binding a migrated IM source to a channel failed:", String(error));
        }
      }
      const { platform: _p, appId: _a, appSecret: _s, ...rest } = source;
      trigger.source = { ...(rest as object), type: "im", channelId } as Trigger["source"];
    }
    const output = trigger.output as (Omit<NonNullable<Trigger["output"]>, "target"> & { target: string }) | undefined;
    if (output?.target === "reply_source") {
      const next = { ...output, target: "im_channel" } as NonNullable<Trigger["output"]>;
      if (trigger.source.type === "im" && trigger.source.channelId) next.outputChannelId = trigger.source.channelId;
      trigger.output = next;
    }
    out[id] = trigger;
  }
  return out;
}

interface Persisted {
  triggers?: Record<string, Trigger>;
}

export const useTriggerStore = create<TriggerState>()(
  persist(
    immer((set, get) => ({
      triggers: {},
      selectedTriggerId: null,
      showEditor: false,
      editingTriggerId: null,
      editorTemplateDefaults: null,

      createTrigger(input) {
        const id = generateId();
        const now = Date.now();
        const trigger: Trigger = {
          id,
          name: input.name,
          status: "active",
          source: input.source,
          filter: input.filter,
          action: input.action,
          debounce: input.debounce,
          createdAt: now,
          updatedAt: now,
          runs: [],
          totalRuns: 0,
        };
        if (input.description !== undefined) trigger.description = input.description;
        if (input.quietHours !== undefined) trigger.quietHours = input.quietHours;
        if (input.output !== undefined) trigger.output = input.output;
        if (input.projectId !== undefined) trigger.projectId = input.projectId;
        set((s) => {
          s.triggers[id] = trigger;
        });
        saveOutputSecret(id, input.output);
        return id;
      },

      updateTrigger(id, changes) {
        if (!get().triggers[id]) return;
        set((s) => {
          const trigger = s.triggers[id]!;
          for (const field of CHANGEABLE) {
            if (!(field in changes)) continue;
            const value = changes[field];
            if (value === undefined) {
              // Required fields are never removed; optional ones may be.
              if (field === "description" || field === "quietHours" || field === "output" || field === "projectId") delete trigger[field];
            } else {
              (trigger as unknown as Record<string, unknown>)[field] = value;
            }
          }
          trigger.updatedAt = Date.now();
        });
        if ("output" in changes) saveOutputSecret(id, get().triggers[id]?.output);
      },

      deleteTrigger(id) {
        const had = get().triggers[id];
        set((s) => {
          delete s.triggers[id];
          if (s.selectedTriggerId === id) s.selectedTriggerId = null;
        });
        if (had) forgetOutputSecret(id);
      },

      setTriggerStatus(id, status) {
        set((s) => {
          const trigger = s.triggers[id];
          if (!trigger) return;
          trigger.status = status;
          trigger.updatedAt = Date.now();
        });
      },

      startRun(triggerId, conversationId, eventSummary) {
        const id = generateId();
        set((s) => {
          const trigger = s.triggers[triggerId];
          if (trigger) addRun(trigger, { id, triggerId, conversationId, startedAt: Date.now(), status: "running", eventSummary });
        });
        return id;
      },

      completeRun(triggerId, runId) {
        set((s) => {
          const trigger = s.triggers[triggerId];
          const run = trigger?.runs.find((r) => r.id === runId);
          if (!trigger || !run) return;
          run.status = "completed";
          run.completedAt = Date.now();
          trigger.updatedAt = run.completedAt;
        });
      },

      errorRun(triggerId, runId, message) {
        set((s) => {
          const trigger = s.triggers[triggerId];
          const run = trigger?.runs.find((r) => r.id === runId);
          if (!trigger || !run) return;
          run.status = "error";
          run.completedAt = Date.now();
          run.error = message;
          trigger.updatedAt = run.completedAt;
        });
      },

      addSkippedRun(triggerId, status, eventSummary) {
        set((s) => {
          const trigger = s.triggers[triggerId];
          if (!trigger) return;
          const now = Date.now();
          addRun(trigger, { id: generateId(), triggerId, conversationId: "", startedAt: now, completedAt: now, status, eventSummary });
        });
      },

      removeRun(triggerId, runId) {
        set((s) => {
          const trigger = s.triggers[triggerId];
          if (trigger) trigger.runs = trigger.runs.filter((r) => r.id !== runId);
        });
      },

      updateRunOutput(triggerId, runId, status, error) {
        set((s) => {
          const run = s.triggers[triggerId]?.runs.find((r) => r.id === runId);
          if (!run) return;
          run.outputStatus = status;
          if (status === "sent") run.outputSentAt = Date.now();
          if (error !== undefined) run.outputError = error;
        });
      },

      getActiveTriggers() {
        return Object.values(get().triggers).filter((t) => t.status === "active");
      },

      getActiveTriggerCount() {
        return get().getActiveTriggers().length;
      },

      setSelectedTriggerId: (id) => set((s) => void (s.selectedTriggerId = id)),
      openEditor: (triggerId, templateDefaults) =>
        set((s) => {
          s.showEditor = true;
          s.editingTriggerId = triggerId ?? null;
          s.editorTemplateDefaults = templateDefaults ?? null;
        }),
      closeEditor: () =>
        set((s) => {
          s.showEditor = false;
          s.editingTriggerId = null;
          s.editorTemplateDefaults = null;
        }),
    })),
    {
      name: TRIGGER_STORAGE_KEY,
      version: TRIGGER_STORAGE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): Persisted => ({
        triggers: Object.fromEntries(
          Object.entries(state.triggers).map(([id, trigger]) => {
            const output = storedOutput(id, trigger.output);
            return [id, output === trigger.output ? trigger : { ...trigger, output }];
          }),
        ),
      }),
      migrate: (stored, version) => {
        const state = (stored ?? {}) as Persisted;
        if (version < 3 && state.triggers) state.triggers = migrateTriggersBeforeV3(state.triggers);
        return state as unknown as TriggerState;
      },
      merge: (stored, current) => {
        const triggers = (stored as Persisted | undefined)?.triggers;
        return {
          ...current,
          triggers: triggers && typeof triggers === "object" ? fixTriggersOnLoad(triggers, Date.now()) : {},
          selectedTriggerId: null,
          showEditor: false,
          editingTriggerId: null,
          editorTemplateDefaults: null,
        };
      },
    },
  ),
);

/**
 * Reads the push credentials back from the secret store into memory, and
 * moves those an older version kept in clear into the secret store.
 */
export async function loadTriggerSecrets(): Promise<void> {
  const store = useTriggerStore;
  if (await moveHeldPlaintext((id) => store.getState().triggers[id]?.output)) {
    // Written again, now with markers in place of the values.
    store.setState({ triggers: { ...store.getState().triggers } });
  }
  for (const trigger of Object.values(store.getState().triggers)) {
    if (!hasHiddenValues(trigger.output)) continue;
    const revealed = await revealOutput(trigger.id, trigger.output!);
    store.setState((s) => {
      const current = s.triggers[trigger.id];
      // Only when nothing replaced the output meanwhile.
      if (current && hasHiddenValues(current.output)) current.output = revealed;
    });
  }
}
