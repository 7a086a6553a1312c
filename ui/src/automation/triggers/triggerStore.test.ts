// The trigger store: runs and skipped runs, partial updates, what a load
// closes and migrates, and the push credentials kept out of local storage.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useIMChannelStore } from "../../channels";
import { startChannelHarness, type ChannelHarness } from "../../channels/testing";
import { resetAutomationStores } from "../testing";
import { MAX_TRIGGER_RUNS, TRIGGER_STORAGE_KEY, loadTriggerSecrets, useTriggerStore } from "./triggerStore";
import { OUTPUT_SECRET_MARKER, revealOutput, triggerSecretKey } from "./triggerSecrets";
import type { NewTrigger, Trigger } from "./types";

let h: ChannelHarness;
const store = () => useTriggerStore.getState();
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const stored = () => JSON.parse(localStorage.getItem(TRIGGER_STORAGE_KEY) ?? "null") as { version: number; state: { triggers: Record<string, Trigger> } };

const HOOK = "https://open.feishu.cn/open-apis/bot/v2/hook/abc-secret";

function newTrigger(fields: Partial<NewTrigger> = {}): NewTrigger {
  return {
    name: "告警",
    source: { type: "http" },
    filter: { type: "always" },
    action: { prompt: "处理 $EVENT_DATA" },
    debounce: { enabled: true, windowSeconds: 300 },
    ...fields,
  };
}

beforeEach(async () => {
  h = await startChannelHarness();
  localStorage.clear();
  resetAutomationStores();
});
afterEach(async () => {
  await h.dispose();
  localStorage.clear();
});

describe("runs", () => {
  it("keeps the newest 20 runs and skipped runs, and counts all of them", () => {
    const id = store().createTrigger(newTrigger());
    for (let i = 0; i < MAX_TRIGGER_RUNS; i++) store().startRun(id, `c${i}`, `e${i}`);
    store().addSkippedRun(id, "debounced", "e20");
    const trigger = store().triggers[id]!;
    expect(trigger.runs).toHaveLength(MAX_TRIGGER_RUNS);
    expect(trigger.runs[0]).toMatchObject({ status: "debounced", conversationId: "", eventSummary: "e20" });
    expect(trigger.runs[0]!.completedAt).toBe(trigger.runs[0]!.startedAt);
    expect(trigger.runs.at(-1)!.eventSummary).toBe("e1");
    expect(trigger.totalRuns).toBe(21);
    expect(trigger.lastTriggeredAt).toBe(trigger.runs[0]!.startedAt);
  });

  it("records a run's ending and its push", () => {
    const id = store().createTrigger(newTrigger());
    const run = store().startRun(id, "c1", "{}");
    store().completeRun(id, run);
    store().updateRunOutput(id, run, "pending");
    store().updateRunOutput(id, run, "failed", "HTTP 500");
    expect(store().triggers[id]!.runs[0]).toMatchObject({ status: "completed", outputStatus: "failed", outputError: "HTTP 500" });
    store().updateRunOutput(id, run, "sent");
    expect(store().triggers[id]!.runs[0]!.outputSentAt).toEqual(expect.any(Number));
  });

  it("changes only what an update names", () => {
    const quietHours = { enabled: true, start: "22:00", end: "08:00" };
    const output = { enabled: true, target: "im_channel" as const, outputChannelId: "ch", extractMode: "full" as const };
    const id = store().createTrigger(newTrigger({ quietHours, output, description: "d" }));
    store().updateTrigger(id, { name: "新名字" });
    expect(store().triggers[id]).toMatchObject({ name: "新名字", quietHours, output, description: "d", action: { prompt: "处理 $EVENT_DATA" } });
    store().updateTrigger(id, { quietHours: undefined });
    expect(store().triggers[id]!.quietHours).toBeUndefined();
    expect(store().getActiveTriggerCount()).toBe(1);
    store().setTriggerStatus(id, "paused");
    expect(store().getActiveTriggers()).toEqual([]);
  });
});

describe("loading", () => {
  it("closes what the last run of the application left open, and clears the view state", async () => {
    const trigger = { ...newTrigger(), id: "t1", status: "active", createdAt: 1, updatedAt: 1, totalRuns: 2 } as Trigger;
    trigger.runs = [
      { id: "r2", triggerId: "t1", conversationId: "c2", startedAt: 2, status: "running", eventSummary: "" },
      { id: "r1", triggerId: "t1", conversationId: "c1", startedAt: 1, status: "completed", eventSummary: "", outputStatus: "pending" },
    ];
    localStorage.setItem(TRIGGER_STORAGE_KEY, JSON.stringify({ version: 4, state: { triggers: { t1: trigger }, selectedTriggerId: "t1", showEditor: true } }));
    await useTriggerStore.persist.rehydrate();
    const runs = store().triggers.t1!.runs;
    expect(runs[0]).toMatchObject({ status: "error", error: "App restarted during execution", completedAt: expect.any(Number) });
    expect(runs[1]).toMatchObject({ status: "completed", outputStatus: "failed", outputError: "App restarted during push" });
    expect([store().selectedTriggerId, store().showEditor]).toEqual([null, false]);
  });

  it("binds an IM source of version 2 to a channel, made from its credentials when none matches", async () => {
    const existing = useIMChannelStore.getState().addChannel({ platform: "slack", name: "Slack", appId: "A1", appSecret: "xoxb" });
    const base = { filter: { type: "always" }, action: { prompt: "p" }, debounce: { enabled: false, windowSeconds: 0 }, status: "active", runs: [], totalRuns: 0, createdAt: 1, updatedAt: 1 };
    localStorage.setItem(
      TRIGGER_STORAGE_KEY,
      JSON.stringify({
        version: 2,
        state: {
          triggers: {
            a: { ...base, id: "a", name: "a", source: { type: "im", platform: "feishu", appId: 42, appSecret: "fs-secret", listenScope: "all" }, output: { enabled: true, target: "reply_source", extractMode: "last_message" } },
            b: { ...base, id: "b", name: "b", source: { type: "im", platform: "slack", appId: "A1", listenScope: "mention_only", chatId: "C9" } },
          },
        },
      }),
    );
    await useTriggerStore.persist.rehydrate();
    const channels = Object.values(useIMChannelStore.getState().channels);
    const made = channels.find((c) => c.platform === "feishu")!;
    expect(made).toMatchObject({ name: "feishu (migrated)", appId: "42", appSecret: "fs-secret" });
    expect(store().triggers.a!.source).toEqual({ type: "im", channelId: made.id, listenScope: "all" });
    expect(store().triggers.a!.output).toMatchObject({ target: "im_channel", outputChannelId: made.id });
    expect(store().triggers.b!.source).toEqual({ type: "im", channelId: existing, listenScope: "mention_only", chatId: "C9" });
    expect(channels).toHaveLength(2);
    await settle();
    expect(h.secrets.get(`im-channel:${made.id}`)).toBe("fs-secret");
  });
});

describe("push credentials", () => {
  const webhookOutput = () => ({
    enabled: true,
    target: "webhook" as const,
    platform: "custom",
    webhookUrl: HOOK,
    customHeaders: { Authorization: "Bearer tok-1", "X-Team": "" },
    extractMode: "last_message" as const,
  });

  it("go to the secret store; local storage keeps markers in their place", async () => {
    const id = store().createTrigger(newTrigger({ output: webhookOutput() }));
    await settle();
    expect(JSON.parse(h.secrets.get(triggerSecretKey(id))!)).toEqual({ webhookUrl: HOOK, customHeaders: { Authorization: "Bearer tok-1" } });
    const text = localStorage.getItem(TRIGGER_STORAGE_KEY)!;
    expect(text).not.toContain("abc-secret");
    expect(text).not.toContain("tok-1");
    expect(stored().state.triggers[id]!.output).toMatchObject({ webhookUrl: OUTPUT_SECRET_MARKER, customHeaders: { Authorization: OUTPUT_SECRET_MARKER, "X-Team": "" } });
    // In memory the trigger holds the real values.
    expect(store().triggers[id]!.output!.webhookUrl).toBe(HOOK);

    store().deleteTrigger(id);
    await settle();
    expect(h.secrets.has(triggerSecretKey(id))).toBe(false);
  });

  it("are read back at start-up, and an older clear record moves into the secret store", async () => {
    const kept = { ...newTrigger({ output: { ...webhookOutput(), webhookUrl: OUTPUT_SECRET_MARKER, customHeaders: { Authorization: OUTPUT_SECRET_MARKER } } }), id: "kept", status: "active", createdAt: 1, updatedAt: 1, runs: [], totalRuns: 0 };
    const clear = { ...newTrigger({ name: "clear", output: webhookOutput() }), id: "clear", status: "active", createdAt: 1, updatedAt: 1, runs: [], totalRuns: 0 };
    h.secrets.set(triggerSecretKey("kept"), JSON.stringify({ webhookUrl: "https://hooks.example/kept", customHeaders: { Authorization: "Bearer kept" } }));
    localStorage.setItem(TRIGGER_STORAGE_KEY, JSON.stringify({ version: 4, state: { triggers: { kept, clear } } }));
    await useTriggerStore.persist.rehydrate();
    // Until the move, the clear values stay where they were.
    expect(stored().state.triggers.clear!.output!.webhookUrl).toBe(HOOK);

    await loadTriggerSecrets();
    expect(store().triggers.kept!.output).toMatchObject({ webhookUrl: "https://hooks.example/kept", customHeaders: { Authorization: "Bearer kept" } });
    expect(JSON.parse(h.secrets.get(triggerSecretKey("clear"))!)).toMatchObject({ webhookUrl: HOOK });
    expect(localStorage.getItem(TRIGGER_STORAGE_KEY)).not.toContain("abc-secret");
    expect(localStorage.getItem(TRIGGER_STORAGE_KEY)).not.toContain("hooks.example");
  });

  it("a value the secret store lacks reads as empty, never as the marker", async () => {
    const output = { ...webhookOutput(), webhookUrl: OUTPUT_SECRET_MARKER };
    expect((await revealOutput("nothing-stored", output)).webhookUrl).toBe("");
  });
});
