// The start-up services put every built-in tool in its offered place,
// including those the subsystems above the agent bring.
import { afterEach, expect, it } from "vitest";
import { BUILTIN_TOOL_ORDER } from "../agent/tools/types";
import { toolRegistry } from "../agent/tools/registry";
import { defaultServices } from "./services";

// Not landed yet: skill management and the computer tool.
const NOT_YET = ["computer", "skill_manage"];

afterEach(() => {
  for (const tool of toolRegistry.getAll()) toolRegistry.remove(tool.name);
});

it("registers every built-in tool in the offered order, the automation tools among them", () => {
  defaultServices().registerBuiltinTools();
  expect(toolRegistry.getAll().map((t) => t.name)).toEqual(BUILTIN_TOOL_ORDER.filter((name) => !NOT_YET.includes(name)));
  for (const name of ["manage_scheduled_task", "manage_trigger", "manage_file_watch"]) {
    expect(toolRegistry.get(name)?.isConcurrencySafe, name).toBe(false);
    expect(toolRegistry.get(name)?.inputSchema.required).toEqual(["action"]);
  }
});
