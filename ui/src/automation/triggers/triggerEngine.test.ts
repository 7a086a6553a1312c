// The trigger engine: the trigger server and its events, the checks an event
// passes (pause, quiet hours, filter, de-duplication), the per-trigger and
// global limits with their retries, the file, interval and IM sources, the
// run itself and the push of its result. The agent run is a stand-in the
// test finishes; pushes reach the recording IM server over loopback.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { runAgentLoop, type AgentRunOptions, type AgentRunResult } from "../../agent/loop/agentLoop";
import { getRecentLogs } from "../../base/logger";
import { useToastStore } from "../../base/toastStore";
import { setLocaleSetting } from "../../settings";
import { notifyTriggerCompleted, notifyTriggerError } from "../../notices";
import { GenericPluginAdapter, registerIMPlugin, useIMChannelStore, type IMInboundMessage } from "../../channels";
import { startChannelHarness, type ChannelHarness } from "../../channels/testing";
import { inTimeZone, resetAutomationStores } from "../testing";
import { takeIMTriggerReply } from "./policy";
import { IM_TRIGGER_NOTE, RETRY_STEP_MS, TriggerEngine, httpEventData } from "./triggerEngine";
import { useTriggerStore } from "./triggerStore";
import type { NewTrigger } from "./types";

vi.mock("../../agent/loop/agentLoop", () => ({ runAgentLoop: vi.fn() }));
vi.mock("../../notices", async (original) => ({
  ...(await original<typeof import("../../notices")>()),
  notifyTriggerCompleted: vi.fn(async () => undefined),
  notifyTriggerError: vi.fn(async () => undefined),
}));

inTimeZone();

const run = vi.mocked(runAgentLoop);
let h: ChannelHarness;
let engine: TriggerEngine;
let held: { conversationId: string; input: string; options: AgentRunOptions; finish: (result: AgentRunResult) => void }[];

const store = () => useTriggerStore.getState();
const logs = () => getRecentLogs({ module: "Trigger" }).map((e) => e.message);
const toasts = () => useToastStore.getState().toasts.map(({ type, title, message }) => ({ type, title, ...(message !== undefined && { message }) }));
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function addTrigger(fields: Partial<NewTrigger> = {}): string {
  return store().createTrigger({
    name: "告警",
    source: { type: "http" },
    filter: { type: "always" },
    action: { prompt: "处理：$EVENT_DATA" },
    debounce: { enabled: false, windowSeconds: 300 },
    ...fields,
  });
}

/** Finishes the oldest held run with an answer in its conversation. */
async function finishNext(result: AgentRunResult = { reason: "completed" }, answer = "处理完毕"): Promise<void> {
  const next = held.shift()!;
  if (result.reason === "completed") {
    useChatStore.getState().addMessage(next.conversationId, { id: `a-${Math.random()}`, role: "assistant", content: answer, timestamp: Date.now() });
  }
  next.finish(result);
  await flush();
}

beforeEach(async () => {
  h = await startChannelHarness();
  h.fake.handle("start_trigger_server", 18080).handle("get_trigger_server_port", null);
  setLocaleSetting("en-US");
  resetAutomationStores();
  useToastStore.setState({ toasts: [] });
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: "open-one" });
  vi.mocked(notifyTriggerCompleted).mockClear();
  vi.mocked(notifyTriggerError).mockClear();
  held = [];
  run.mockReset();
  run.mockImplementation(
    (conversationId, input, options = {}) =>
      new Promise<AgentRunResult>((resolve) => held.push({ conversationId, input, options, finish: resolve })),
  );
  engine = new TriggerEngine();
});

afterEach(async () => {
  engine.stop();
  vi.useRealTimers();
  await h.dispose();
});

describe("the trigger server", () => {
  it("is started on 18080 on loopback, or on all interfaces while a heartbeat plug-in is loaded", async () => {
    await engine.start();
    expect(h.fake.callsTo("start_trigger_server")).toEqual([{ port: 18080, bindAddr: "127.0.0.1" }]);
    expect(engine.getServerPort()).toBe(18080);
    engine.stop();
    expect(engine.getServerPort()).toBeNull();

    registerIMPlugin({
      manifest: { platform: "dchat", displayName: "DChat", shortLabel: "DC", capabilities: { connectionType: "heartbeat" } },
      adapter: new GenericPluginAdapter({ platform: "dchat", displayName: "DChat" } as never),
      parseInbound: () => null,
    });
    await engine.start();
    expect(h.fake.callsTo("start_trigger_server")[1]).toEqual({ port: 18080, bindAddr: "0.0.0.0" });
  });

  it("keeps the port of a server started earlier when its own start is refused", async () => {
    h.fake.fail("start_trigger_server", "Trigger server already running").handle("get_trigger_server_port", 41000);
    await engine.start();
    expect(engine.getServerPort()).toBe(41000);
    expect(logs()).toContain("HTTP server start:");
    h.fake.fail("get_trigger_server_port", "down");
    engine.stop();
    await engine.start();
    expect(engine.getServerPort()).toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ["a data member", { data: { content: "x" } }, { content: "x" }],
    ["a plain body", { a: 1 }, { a: 1 }],
    ["a null data member", { data: null }, { data: null }],
    ["no body", null, {}],
    ["a list", [1, 2], [1, 2]],
  ])("takes the event data from %s", (_name, payload, data) => {
    expect(httpEventData(payload)).toEqual(data);
  });

  it("runs the trigger an HTTP call names, with the event data in its prompt", async () => {
    const id = addTrigger();
    await engine.start();
    h.fake.deliver("trigger-http-event", { triggerId: id, payload: { data: { content: "磁盘满了" } } });
    h.fake.deliver("trigger-http-event", { triggerId: "nobody", payload: {} });
    await flush();
    expect(held).toHaveLength(1);
    expect(held[0]!.input).toBe('处理：{\n  "content": "磁盘满了"\n}');
    expect(logs()).toContain("Unknown trigger ID: nobody");
  });
});

describe("the checks an event passes", () => {
  it("drops a paused trigger's events unless it is a test run", async () => {
    const id = addTrigger();
    store().setTriggerStatus(id, "paused");
    await engine.handleEvent(id, { data: {} });
    expect(held).toHaveLength(0);
    void engine.handleEvent(id, { data: {} }, { skipChecks: true });
    await flush();
    expect(held).toHaveLength(1);
  });

  it("drops events in quiet hours without a record, and records filtered events", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 2, 15, 23, 30));
    const quiet = addTrigger({ quietHours: { enabled: true, start: "22:00", end: "08:00" } });
    const picky = addTrigger({ name: "picky", filter: { type: "regex", pattern: "([" } });
    await engine.handleEvent(quiet, { data: {} });
    await engine.handleEvent(picky, { data: { a: 1 } });
    expect(store().triggers[quiet]!.runs).toEqual([]);
    expect(store().triggers[quiet]!.totalRuns).toBe(0);
    expect(store().triggers[picky]!.runs[0]).toMatchObject({ status: "filtered", eventSummary: '{"a":1}', conversationId: "" });
    expect(logs()).toEqual(expect.arrayContaining(["Quiet hours active for 告警, skipping", "Filter not matched for picky", "Invalid regex: (["]));
    expect(held).toHaveLength(0);
  });

  it("takes the same event once within the de-duplication window, and again after it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const id = addTrigger({ debounce: { enabled: true, windowSeconds: 60 } });
    void engine.handleEvent(id, { data: { content: "x" } });
    await flush();
    await finishNext();
    await engine.handleEvent(id, { data: { content: "x" } });
    expect(store().triggers[id]!.runs[0]).toMatchObject({ status: "debounced" });
    vi.advanceTimersByTime(60_000);
    void engine.handleEvent(id, { data: { content: "x" } });
    await flush();
    expect(held).toHaveLength(1);
  });
});

describe("limits", () => {
  it("retries an event for a running trigger after 5, 10 and 15 seconds, then drops it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // De-duplication on: the retries are the same event and must not count as its repeats.
    const id = addTrigger({ debounce: { enabled: true, windowSeconds: 300 } });
    void engine.handleEvent(id, { data: { n: 1 } });
    await flush();
    void engine.handleEvent(id, { data: { n: 2 } });
    await flush();
    for (const step of [1, 2, 3]) {
      await vi.advanceTimersByTimeAsync(RETRY_STEP_MS * step);
    }
    expect(logs()).toEqual(
      expect.arrayContaining([
        "Already running: 告警, retry 1/3 in 5s",
        "Already running: 告警, retry 2/3 in 10s",
        "Already running: 告警, retry 3/3 in 15s",
        "Max retries reached for 告警, dropping event",
      ]),
    );
    expect(store().triggers[id]!.runs.map((r) => r.status)).toEqual(["running"]);
    expect(held).toHaveLength(1);
  });

  it("runs at most five triggers at once; a sixth event waits for a place", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const ids = Array.from({ length: 6 }, (_, i) => addTrigger({ name: `t${i}` }));
    for (const id of ids) void engine.handleEvent(id, { data: {} });
    await flush();
    expect(held).toHaveLength(5);
    expect(logs()).toContain("Concurrency limit (5), retry 1/3 in 5s");
    await finishNext();
    await vi.advanceTimersByTimeAsync(RETRY_STEP_MS);
    expect(held).toHaveLength(5);
    expect(engine.isTriggerRunning(ids[5]!)).toBe(true);
  });

  it("holds a test run to the same limits", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const id = addTrigger();
    void engine.handleEvent(id, { data: {} });
    await flush();
    void engine.handleEvent(id, { data: {} }, { skipChecks: true });
    await flush();
    expect(held).toHaveLength(1);
    expect(logs()).toContain("Already running: 告警, retry 1/3 in 5s");
  });
});

describe("sources", () => {
  it("fires an interval of 10 seconds first after 10 seconds, and starts none shorter", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const every10 = addTrigger({ name: "ten", source: { type: "cron", intervalSeconds: 10 } });
    addTrigger({ name: "nine", source: { type: "cron", intervalSeconds: 9 } });
    await engine.start();
    expect(logs()).toEqual(expect.arrayContaining(["Cron interval too short (9s), min 10s", "Cron timer started: ten every 10s"]));
    vi.advanceTimersByTime(9_999);
    expect(held).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await flush();
    expect(held).toHaveLength(1);
    expect(held[0]!.input).toContain('"event": "cron",\n  "run": 1');
    // The store drives the sources: a paused trigger's timer stops, a resumed one starts again.
    store().setTriggerStatus(every10, "paused");
    expect(logs()).toContain(`Stopped cron timer: ${every10}`);
    vi.advanceTimersByTime(30_000);
    await flush();
    expect(held).toHaveLength(1);
    store().setTriggerStatus(every10, "active");
    store().deleteTrigger(every10);
    vi.advanceTimersByTime(30_000);
    await flush();
    expect(held).toHaveLength(1);
  });

  it("watches a folder below itself, for its events and name pattern, and runs in that folder", async () => {
    h.fake.files.mkdir("/home/tester/inbox");
    const id = addTrigger({ name: "pdf", source: { type: "file", path: "/home/tester/inbox", events: ["create"], pattern: "*.PDF" } });
    const any = addTrigger({ name: "gone", source: { type: "file", path: "/home/tester/inbox", events: ["delete"] } });
    await engine.start();
    await settle();
    expect(h.fake.files.watches.map((w) => [w.paths, w.recursive, w.delayMs])).toEqual([
      [["/home/tester/inbox"], true, 2000],
      [["/home/tester/inbox"], true, 2000],
    ]);
    h.fake.files.write("/home/tester/inbox/notes.txt", "x");
    h.fake.files.write("/home/tester/inbox/sub/report.pdf", "x");
    await settle();
    expect(held).toHaveLength(1);
    expect(held[0]!.input).toContain('"paths": [\n    "/home/tester/inbox/sub/report.pdf"\n  ]');
    expect(useChatStore.getState().conversationIndex[held[0]!.conversationId]!.workspacePath).toBe("/home/tester/inbox");
    h.fake.files.remove("/home/tester/inbox/notes.txt");
    await settle();
    expect(held).toHaveLength(2);
    expect(store().triggers[any]!.runs).toHaveLength(1);
    expect(store().triggers[id]!.runs).toHaveLength(1);

    // A new source path restarts the watch.
    store().updateTrigger(id, { source: { type: "file", path: "/home/tester/missing", events: ["create"] } });
    await settle();
    expect(logs()).toContain(`Stopped file watcher: ${id}`);
    expect(toasts()).toContainEqual(expect.objectContaining({ type: "error", title: 'Trigger "pdf" failed' }));
  });

  describe("instant messages", () => {
    const message = (fields: Partial<IMInboundMessage> = {}): IMInboundMessage => ({
      senderId: "U1",
      senderName: "alice",
      text: "部署失败了",
      isMention: false,
      isDirect: false,
      chatId: "C1",
      platform: "slack",
      replyContext: { platform: "slack", chatId: "C1", messageId: "1.2" },
      raw: {},
      ...fields,
    });

    it("takes the messages of its platform that pass its chat, scope and filter", async () => {
      const slack = useIMChannelStore.getState().addChannel({ platform: "slack", name: "ops", appId: "A", appSecret: "xoxb" });
      const other = useIMChannelStore.getState().addChannel({ platform: "slack", name: "other", appId: "B", appSecret: "xoxb" });
      const feishu = useIMChannelStore.getState().addChannel({ platform: "feishu", name: "fs", appId: "F", appSecret: "s" });
      addTrigger({ name: "all", source: { type: "im", channelId: other, listenScope: "all" }, filter: { type: "keyword", keywords: ["失败"], field: "text" } });
      addTrigger({ name: "chat C2", source: { type: "im", channelId: slack, listenScope: "all", chatId: "C2" } });
      addTrigger({ name: "mentions", source: { type: "im", channelId: slack, listenScope: "mention_only" } });
      addTrigger({ name: "feishu", source: { type: "im", channelId: feishu, listenScope: "all" } });
      await engine.start();

      expect(engine.tryMatchIMTriggers(message())).toBe(1);
      expect(engine.tryMatchIMTriggers(message({ isDirect: true, text: "hi" }))).toBe(1);
      expect(engine.tryMatchIMTriggers(message({ chatId: "C2", text: "hi" }))).toBe(1);
      expect(engine.tryMatchIMTriggers(message({ platform: "dingtalk" }))).toBe(0);
      await flush();
      expect(held.map((r) => r.input.split("\n")[0])).toEqual(["处理：{", "处理：{", "处理：{"]);
      expect(held[0]!.input.endsWith(IM_TRIGGER_NOTE)).toBe(true);
      expect(held[0]!.input).toContain('"sender": "alice"');
    });

    it("remembers what it answered in the chat, cut to 800 characters", async () => {
      const slack = useIMChannelStore.getState().addChannel({ platform: "slack", name: "ops", appId: "A", appSecret: "xoxb" });
      addTrigger({ source: { type: "im", channelId: slack, listenScope: "all" } });
      await engine.start();
      engine.tryMatchIMTriggers(message());
      await flush();
      await finishNext({ reason: "completed" }, "y".repeat(900));
      expect(takeIMTriggerReply("C1")).toEqual({ triggerName: "告警", summary: `${"y".repeat(800)}...` });
    });
  });
});

describe("the run", () => {
  it("runs in a conversation of its own within the trigger's capability", async () => {
    const id = addTrigger({
      projectId: "p1",
      action: { prompt: "看看 $EVENT_DATA 和 $EVENT_DATA", skillName: "alert-sop", workspacePath: "/srv/app", capability: "custom", permissions: { allowedTools: ["read_file"] } },
    });
    void engine.handleEvent(id, { data: "raw $& text" });
    await flush();
    const { conversationId, input, options } = held[0]!;
    expect(input).toBe('/alert-sop 看看 "raw $& text" 和 "raw $& text"');
    expect(useChatStore.getState().conversationIndex[conversationId]).toMatchObject({
      title: expect.stringMatching(/^\[Trigger\] 告警 - \d\d\/\d\d \d\d:\d\d$/),
      triggerId: id,
      projectId: "p1",
      workspacePath: "/srv/app",
    });
    expect(useChatStore.getState().activeConversationId).toBe("open-one");
    expect(options.blockedTools).toEqual(["request_workspace"]);
    expect(options.allowedTools).toEqual(["read_file"]);
    expect(store().triggers[id]!.runs[0]).toMatchObject({ status: "running", conversationId, eventSummary: '"raw $& text"' });
  });

  it.each<[string, AgentRunResult | Error, object, object[], boolean]>([
    ["completed", { reason: "completed" }, { status: "completed" }, [{ type: "success", title: 'Trigger "告警" completed' }], false],
    ["cancelled", { reason: "aborted" }, { status: "error", error: "Trigger was cancelled" }, [], false],
    ["failed", { reason: "error", error: "model down" }, { status: "error", error: "model down" }, [], false],
    ["thrown", new Error("boom"), { status: "error", error: "boom" }, [{ type: "error", title: 'Trigger "告警" failed', message: "boom" }], true],
  ])("%s: records the run, and only a completed or thrown run says so", async (_name, ending, expectedRun, expectedToasts, errorNotice) => {
    const id = addTrigger();
    void engine.handleEvent(id, { data: {} });
    await flush();
    if (ending instanceof Error) held.shift()!.finish(Promise.reject(ending) as unknown as AgentRunResult);
    else await finishNext(ending);
    await flush();
    expect(store().triggers[id]!.runs[0]).toMatchObject(expectedRun);
    expect(toasts()).toEqual(expectedToasts);
    expect(vi.mocked(notifyTriggerCompleted).mock.calls.length).toBe(ending instanceof Error || ending.reason !== "completed" ? 0 : 1);
    expect(vi.mocked(notifyTriggerError).mock.calls.length).toBe(errorNotice ? 1 : 0);
    expect(engine.isTriggerRunning(id)).toBe(false);
  });
});

describe("pushing the result", () => {
  it("sends the filled template to the webhook and records it sent", async () => {
    const id = addTrigger({
      output: {
        enabled: true,
        target: "webhook",
        platform: "custom",
        webhookUrl: `${h.server.url}/hook`,
        extractMode: "custom_template",
        customTemplate: "$TRIGGER_NAME | $EVENT_SUMMARY | $AI_RESPONSE | $EVENT_DATA",
      },
    });
    const done = engine.handleEvent(id, { data: { content: "CPU 99%", host: "web-1" } });
    await flush();
    await finishNext({ reason: "completed" }, "已重启");
    await done;
    const body = JSON.parse(h.to("/hook")[0]!.body);
    expect(body.content).toBe('告警 | CPU 99% | 已重启 | {"content":"CPU 99%","host":"web-1"}');
    expect(store().triggers[id]!.runs[0]).toMatchObject({ status: "completed", outputStatus: "sent", outputSentAt: expect.any(Number) });
    expect(toasts()).toEqual([
      { type: "success", title: '"告警" result pushed' },
      { type: "success", title: 'Trigger "告警" completed' },
    ]);
  });

  it("records a failed push, says so and raises the error notice, and keeps the run completed", async () => {
    const id = addTrigger({ output: { enabled: true, target: "im_channel", outputChannelId: "gone", extractMode: "last_message" } });
    const done = engine.handleEvent(id, { data: {} });
    await flush();
    await finishNext();
    await done;
    expect(store().triggers[id]!.runs[0]).toMatchObject({ status: "completed", outputStatus: "failed", outputError: "IM channel not found: gone" });
    expect(toasts()).toContainEqual({ type: "error", title: '"告警" push failed', message: "IM channel not found: gone" });
    expect(vi.mocked(notifyTriggerError)).toHaveBeenCalledWith("告警");
    expect(logs()).toContain("Output push failed for 告警: IM channel not found: gone");
  });
});
