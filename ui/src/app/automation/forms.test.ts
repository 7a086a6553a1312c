// What the editors make of their fields, and the small texts of the pages.
import { describe, expect, it } from "vitest";
import type { Trigger, TriggerRun } from "../../automation";
import { enUS } from "../../settings/i18n/en-US";
import { emptyTaskForm, formFromTask, taskFromForm } from "./taskForm";
import { canSaveTrigger, curlExample, emptyTriggerForm, formFromTrigger, nameTaken, parseHeaders, parseKeywords, relativeTime, ruleSummary, runFigures, testEvent, triggerFromForm } from "./triggerForm";

const projectPath = (id: string) => ({ p1: "/home/tester/site" })[id];

describe("the task editor", () => {
  it.each<[string, Partial<ReturnType<typeof emptyTaskForm>>, object]>([
    ["weekly keeps its day", { frequency: "weekly", dayOfWeek: 3, hour: 8, minute: 30 }, { frequency: "weekly", time: { hour: 8, minute: 30 }, dayOfWeek: 3 }],
    ["daily drops the day", { frequency: "daily", dayOfWeek: 3 }, { frequency: "daily", time: { hour: 9, minute: 0 } }],
    ["hourly keeps the chosen hour", { frequency: "hourly", hour: 7, minute: 15 }, { frequency: "hourly", time: { hour: 7, minute: 15 } }],
    ["manual drops the time", { frequency: "manual", hour: 7 }, { frequency: "manual" }],
  ])("%s", (_name, fields, schedule) => {
    expect(taskFromForm({ ...emptyTaskForm(), name: "n", prompt: "p", ...fields }, projectPath).schedule).toEqual(schedule);
  });

  it("trims texts, leaves empty ones absent, takes a chosen project's folder, and sends ids only with a channel", () => {
    const form = { ...emptyTaskForm(), name: " 晨报 ", prompt: " 总结 ", description: "  ", projectId: "p1", workspacePath: "/typed", outputChatIds: "a,b" };
    expect(taskFromForm(form, projectPath)).toMatchObject({
      name: "晨报",
      prompt: "总结",
      description: undefined,
      projectId: "p1",
      workspacePath: "/home/tester/site",
      outputChannelId: undefined,
      outputChatIds: undefined,
    });
    expect(taskFromForm({ ...form, projectId: "", outputChannelId: "ch", outputUserIds: " u1 " }, projectPath)).toMatchObject({
      workspacePath: "/typed",
      outputChannelId: "ch",
      outputChatIds: "a,b",
      outputUserIds: "u1",
    });
  });

  it("reads a weekly task stored without a day as Monday", () => {
    const form = formFromTask({ id: "t", name: "n", prompt: "p", schedule: { frequency: "weekly", time: { hour: 8, minute: 0 } }, status: "active", createdAt: 0, updatedAt: 0, runs: [], totalRuns: 0 });
    expect(form.dayOfWeek).toBe(1);
  });
});

const base: Trigger = {
  id: "t1",
  name: "告警",
  status: "active",
  source: { type: "http" },
  filter: { type: "always" },
  action: { prompt: "p" },
  debounce: { enabled: true, windowSeconds: 300 },
  createdAt: 0,
  updatedAt: 0,
  runs: [],
  totalRuns: 0,
};

describe("the trigger editor", () => {
  it("splits keywords at both kinds of comma and reads header lines", () => {
    expect(parseKeywords(" error，alert,, P0 ,，")).toEqual(["error", "alert", "P0"]);
    expect(parseHeaders("Authorization: Bearer a:b\n:no name\nbroken line\nX-Team : ops")).toEqual({ Authorization: "Bearer a:b", "X-Team": "ops" });
  });

  it.each<[string, string, number]>([
    ["an interval below the minimum", "5", 10],
    ["an empty interval", "", 60],
    ["a zero interval", "0", 60],
    ["a fitting interval", "90", 90],
  ])("stores %s as its cron source", (_name, cronInterval, seconds) => {
    const trigger = triggerFromForm({ ...emptyTriggerForm(), name: "n", prompt: "p", sourceType: "cron", cronInterval }, projectPath);
    expect(trigger.source).toEqual({ type: "cron", intervalSeconds: seconds });
  });

  it("builds the whole trigger, with the output's parts for its target only", () => {
    const form = {
      ...emptyTriggerForm({ name: "告警", sourceType: "http", filterType: "keyword", prompt: " 处理 ", keywords: "error, P0" }),
      field: " data.content ",
      debounceSeconds: "",
      quietEnabled: true,
      outputEnabled: true,
      outputPlatform: "custom",
      webhookUrl: " https://hooks.example/x ",
      customHeaders: "Authorization: Bearer k",
      outputChatIds: "ignored",
      extractMode: "custom_template" as const,
      customTemplate: "$AI_RESPONSE",
      projectId: "p1",
    };
    expect(triggerFromForm(form, projectPath)).toEqual({
      name: "告警",
      source: { type: "http" },
      filter: { type: "keyword", keywords: ["error", "P0"], field: "data.content" },
      action: { prompt: "处理", workspacePath: "/home/tester/site" },
      debounce: { enabled: true, windowSeconds: 0 },
      quietHours: { enabled: true, start: "22:00", end: "08:00" },
      projectId: "p1",
      output: {
        enabled: true,
        target: "webhook",
        platform: "custom",
        webhookUrl: "https://hooks.example/x",
        customHeaders: { Authorization: "Bearer k" },
        extractMode: "custom_template",
        customTemplate: "$AI_RESPONSE",
      },
    });
  });

  it("reads a trigger back into the same fields", () => {
    const trigger: Trigger = {
      ...base,
      source: { type: "im", channelId: "ch", listenScope: "direct_only", chatId: "oc_1" },
      filter: { type: "keyword", keywords: ["a", "b"] },
      output: { enabled: true, target: "webhook", platform: "custom", webhookUrl: "https://x", customHeaders: { A: "1", B: "2" }, extractMode: "full" },
    };
    const form = formFromTrigger(trigger);
    expect(form).toMatchObject({ sourceType: "im", imChannelId: "ch", listenScope: "direct_only", imChatId: "oc_1", keywords: "a, b", customHeaders: "A: 1\nB: 2" });
    expect(triggerFromForm(form, projectPath)).toMatchObject({ source: trigger.source, filter: trigger.filter, output: trigger.output });
  });

  it("saves only a unique, complete trigger; its own name is no clash", () => {
    const triggers = { t1: base };
    const form = { ...emptyTriggerForm(), name: " 告警 ", prompt: "p" };
    expect(nameTaken(form.name, triggers, null)).toBe(true);
    expect(canSaveTrigger(form, triggers, null)).toBe(false);
    expect(canSaveTrigger(form, triggers, "t1")).toBe(true);
    expect(canSaveTrigger({ ...form, name: "x", sourceType: "file" }, triggers, null)).toBe(false);
    expect(canSaveTrigger({ ...form, name: "x", sourceType: "im" }, triggers, null)).toBe(false);
    expect(canSaveTrigger({ ...form, name: "x", prompt: "  " }, triggers, null)).toBe(false);
  });
});

describe("the triggers page's texts", () => {
  const now = 10 * 86_400_000;
  it.each([
    [now - 59_000, "just now"],
    [now - 60_000, "1m ago"],
    [now - 3_599_000, "59m ago"],
    [now - 3_600_000, "1h ago"],
    [now - 86_399_000, "23h ago"],
    [now - 2 * 86_400_000, "2d ago"],
  ])("relative time of %i", (then, text) => {
    expect(relativeTime(then, now, enUS)).toBe(text);
  });

  it("summarises rules and run figures", () => {
    expect(ruleSummary({ type: "keyword", keywords: ["a", "b"] }, enUS)).toBe("Keyword Match: a, b");
    expect(ruleSummary({ type: "regex", pattern: "x+" }, enUS)).toBe("Regex Match: x+");
    const run = (status: TriggerRun["status"]): TriggerRun => ({ id: status, triggerId: "t", conversationId: "", startedAt: 0, status, eventSummary: "" });
    expect(runFigures([run("completed"), run("completed"), run("error"), run("filtered"), run("debounced"), run("running")])).toEqual({
      successRate: "67%",
      completed: 2,
      errors: 1,
      notMatched: 1,
      debounced: 1,
    });
    expect(runFigures([run("filtered")]).successRate).toBe("-");
  });

  it("gives the curl line and the test events by source", () => {
    expect(curlExample("http://localhost:18080/trigger/t1")).toBe(
      `curl -X POST http://localhost:18080/trigger/t1 \\\n  -H "Content-Type: application/json" \\\n  -d '{"data": {"content": "test message"}}'`,
    );
    expect(testEvent({ ...base, source: { type: "file", path: "/logs", events: ["create"] } }, 5)).toEqual({
      data: { event: "create", paths: ["/logs/test-file.txt"], watchPath: "/logs", _test: true, timestamp: 5 },
    });
    expect(testEvent({ ...base, source: { type: "cron", intervalSeconds: 60 } }, 5)).toEqual({ data: { event: "cron", run: 1, _test: true, timestamp: 5 } });
    expect(testEvent(base, 5)).toEqual({ data: { content: "test message", _test: true, timestamp: 5 } });
  });
});
