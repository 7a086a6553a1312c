import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting } from "../../settings";
import { registerBuiltinTools } from "./builtinTools";
import { executeTool, getOfferedTools, ToolRegistry, toolRegistry } from "./registry";
import { connectTools, resetToolLinks } from "./toolLinks";
import { BUILTIN_TOOL_ORDER, type ToolDefinition, type ToolInput } from "./types";

function tool(name: string, execute: ToolDefinition["execute"] = async () => "ok", required = ["path", "content", "mode"]): ToolDefinition {
  return {
    name,
    description: `${name} tool`,
    inputSchema: {
      type: "object",
      properties: {
        path: { type: "string", description: "Where to write" },
        content: { type: "string" },
        mode: { type: "" },
      },
      required,
    },
    execute,
  };
}

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  setLocaleSetting("zh-CN");
});

afterEach(() => {
  for (const t of toolRegistry.getAll()) toolRegistry.remove(t.name);
  resetToolLinks();
  setLocaleSetting("system");
  fake.uninstall();
});

describe("ToolRegistry", () => {
  it("keeps a replaced definition in its place", async () => {
    const registry = new ToolRegistry();
    registry.register(tool("a"));
    registry.register(tool("b"));
    registry.register(tool("a", async () => "second"));
    expect(registry.getAll().map((t) => t.name)).toEqual(["a", "b"]);
    expect(await registry.execute("a", { path: "p", content: "c", mode: "m" })).toBe("second");
  });

  it("names only the missing parameters, lists all of them, and does not run the tool", async () => {
    const registry = new ToolRegistry();
    const execute = vi.fn(async () => "ran");
    registry.register(tool("save", execute));
    expect(await registry.execute("save", { path: "/a", content: null })).toBe(
      [
        'Error: tool "save" is missing required parameter(s): content, mode.',
        "Expected parameters:",
        "  path: string — Where to write",
        "  content: string",
        "  mode: string",
        "Please retry with all required parameters.",
      ].join("\n"),
    );
    expect(execute).not.toHaveBeenCalled();
  });

  it("answers arguments that did not parse with the required parameters and does not run the tool", async () => {
    const registry = new ToolRegistry();
    const execute = vi.fn(async () => "ran");
    registry.register(tool("save", execute));
    expect(await registry.execute("save", { _parse_error: true, _raw: "{path" })).toBe(
      [
        'Error: 工具 "save" 的调用参数不是合法 JSON，无法解析。',
        "该工具的必填参数：path, content, mode",
        "请重新调用该工具，arguments 字段必须是严格序列化的 JSON 字符串。如果连续多次失败，可能是模型本轮输出已达上限。",
      ].join("\n"),
    );
    expect(execute).not.toHaveBeenCalled();
  });

  it("turns a failing tool into a result text", async () => {
    const registry = new ToolRegistry();
    registry.register(
      tool("boom", async () => {
        throw new Error("disk on fire");
      }, []),
    );
    expect(await registry.execute("boom", {})).toBe('Error executing tool "boom": disk on fire');
    expect(await registry.execute("nope", {})).toBe('Error: Unknown tool "nope"');
  });
});

describe("MCP tools", () => {
  const mcpTool = (name: string): ToolDefinition => ({ ...tool(name, async () => "", []), isConcurrencySafe: undefined });
  let connected: Set<string>;
  const calls: { server: string; tool: string; input: ToolInput }[] = [];

  beforeEach(() => {
    connected = new Set(["playwright", "files"]);
    calls.length = 0;
    connectTools({
      isMcpServerConnected: (server) => connected.has(server),
      listMcpTools: () => [
        mcpTool("playwright__browser_click"),
        mcpTool("playwright__browser_close"),
        mcpTool("read_file"),
        mcpTool("files__big"),
      ],
      callMcpTool: async (server, name, input) => {
        calls.push({ server, tool: name, input });
        return name === "big" ? "x".repeat(10_000) : "done";
      },
    });
    toolRegistry.register(tool("read_file"));
  });

  it("offers built-in tools first, never an MCP tool named like one, and hides browser tools while the bridge is connected", () => {
    expect(getOfferedTools().map((t) => t.name)).toEqual([
      "read_file",
      "playwright__browser_click",
      "playwright__browser_close",
      "files__big",
    ]);
    connected.add("tarvolen-browser-bridge");
    expect(getOfferedTools().map((t) => t.name)).toEqual(["read_file", "playwright__browser_close", "files__big"]);
  });

  it("calls the server named before the first double underscore, with the rest as the tool name", async () => {
    connected.add("my");
    expect(await executeTool("my__tool__v2", { q: 1 })).toBe("done");
    expect(calls).toEqual([{ server: "my", tool: "tool__v2", input: { q: 1 } }]);
  });

  it("cuts MCP text results to the default limits and knows no tool of a server that is not connected", async () => {
    const out = (await executeTool("files__big", {})) as string;
    expect(out).toContain("[... 6550 characters omitted ...]");
    expect(await executeTool("gone__tool", {})).toBe('Error: the MCP server "gone" is not connected, so its tool "tool" could not run. Reconnect the server in the MCP toolbox and try again.');
  });
});

describe("executeTool", () => {
  beforeEach(() => {
    connectTools({ checkReadAccess: async () => ({ allowed: true }) });
  });

  it("appends the access hint to a refused file read, uncut", async () => {
    const long = `Error reading file: failed to open file /srv/x: Permission denied\n${"y".repeat(20_000)}`;
    toolRegistry.register(tool("read_file", async () => long, ["path"]));
    const out = await executeTool("read_file", { path: "/srv/x" });
    expect(out).toBe(`${long}\n\n系统拒绝了塔沃AI对此位置的访问。请检查此位置的文件权限（所有者与读写权限），然后重试。`);
  });

  it("cuts a built-in tool's text to its limits, and leaves list results alone", async () => {
    toolRegistry.register(tool("get_system_info", async () => "z".repeat(5_000), []));
    const blocks = [{ type: "text" as const, text: "q".repeat(50_000) }];
    toolRegistry.register(tool("computer", async () => blocks, []));
    expect(await executeTool("get_system_info", {})).toContain("[... 1550 characters omitted ...]");
    expect(await executeTool("computer", {})).toBe(blocks);
  });

  it("runs the permission gate before the tool", async () => {
    const execute = vi.fn(async () => "ran");
    toolRegistry.register(tool("run_command", execute, ["command"]));
    expect(await executeTool("run_command", { command: "rm -rf /" })).toBe("Error: 此命令因安全原因被阻止执行: 此命令会删除系统根目录");
    expect(execute).not.toHaveBeenCalled();
  });
});

describe("registerBuiltinTools", () => {
  // Registered by the subsystems above the agent when the application starts
  // (the MCP catalogue, the automation tools, the computer tool; see the
  // start-up services).
  const THEIR_OWN = ["manage_mcp_server", "manage_scheduled_task", "manage_trigger", "manage_file_watch", "computer"];

  it("registers every built-in tool in the offered order, each with a schema the model can read", () => {
    registerBuiltinTools();
    const names = toolRegistry.getAll().map((t) => t.name);
    expect(names).toEqual(BUILTIN_TOOL_ORDER.filter((name) => !THEIR_OWN.includes(name)));
    for (const definition of toolRegistry.getAll()) {
      expect(definition.description.length, definition.name).toBeGreaterThan(0);
      expect(definition.inputSchema.type).toBe("object");
      for (const required of definition.inputSchema.required ?? []) expect(definition.inputSchema.properties).toHaveProperty(required);
    }
  });
});
