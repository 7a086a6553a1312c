import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SkillDefinition } from "../../skills";
import { toolRegistry } from "../tools/registry";
import { connectTools, resetToolLinks } from "../tools/toolLinks";
import { BUILTIN_TOOL_ORDER, type ToolDefinition } from "../tools/types";
import type { InputRoute } from "./inputRouter";
import {
  _resetLoadedTools,
  keywordHints,
  markToolLoaded,
  rankToolsForSearch,
  selectTools,
  splitCoreDeferred,
  type SelectionContext,
} from "./toolSelection";

const tool = (name: string, description = `${name} tool`): ToolDefinition => ({
  name,
  description,
  inputSchema: { type: "object", properties: {} },
  execute: async () => "",
});

const MCP_TOOLS = [tool("files__search"), tool("files__create")];

const GENERAL: InputRoute = { type: "general", name: "tarvolen", cleanInput: "" };

const skillRoute = (fields: Partial<SkillDefinition>): InputRoute => ({
  type: "skill",
  name: "s",
  cleanInput: "",
  skillContent: "do it",
  skill: {
    name: "s",
    description: "",
    userInvocable: true,
    context: "inline",
    content: "do it",
    filePath: "/s/SKILL.md",
    skillDir: "/s",
    source: "user",
    ...fields,
  },
});

const context = (userInput: string, turnCount = 1, extra: Partial<SelectionContext> = {}): SelectionContext => ({
  userInput,
  computerUseEnabled: false,
  activeSkills: [],
  turnCount,
  ...extra,
});

const names = (tools: readonly ToolDefinition[]) => tools.map((t) => t.name);

beforeEach(() => {
  for (const name of BUILTIN_TOOL_ORDER) toolRegistry.register(tool(name));
  connectTools({ listMcpTools: () => MCP_TOOLS, isMcpServerConnected: () => true });
});

afterEach(() => {
  for (const t of toolRegistry.getAll()) toolRegistry.remove(t.name);
  resetToolLinks();
  _resetLoadedTools();
});

describe("selectTools", () => {
  it("offers the core tools and the turn's hints in full, in registration order, and defers the rest", () => {
    const { tools, deferredTools, inputValidators } = selectTools(GENERAL, false, undefined, context("hello"));
    expect(names(tools)).toEqual([
      "get_system_info",
      "read_file",
      "write_file",
      "edit_file",
      "list_directory",
      "run_command",
      "search_files",
      "find_files",
      "use_skill",
      "report_plan",
      "http_fetch",
      "web_search",
      "delegate_to_agent",
      "todo_write",
      "request_workspace",
      "tool_search",
    ]);
    expect(names(deferredTools)).toContain("computer");
    expect(names(deferredTools).slice(-2)).toEqual(["files__search", "files__create"]);
    expect(inputValidators.size).toBe(0);
  });

  it.each<[string, SelectionContext, string[], string[]]>([
    ["a screenshot request, with computer use off", context("帮我截图看看"), ["computer"], []],
    ["computer use switched on", context("hi", 1, { computerUseEnabled: true }), ["computer"], []],
    ["an image request in capitals", context("Generate an IMAGE of a cat"), ["generate_image", "process_image"], []],
    ["a memory request", context("请记住这个：我喜欢简洁"), ["update_memory"], []],
    ["an active skill", context("go", 2, { activeSkills: [skillRoute({}).skill!] }), ["read_skill_file", "report_plan"], ["get_system_info"]],
    ["turn 3", context("go", 3), ["report_plan", "log_task_completion", "update_memory"], ["get_system_info"]],
    ["turn 4", context("go", 4), ["log_task_completion", "update_memory", "todo_write"], ["report_plan", "get_system_info"]],
  ])("%s", (_name, ctx, offered, notOffered) => {
    const { tools } = selectTools(GENERAL, false, undefined, ctx);
    expect(names(tools)).toEqual(expect.arrayContaining(offered));
    for (const name of notOffered) expect(names(tools)).not.toContain(name);
  });

  it("offers a tool in full once tool_search has loaded it", () => {
    markToolLoaded("files__create");
    const { tools, deferredTools } = selectTools(GENERAL, false, undefined, context("x"));
    expect(names(tools)).toContain("files__create");
    expect(names(deferredTools)).toContain("files__search");
  });

  it("offers everything in full without a selection context", () => {
    const { tools, deferredTools } = selectTools(GENERAL, false);
    expect(tools).toHaveLength(BUILTIN_TOOL_ORDER.length + 2);
    expect(deferredTools).toEqual([]);
  });

  it("offers only a skill's allowed tools, with their input tests and nothing deferred", () => {
    const route = skillRoute({ allowedTools: ["read_file", "run_command(npm *)", "files__*"] });
    const { tools, deferredTools, inputValidators } = selectTools(route, false, undefined, context("x"));
    expect(names(tools)).toEqual(["read_file", "run_command", "files__search", "files__create"]);
    expect(deferredTools).toEqual([]);
    const check = inputValidators.get("run_command")!;
    expect(check({ command: "npm test" })).toBe(true);
    expect(check({ command: "rm -rf /" })).toBe(false);

    expect(names(selectTools(skillRoute({ allowedTools: ["read_file"] }), false, undefined, context("截图")).tools)).toEqual([
      "read_file",
    ]);
  });

  it("removes blocked tools, the provider's own web search and the run's blocked names from both lists", () => {
    const route = skillRoute({ blockedTools: ["files__*", "write_*"] });
    const { tools, deferredTools } = selectTools(route, true, ["run_command", "computer"], context("x"));
    const all = [...names(tools), ...names(deferredTools)];
    for (const name of ["files__search", "files__create", "write_file", "web_search", "run_command", "computer"]) {
      expect(all).not.toContain(name);
    }
    expect(all).toContain("edit_file");
  });

  it("offers the run's allowed tools all in full, and still none of its blocked ones", () => {
    const { tools, deferredTools } = selectTools(GENERAL, false, ["run_command"], context("x"), ["read_file", "run_command", "no_such_tool"]);
    expect(names(tools)).toEqual(["read_file"]);
    expect(deferredTools).toEqual([]);
  });
});

describe("keywordHints and splitCoreDeferred", () => {
  it("names each hinted tool once", () => {
    const hints = keywordHints(context("截图并点击，再截屏", 1, { computerUseEnabled: true }));
    expect(hints.filter((name) => name === "computer")).toHaveLength(1);
  });

  it("keeps the order of the tools in both lists", () => {
    const list = [tool("b_hint"), tool("read_file"), tool("a_other"), tool("c_other")];
    const { coreTools, deferredTools } = splitCoreDeferred(list, ["b_hint"]);
    expect(names(coreTools)).toEqual(["b_hint", "read_file"]);
    expect(names(deferredTools)).toEqual(["a_other", "c_other"]);
  });
});

describe("rankToolsForSearch", () => {
  const tools = [
    tool("read_file", "Read a file, or describe an image file"),
    tool("generate_image", "Generate a picture from text"),
    tool("image", "exact name"),
    tool("process_image", "Resize images"),
    tool("clipboard_read", "Read the clipboard"),
  ];

  it("puts the exact name first and any name match above a match in the description only", () => {
    expect(names(rankToolsForSearch("image", tools))).toEqual(["image", "process_image", "generate_image", "read_file"]);
  });

  it("scores each word and keeps the limit", () => {
    expect(names(rankToolsForSearch("READ clipboard", tools, 2))).toEqual(["clipboard_read", "read_file"]);
  });

  it.each(["", "   "])("finds nothing for %j", (query) => {
    expect(rankToolsForSearch(query, tools)).toEqual([]);
  });
});
