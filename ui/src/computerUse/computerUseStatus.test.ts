import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../conversations/chatStore";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import {
  ABORT_EVENT,
  ABORT_SHORTCUT,
  checkCUSessionLimits,
  getCUStatusSnapshot,
  incrementComputerUseStep,
  pauseComputerUseStatus,
  resetComputerUseStatus,
  setComputerUseActive,
  setCurrentAction,
  setSessionWindowHidden,
  STATUS_EVENT,
  subscribeCUStatus,
} from "./computerUseStatus";

let fake: FakePlatform;
let cancelled: string[];

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  fake = createFakePlatform().handle("window_show", null).handle("hide_screen_border", null).install();
  cancelled = [];
  vi.spyOn(useChatStore.getState(), "cancelStreaming").mockImplementation((id) => {
    cancelled.push(id);
    // as the chat store does: cancelling a run ends its session
    setComputerUseActive(false);
  });
});

afterEach(() => {
  resetComputerUseStatus();
  fake.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the session", () => {
  it("counts steps only while active and tells the overlay each one with its label", async () => {
    incrementComputerUseStep("click");
    setComputerUseActive(true, "c1");
    setCurrentAction("点击 (640, 400)");
    incrementComputerUseStep("click");
    incrementComputerUseStep("screenshot");
    pauseComputerUseStatus();
    incrementComputerUseStep("click");
    expect(getCUStatusSnapshot()).toMatchObject({ status: "paused", stepCount: 2, activeConversationId: "c1" });
    await settle();
    expect(fake.emitted).toEqual([
      { event: STATUS_EVENT, payload: { step: 1, action: "点击 (640, 400)" } },
      { event: STATUS_EVENT, payload: { step: 2, action: "screenshot" } },
    ]);

    // A new batch activates again: the counters start over.
    setComputerUseActive(true, "c1");
    expect(getCUStatusSnapshot()).toMatchObject({ status: "active", stepCount: 0 });
  });

  it("gives a new snapshot on each change and calls listeners until they unsubscribe", () => {
    const seen: unknown[] = [];
    const unsubscribe = subscribeCUStatus(() => seen.push(getCUStatusSnapshot()));
    const before = getCUStatusSnapshot();
    setComputerUseActive(true, "c1");
    setSessionWindowHidden(true);
    unsubscribe();
    setComputerUseActive(false);
    expect(seen).toHaveLength(2);
    expect(seen[0]).not.toBe(before);
    expect(before).toMatchObject({ status: "idle", stepCount: 0 });
  });

  it.each([
    { hidden: true, commands: ["window_show", "hide_screen_border"] },
    { hidden: false, commands: [] },
  ])("ending shows the window and hides the border only when the session hid it ($hidden)", ({ hidden, commands }) => {
    setComputerUseActive(true, "c1");
    setSessionWindowHidden(hidden);
    fake.clearCalls();
    setComputerUseActive(false);
    expect(fake.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith("plugin:"))).toEqual(commands);
    expect(getCUStatusSnapshot()).toEqual({
      status: "idle",
      stepCount: 0,
      activeConversationId: null,
      sessionWindowHidden: false,
      sessionStartTime: null,
    });
  });

  it("answers the step limit from the 30th step and the time limit after five minutes", () => {
    vi.useFakeTimers();
    expect(checkCUSessionLimits()).toBeNull();
    setComputerUseActive(true, "c1");
    for (let i = 0; i < 29; i++) incrementComputerUseStep("click");
    expect(checkCUSessionLimits()).toBeNull();
    incrementComputerUseStep("click");
    expect(checkCUSessionLimits()).toBe("Computer Use 操作已达上限（30 步）。请向用户汇报当前进度和结果，询问是否继续。");

    setComputerUseActive(true, "c1");
    vi.advanceTimersByTime(300_000);
    expect(checkCUSessionLimits()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(checkCUSessionLimits()).toBe("Computer Use 操作已超时（5 分钟）。请向用户汇报当前进度和结果。");
    pauseComputerUseStatus();
    expect(checkCUSessionLimits()).toBeNull();
  });
});

describe("the way out", () => {
  it("the stop button's event and Ctrl+. cancel the session's run, once, and are gone when it ends", async () => {
    expect(fake.desktop.pressShortcut(ABORT_SHORTCUT)).toBe(false);
    setComputerUseActive(true, "c1");
    setComputerUseActive(true, "c1");
    await settle();
    expect(fake.listenerCount(ABORT_EVENT)).toBe(1);

    fake.deliver(ABORT_EVENT);
    expect(cancelled).toEqual(["c1"]);
    await settle();
    expect(fake.listenerCount(ABORT_EVENT)).toBe(0);
    expect(fake.desktop.shortcuts.has(ABORT_SHORTCUT)).toBe(false);

    setComputerUseActive(true, "c2");
    await settle();
    // the press and the release: one cancel
    expect(fake.desktop.pressShortcut(ABORT_SHORTCUT)).toBe(true);
    expect(cancelled).toEqual(["c1", "c2"]);
  });

  it("a session ended at once leaves no shortcut behind; one started again at once keeps it", async () => {
    setComputerUseActive(true, "c1");
    setComputerUseActive(false);
    await settle();
    expect(fake.desktop.shortcuts.has(ABORT_SHORTCUT)).toBe(false);
    expect(fake.listenerCount(ABORT_EVENT)).toBe(0);

    setComputerUseActive(true, "c1");
    setComputerUseActive(false);
    setComputerUseActive(true, "c1");
    await settle();
    expect(fake.desktop.shortcuts.has(ABORT_SHORTCUT)).toBe(true);
    expect(fake.listenerCount(ABORT_EVENT)).toBe(1);
  });

  it("a shortcut another program holds leaves the stop button working", async () => {
    fake.fail("plugin:global-shortcut|register", "shortcut already registered: CommandOrControl+.");
    setComputerUseActive(true, "c1");
    await settle();
    fake.deliver(ABORT_EVENT);
    expect(cancelled).toEqual(["c1"]);
  });
});
