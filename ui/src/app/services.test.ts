// The start-up services put every built-in tool in its offered place,
// including those the subsystems above the agent bring, and start the
// automation engines only once the keys are read.
import { afterEach, expect, it, vi } from "vitest";
import { BUILTIN_TOOL_ORDER } from "../agent/tools/types";
import { toolRegistry } from "../agent/tools/registry";
import { bootstrapSecrets } from "../settings";
import { schedulerEngine, triggerEngine } from "../automation";
import { defaultServices } from "./services";

vi.mock("../settings", async (original) => ({ ...(await original<typeof import("../settings")>()), bootstrapSecrets: vi.fn() }));

afterEach(() => {
  for (const tool of toolRegistry.getAll()) toolRegistry.remove(tool.name);
});

it("registers every built-in tool in the offered order, the automation, MCP and computer tools among them", () => {
  defaultServices().registerBuiltinTools();
  expect(toolRegistry.getAll().map((t) => t.name)).toEqual([...BUILTIN_TOOL_ORDER]);
  for (const name of ["manage_scheduled_task", "manage_trigger", "manage_file_watch"]) {
    expect(toolRegistry.get(name)?.isConcurrencySafe, name).toBe(false);
    expect(toolRegistry.get(name)?.inputSchema.required).toEqual(["action"]);
  }
});

it("starts the scheduler and the trigger engine once the keys are read, also when reading failed", async () => {
  let fail!: (reason: unknown) => void;
  vi.mocked(bootstrapSecrets).mockReturnValue(new Promise((_, reject) => (fail = reject)));
  const scheduler = vi.spyOn(schedulerEngine, "start").mockImplementation(() => undefined);
  const triggers = vi.spyOn(triggerEngine, "start").mockResolvedValue(undefined);
  const services = defaultServices();
  void services.bootstrapSecrets();
  const started = Promise.all([services.startScheduler(), services.startTriggerEngine()]);
  await Promise.resolve();
  expect(scheduler).not.toHaveBeenCalled();
  expect(triggers).not.toHaveBeenCalled();
  fail(new Error("locked"));
  await started;
  expect(scheduler).toHaveBeenCalledTimes(1);
  expect(triggers).toHaveBeenCalledTimes(1);
});
