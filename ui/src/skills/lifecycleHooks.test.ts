import { afterEach, describe, expect, it, vi } from "vitest";
import {
  registerLifecycleHook,
  resetLifecycleHooks,
  runLifecycleHooks,
  type PreToolCallEvent,
  type TurnStartEvent,
} from "./lifecycleHooks";

afterEach(() => resetLifecycleHooks());

const turn = (): TurnStartEvent => ({ type: "turnStart", timestamp: 1, conversationId: "c1", turnNumber: 1, maxTurns: 5 });
const preCall = (): PreToolCallEvent => ({
  type: "preToolCall",
  timestamp: 1,
  conversationId: "c1",
  toolName: "read_file",
  toolInput: { path: "/a" },
});

describe("lifecycle hooks", () => {
  it("runs handlers by ascending priority, equal priorities in registration order", async () => {
    const order: string[] = [];
    registerLifecycleHook("turnStart", () => void order.push("late"), 100);
    registerLifecycleHook("turnStart", () => void order.push("early"), 50);
    registerLifecycleHook("turnStart", () => void order.push("late-2"));
    registerLifecycleHook("agentStart", () => void order.push("other type"));
    await runLifecycleHooks(turn());
    expect(order).toEqual(["early", "late", "late-2"]);
  });

  it("awaits each handler before the next and hands back the event they changed", async () => {
    registerLifecycleHook("preToolCall", async (event) => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      event.modifiedInput = { path: "/b" };
    });
    registerLifecycleHook("preToolCall", (event) => {
      if (event.modifiedInput?.path === "/b") event.blocked = true;
    });
    const event = preCall();
    const result = await runLifecycleHooks(event);
    expect(result).toBe(event);
    expect(result).toMatchObject({ modifiedInput: { path: "/b" }, blocked: true });
  });

  it("answers the event itself, not a promise, when no handler is registered for its type", () => {
    registerLifecycleHook("agentEnd", () => {});
    const event = turn();
    expect(runLifecycleHooks(event)).toBe(event);
  });

  it("logs a failing handler and still runs the others", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const ran: string[] = [];
    registerLifecycleHook("turnStart", () => {
      throw new Error("boom");
    }, 10);
    registerLifecycleHook("turnStart", () => Promise.reject(new Error("async boom")), 20);
    registerLifecycleHook("turnStart", () => void ran.push("last"), 30);
    await runLifecycleHooks(turn());
    expect(ran).toEqual(["last"]);
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls[0][0]).toMatch(/^\[lifecycleHook\] Error in turnStart hook "hook-[0-9a-z]+-[0-9a-z]{4}":$/);
    expect(warn.mock.calls[0][1]).toEqual(new Error("boom"));
  });

  it("unregisters once; a second call and a removal during a run change nothing", async () => {
    const ran: string[] = [];
    const removeB = registerLifecycleHook("turnStart", () => void ran.push("b"), 20);
    registerLifecycleHook("turnStart", () => {
      ran.push("a");
      removeB();
    }, 10);
    const removeC = registerLifecycleHook("turnStart", () => void ran.push("c"), 30);
    await runLifecycleHooks(turn());
    removeC();
    removeC();
    await runLifecycleHooks(turn());
    expect(ran).toEqual(["a", "b", "c", "a"]);
  });
});
