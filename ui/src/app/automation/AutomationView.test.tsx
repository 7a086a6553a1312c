// The automation view as a person uses it: the two tabs, creating, showing,
// running, pausing and deleting a scheduled task; triggers from a template,
// their page with the endpoint, a test run and the run history; and the bar
// that leads from a run's conversation back to its task.
import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAutomationStores } from "../../automation/testing";
import { schedulerEngine, triggerEngine, useScheduleStore, useTriggerStore, type NewTrigger } from "../../automation";
import { useChatStore } from "../../conversations/chatStore";
import type { Conversation } from "../../conversations/records";
import { useSettingsStore } from "../../settings";
import type { FakeSecretStore } from "../../settings/testing";
import { TooltipProvider } from "../../components/Tooltip";
import { AutomationOriginBar } from "../chat/ChatBars";
import { allByTestId as all, byTestId as $, click, flush, setUpSettingsTest, tearDownSettingsTest, toasts } from "../settings-view/testing";
import { AutomationView } from "./AutomationView";

let secrets: FakeSecretStore;

function type(field: HTMLElement, value: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}
const typeInto = (testId: string, value: string) => act(async () => type($(testId)!, value));
const button = (label: string, scope: ParentNode = document) => [...scope.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const choice = (group: string, value: string) => $(group)!.querySelector<HTMLButtonElement>(`[data-value="${value}"]`)!;
const disabled = (testId: string) => ($(testId) as HTMLButtonElement).disabled;

async function render() {
  await act(async () => void mount(<TooltipProvider><AutomationView /></TooltipProvider>));
  await flush();
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  secrets.fake.handle("get_trigger_server_port", null);
  resetAutomationStores();
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null });
  useSettingsStore.setState({ viewMode: "automation", activeAutomationTab: "schedule" });
});
afterEach(() => tearDownSettingsTest(secrets));

describe("scheduled tasks", () => {
  it("creates a weekly task from the editor and shows it in the list", async () => {
    await render();
    expect($("tasks-empty")!.textContent).toContain("No scheduled tasks");
    expect($("automation-page-schedule")!.textContent).toContain("Scheduled tasks only run while the app is open and your computer is awake");
    await click($("task-create")!);
    expect($("task-editor")!.textContent).toContain("New Task");
    expect(choice("task-frequency", "daily").getAttribute("aria-pressed")).toBe("true");
    expect(disabled("task-editor-save")).toBe(true);
    await typeInto("task-name", " 周报 ");
    expect(disabled("task-editor-save")).toBe(true);
    await typeInto("task-prompt", "写本周周报");
    await click(choice("task-frequency", "weekly"));
    expect(choice("task-day", "1").getAttribute("aria-pressed")).toBe("true");
    await click(choice("task-day", "5"));
    await click($("task-editor-save")!);
    await flush();

    const [task] = Object.values(useScheduleStore.getState().tasks);
    expect(task).toMatchObject({ name: "周报", prompt: "写本周周报", schedule: { frequency: "weekly", time: { hour: 9, minute: 0 }, dayOfWeek: 5 }, status: "active" });
    expect($("task-editor")).toBeNull();
    expect(all("scheduled-task-item").map((row) => row.textContent)).toEqual(["周报Weekly Friday 09:00"]);
  });

  it("shows a task's page: Run Now waits for the run, Pause and Resume, Delete after asking", async () => {
    const id = useScheduleStore.getState().createTask({ name: "晨报", prompt: "总结收件箱", description: "每天早上", schedule: { frequency: "daily", time: { hour: 8, minute: 5 } } });
    let finish!: () => void;
    const runNow = vi.spyOn(schedulerEngine, "runNow").mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    await render();
    await click($("scheduled-task-item")!);
    expect($("automation-detail-title")!.textContent).toBe("晨报");
    expect($("task-status")!.textContent).toContain("Active");
    expect($("task-schedule")!.textContent).toContain("Daily 08:05");
    expect($("task-detail")!.textContent).toContain("0 total runs");
    expect($("task-detail")!.textContent).toContain("每天早上");

    await click($("task-run-now")!);
    expect(runNow).toHaveBeenCalledWith(id);
    expect($("task-run-now")!.textContent).toBe("Running...");
    expect(disabled("task-run-now")).toBe(true);
    await act(async () => finish());
    await flush();
    expect($("task-run-now")!.textContent).toBe("Run Now");

    await click($("task-toggle")!);
    expect(useScheduleStore.getState().tasks[id]!.status).toBe("paused");
    expect($("task-toggle")!.textContent).toBe("Resume");
    await click($("task-toggle")!);
    expect(useScheduleStore.getState().tasks[id]!.status).toBe("active");

    await click($("task-delete")!);
    expect($("confirm-dialog")!.textContent).toContain("Are you sure you want to delete this scheduled task?");
    await click(button("Cancel", $("confirm-dialog")!));
    expect(useScheduleStore.getState().tasks[id]).toBeDefined();
    await click($("task-delete")!);
    await click($("confirm-dialog-confirm")!);
    await flush();
    expect(useScheduleStore.getState().tasks).toEqual({});
    expect($("tasks-empty")).not.toBeNull();
  });

  it("edits a task: switching to manual drops its time", async () => {
    const id = useScheduleStore.getState().createTask({ name: "晨报", prompt: "p", schedule: { frequency: "weekly", time: { hour: 7, minute: 0 }, dayOfWeek: 2 } });
    useScheduleStore.getState().setSelectedTaskId(id);
    await render();
    await click($("task-edit")!);
    expect($("task-editor")!.textContent).toContain("Edit Task");
    expect(($("task-name") as HTMLInputElement).value).toBe("晨报");
    expect(choice("task-day", "2").getAttribute("aria-pressed")).toBe("true");
    await click(choice("task-frequency", "manual"));
    await click($("task-editor-save")!);
    expect(useScheduleStore.getState().tasks[id]!.schedule).toEqual({ frequency: "manual" });
    expect(useScheduleStore.getState().tasks[id]!.nextRunAt).toBeUndefined();
  });
});

describe("triggers", () => {
  const addTrigger = (fields: Partial<NewTrigger> = {}) =>
    useTriggerStore.getState().createTrigger({
      name: "告警",
      source: { type: "http" },
      filter: { type: "keyword", keywords: ["error"] },
      action: { prompt: "处理 $EVENT_DATA" },
      debounce: { enabled: true, windowSeconds: 300 },
      ...fields,
    });

  it("starts a trigger from a template, refuses a taken name, and opens the new trigger's page", async () => {
    await render();
    await click($("automation-tab-trigger")!);
    expect(useSettingsStore.getState().activeAutomationTab).toBe("trigger");
    expect($("triggers-empty")!.textContent).toContain("No triggers");
    await click($("trigger-template-alert")!);
    expect(($("trigger-name") as HTMLInputElement).value).toBe("Alert Handler");
    expect(($("trigger-keywords") as HTMLInputElement).value).toBe("error, alert, warning, P0, P1, critical");
    expect(choice("trigger-source", "http").getAttribute("aria-pressed")).toBe("true");
    expect(($("trigger-prompt") as HTMLTextAreaElement).value).toContain("$EVENT_DATA");
    await click($("trigger-editor-save")!);
    await flush();

    const [id] = Object.keys(useTriggerStore.getState().triggers);
    expect(useTriggerStore.getState().triggers[id!]).toMatchObject({ filter: { type: "keyword", keywords: ["error", "alert", "warning", "P0", "P1", "critical"] } });
    expect($("trigger-endpoint")!.textContent).toBe(`POST http://localhost:18080/trigger/${id}`);
    expect($("trigger-curl")!.textContent).toContain(`curl -X POST http://localhost:18080/trigger/${id} \\`);

    await click($("automation-back")!);
    await click($("trigger-new")!);
    await typeInto("trigger-name", "Alert Handler ");
    await typeInto("trigger-prompt", "p");
    expect($("trigger-name-taken")!.textContent).toBe("A trigger with this name already exists");
    expect(disabled("trigger-editor-save")).toBe(true);
  });

  it("tests an active trigger with a test event, and not a paused one", async () => {
    const id = addTrigger({ source: { type: "cron", intervalSeconds: 60 } });
    const handle = vi.spyOn(triggerEngine, "handleEvent").mockResolvedValue(undefined);
    useTriggerStore.getState().setSelectedTriggerId(id);
    useSettingsStore.setState({ activeAutomationTab: "trigger" });
    await render();
    expect($("trigger-detail")!.textContent).toContain("Every 60 seconds");
    expect($("trigger-endpoint")).toBeNull();
    await click($("trigger-test")!);
    expect(handle).toHaveBeenCalledWith(id, { data: { event: "cron", run: 1, _test: true, timestamp: expect.any(Number) } }, { skipChecks: true });
    expect(toasts()).toContainEqual({ type: "success", title: "Test event sent", message: undefined });
    await click($("trigger-toggle")!);
    expect(disabled("trigger-test")).toBe(true);
  });

  it("lists the runs with their figures, a way to each conversation that still exists, and a mark where it is gone", async () => {
    const id = addTrigger();
    const store = useTriggerStore.getState();
    const kept = useChatStore.getState().createConversation(null, { skipActivate: true });
    const done = store.startRun(id, kept, "{}");
    store.completeRun(id, done);
    store.updateRunOutput(id, done, "failed", "HTTP 500");
    const gone = store.startRun(id, "deleted-conversation", "{}");
    store.errorRun(id, gone, "model unavailable: 503 Service Unavailable");
    store.addSkippedRun(id, "filtered", "{}");
    store.setSelectedTriggerId(id);
    useSettingsStore.setState({ activeAutomationTab: "trigger" });
    await render();

    expect([$("trigger-figure-rate"), $("trigger-figure-completed"), $("trigger-figure-errors"), $("trigger-figure-skipped")].map((e) => e!.textContent)).toEqual([
      "50%",
      "1",
      "1",
      "1",
    ]);
    const rows = all("trigger-run");
    expect(rows.map((r) => r.dataset.status)).toEqual(["filtered", "error", "completed"]);
    expect(rows[0]!.textContent).toContain("Not Matched");
    expect($("trigger-run-deleted", rows[0])).toBeNull();
    expect(rows[1]!.textContent).toContain("model unavailable: 503 Service");
    expect($("trigger-run-deleted", rows[1])).not.toBeNull();
    expect($("trigger-run-push-failed", rows[2])!.title).toBe("HTTP 500");
    await click($("trigger-run-open", rows[2])!);
    expect(useChatStore.getState().activeConversationId).toBe(kept);
    expect(useSettingsStore.getState().viewMode).toBe("chat");
  });
});

describe("the bar above a run's conversation", () => {
  it("names the task it came from and opens its page", async () => {
    const id = useScheduleStore.getState().createTask({ name: "晨报", prompt: "p", schedule: { frequency: "manual" } });
    const conversation = { id: "c1", scheduledTaskId: id } as Conversation;
    useSettingsStore.setState({ viewMode: "chat" });
    await act(async () => void mount(<AutomationOriginBar conversation={conversation} />));
    expect($("automation-bar")!.textContent).toContain("晨报");
    await click($("automation-bar")!);
    expect(useScheduleStore.getState().selectedTaskId).toBe(id);
    expect(useSettingsStore.getState()).toMatchObject({ viewMode: "automation", activeAutomationTab: "schedule" });
    await act(async () => useScheduleStore.getState().deleteTask(id));
    expect($("automation-bar")).toBeNull();
  });
});
