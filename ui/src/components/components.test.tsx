import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../conversations/chatStore";
import { getMessages, setLocaleSetting, useSettingsStore } from "../settings";
import { Button } from "./Button";
import { ConfirmDialog } from "./ConfirmDialog";
import { ScheduledRunList } from "./ScheduledRunItem";
import { ScheduledTaskListItem } from "./ScheduledTaskListItem";
import { formatAge, formatFrequency, formatRunTime, type TaskSchedule } from "./scheduleFormat";
import { selectButtonText, type SelectOptions } from "./SelectMenu";
import { toggleValue } from "./MultiSelect";
import { TooltipProvider } from "./Tooltip";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const render = (node: React.ReactNode) => act(async () => root.render(<TooltipProvider>{node}</TooltipProvider>));

beforeEach(() => {
  setLocaleSetting("en-US");
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setLocaleSetting("system");
});

describe("schedule texts", () => {
  const en = () => getMessages();

  it.each<[TaskSchedule, string]>([
    [{ frequency: "hourly", time: { hour: 0, minute: 5 } }, "Hourly :05"],
    [{ frequency: "daily", time: { hour: 9, minute: 30 } }, "Daily 09:30"],
    [{ frequency: "weekly", time: { hour: 18, minute: 0 }, dayOfWeek: 0 }, "Weekly Sunday 18:00"],
    [{ frequency: "weekly", time: { hour: 7, minute: 5 } }, "Weekly Monday 07:05"],
    [{ frequency: "weekdays", time: { hour: 8, minute: 0 } }, "Weekdays 08:00"],
    [{ frequency: "manual" }, "Manual"],
    [{ frequency: "daily" }, "Daily"],
  ])("%j → %s", (schedule, text) => {
    expect(formatFrequency(schedule, en())).toBe(text);
  });

  it.each([
    [30_000, "<1m"],
    [60_000, "1m"],
    [59 * 60_000, "59m"],
    [3 * 3_600_000 + 59 * 60_000, "3h"],
    [2 * 86_400_000 + 1, "2d"],
    [-5_000, "<1m"],
  ])("%i ms ago is %s", (elapsed, text) => {
    expect(formatAge(1_000_000_000_000 - elapsed, 1_000_000_000_000)).toBe(text);
  });

  it("writes run times with every part zero-padded", () => {
    expect(formatRunTime(new Date(2024, 0, 5, 3, 4, 9).getTime())).toBe("2024/01/05 03:04:09");
  });
});

describe("select texts", () => {
  const flat = [
    { value: "a", label: "Alpha" },
    { value: "b", label: "Beta" },
  ];
  const grouped = [{ label: "G", options: [{ value: "g1", label: "Gamma" }] }];

  it.each<[string, SelectOptions, string | undefined, string]>([
    ["b", flat, "Pick one", "Beta"],
    ["g1", grouped, "Pick one", "Gamma"],
    ["zzz", flat, "Pick one", "Pick one"],
    ["zzz", flat, undefined, "..."],
    ["", [], "", "..."],
  ])("value %j shows %j", (value, options, placeholder, text) => {
    expect(selectButtonText(value, options, placeholder)).toBe(text);
  });

  it("toggles a value of a multi-select", () => {
    expect(toggleValue(["a", "b"], "a")).toEqual(["b"]);
    expect(toggleValue(["b"], "c")).toEqual(["b", "c"]);
  });
});

describe("Button", () => {
  it("names its slot, variant and size, and can lend its looks to a link", async () => {
    await render(
      <>
        <Button variant="destructive" size="icon-sm" aria-label="x" />
        <Button asChild variant="link">
          <a href="https://example.com">docs</a>
        </Button>
      </>,
    );
    const [button, link] = [container.querySelector("button")!, container.querySelector("a")!];
    expect(button.dataset).toMatchObject({ slot: "button", variant: "destructive", size: "icon-sm" });
    expect(button.type).toBe("button");
    expect(link.dataset).toMatchObject({ slot: "button", variant: "link", size: "default" });
    expect(link.getAttribute("type")).toBeNull();
  });
});

describe("ConfirmDialog", () => {
  it("cancels on Escape and confirms with its button", async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    await render(<ConfirmDialog open title="Delete?" message="Gone for good" confirmText="Delete" cancelText="Cancel" variant="danger" onConfirm={onConfirm} onCancel={onCancel} />);
    const dialog = document.querySelector('[data-testid="confirm-dialog"]')!;
    expect(dialog.textContent).toContain("Gone for good");
    const confirm = document.querySelector<HTMLButtonElement>('[data-testid="confirm-dialog-confirm"]')!;
    expect(confirm.dataset.variant).toBe("destructive");
    await act(async () => confirm.click());
    expect(onConfirm).toHaveBeenCalledOnce();
    await act(async () => dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe("scheduled task rows", () => {
  it("selects on a click, and pauses with the switch without selecting", async () => {
    const onSelect = vi.fn();
    const onToggle = vi.fn();
    const task = { id: "t1", name: "Morning news", status: "active", lastRunAt: 1_000_000 - 2 * 3_600_000, schedule: { frequency: "daily" as const, time: { hour: 9, minute: 0 } } };
    await render(<ScheduledTaskListItem task={task} onSelect={onSelect} onToggleStatus={onToggle} now={1_000_000} />);
    const row = container.querySelector<HTMLElement>('[data-testid="scheduled-task-item"]')!;
    expect(row.textContent).toContain("Daily 09:00 · Last Run: 2h ago");
    await act(async () => container.querySelector<HTMLButtonElement>('button[role="switch"]')!.click());
    expect(onToggle).toHaveBeenCalledWith("t1");
    expect(onSelect).not.toHaveBeenCalled();
    await act(async () => row.click());
    expect(onSelect).toHaveBeenCalledWith("t1");
  });

  it("lists runs with their state, the first 30 characters of an error, and a way to a conversation that exists", async () => {
    useChatStore.setState({
      conversationIndex: { conv: { id: "conv", title: "t", createdAt: 1, updatedAt: 1, messageCount: 1, workspacePath: null } },
    });
    const longError = "x".repeat(100);
    await render(
      <ScheduledRunList
        runs={[
          { id: "r1", status: "running", startedAt: 1 },
          { id: "r2", status: "error", error: longError, startedAt: 1, completedAt: 2, conversationId: "gone" },
          { id: "r3", status: "completed", startedAt: 1, completedAt: 2, conversationId: "conv" },
        ]}
      />,
    );
    const rows = [...container.querySelectorAll('[data-testid="scheduled-run-item"]')];
    expect(rows[0].textContent).toContain("Running");
    expect(rows[1].textContent).toContain("x".repeat(30));
    expect(rows[1].textContent).not.toContain("x".repeat(31));
    expect(rows.map((row) => row.querySelector("button") !== null)).toEqual([false, false, true]);

    await act(async () => rows[2].querySelector("button")!.click());
    await vi.waitFor(() => expect(useChatStore.getState().activeConversationId).toBe("conv"));
    expect(useSettingsStore.getState().viewMode).toBe("chat");
  });

  it("says when there are no runs", async () => {
    await render(<ScheduledRunList runs={[]} />);
    expect(container.textContent).toBe("No run history");
  });
});
