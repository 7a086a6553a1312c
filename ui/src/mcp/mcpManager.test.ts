import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { clearEnvCache } from "./envExpansion";
import { DISCONNECTED_LOG, MAX_LOG_ENTRIES, McpManager } from "./mcpManager";
import { installFakeMcpProcesses, type FakeMcpProcesses, type FakeTool } from "./testing";

const TINY_PNG = "iVBORw0KGgo=";

const FILE_TOOLS: FakeTool[] = [
  {
    name: "read",
    description: "Reads a file",
    inputSchema: {
      properties: {
        path: { type: "string", description: "Where" },
        limit: { type: ["integer", "null"] },
        ratio: { type: "number" },
        mode: { enum: ["a", "b"] },
        tag: { type: ["null"] },
      },
      required: ["path"],
    },
    call: (args) => ({ content: [{ type: "text", text: JSON.stringify(args) }] }),
  },
  { name: "list", call: () => ({ content: [{ type: "text", text: "a" }, { type: "resource", resource: { uri: "file:///b", text: "b" } }] }) },
  { name: "shot", call: () => ({ content: [{ type: "text", text: "" }, { type: "image", data: TINY_PNG, mimeType: "image/jpeg" }, { type: "image", data: TINY_PNG, mimeType: "" }] }) },
  { name: "bare", call: () => ({ toolResult: { ok: true } }) },
  { name: "fails", call: () => ({ isError: true, content: [{ type: "text", text: "no such file" }] }) },
  { name: "hangs", call: () => new Promise(() => undefined) },
];

let fake: FakePlatform;
let processes: FakeMcpProcesses;
let manager: McpManager;

beforeEach(() => {
  fake = createFakePlatform().install();
  processes = installFakeMcpProcesses(fake, {
    "files-server": { tools: FILE_TOOLS, pageSize: 2 },
    npx: { tools: [{ name: "echo" }] },
  });
  clearEnvCache();
  manager = new McpManager();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  vi.useRealTimers();
  await manager.disconnectAll();
  fake.uninstall();
});

const connectFiles = (extra: Record<string, unknown> = {}) =>
  manager.connectServer({ name: "files", command: "files-server", args: ["--root", "/tmp"], env: { TOKEN: "t" }, ...extra });

describe("connecting a local server", () => {
  it("starts the process with the configuration, lists every page of tools, and offers them as server__tool", async () => {
    await connectFiles();
    const spawned = processes.last();
    expect(spawned).toMatchObject({ command: "files-server", args: ["--root", "/tmp"], env: { TOKEN: "t" } });
    expect(spawned.id).toMatch(/^mcp-\d+-[0-9a-z]{6}$/);
    // Listening came before the spawn, on all three events.
    const order = fake.calls.map((c) => (c.cmd === "plugin:event|listen" ? String(c.args?.event) : c.cmd)).filter((c) => c.startsWith("mcp"));
    expect(order.slice(0, 4)).toEqual([`mcp-msg-${spawned.id}`, `mcp-err-${spawned.id}`, `mcp-close-${spawned.id}`, "mcp_spawn"]);

    expect(manager.listTools().map((t) => t.name)).toEqual(["files__read", "files__list", "files__shot", "files__bare", "files__fails", "files__hangs"]);
    expect(manager.getServerToolDetails("files")[0]).toEqual({ name: "read", description: "Reads a file" });
    expect(manager.getServerToolDetails("files")[1]).toEqual({ name: "list" });
    expect(manager.getStatus()).toEqual([{ name: "files", connected: true, tools: ["read", "list", "shot", "bare", "fails", "hangs"] }]);
    expect(manager.getServerLogs("files").at(-1)?.message).toBe("Connected, discovered 6 tools");
  });

  it("reduces each property to one type name and keeps the tool's own required list", async () => {
    await connectFiles();
    const [read, list] = manager.getServerTools("files");
    expect(read.description).toBe("Reads a file");
    expect(list.description).toBe("");
    expect(read.isConcurrencySafe).toBeUndefined();
    expect(read.inputSchema).toEqual({
      type: "object",
      properties: {
        path: { type: "string", description: "Where" },
        limit: { type: "integer", description: "" },
        ratio: { type: "number", description: "" },
        mode: { type: "string", description: "", enum: ["a", "b"] },
        tag: { type: "string", description: "" },
      },
      required: ["path"],
    });
    expect(list.inputSchema).toEqual({ type: "object", properties: {} });
  });

  it.each([
    { what: "a missing command", config: { name: "x" }, error: "Stdio transport requires a command" },
    { what: "a missing URL", config: { name: "x", transport: "http" as const }, error: "HTTP transport requires a URL" },
    {
      what: "a program that is not installed",
      config: { name: "x", command: "nowhere" },
      error: "Failed to spawn 'nowhere': No such file or directory (os error 2). Check that the command is installed and in your PATH.",
    },
  ])("fails for $what and registers nothing", async ({ config, error }) => {
    await expect(manager.connectServer(config)).rejects.toThrow(error);
    expect(manager.isConnected("x")).toBe(false);
    expect(manager.listTools()).toEqual([]);
  });

  it("refuses npx without Node.js, before starting anything", async () => {
    fake.handle("run_shell_command", () => ({ stdout: "", stderr: "node: not found", code: 127 }));
    await expect(manager.connectServer({ name: "n", command: "npx", args: ["-y", "pkg"] })).rejects.toThrow(
      "未检测到 Node.js 环境。npx 命令需要先安装 Node.js。\n请访问 https://nodejs.org 下载安装后重试。",
    );
    expect(fake.callsTo("run_shell_command")).toEqual([{ command: "node --version", cwd: null, background: false, timeout: 5 }]);
    expect(processes.started).toEqual([]);
  });

  it("kills the process when the server ends during the handshake", async () => {
    fake.handle("mcp_write", () => {
      processes.last().exit();
      return null;
    });
    await expect(connectFiles()).rejects.toThrow(/Connection closed/);
    expect(fake.callsTo("mcp_kill")).toEqual([{ id: processes.last().id }]);
    expect(manager.isConnected("files")).toBe(false);
  });

  it("replaces a server connected under the same name", async () => {
    await connectFiles();
    const first = processes.last();
    await connectFiles();
    expect(first.killed).toBe(true);
    expect(processes.started).toHaveLength(2);
    expect(manager.getConnectedServers()).toEqual(["files"]);
  });

  it("expands environment references before starting, and registers the configuration as given", async () => {
    fake.handle("get_env_vars", () => ({ HOME: "/home/u" }));
    await manager.connectServer({ name: "files", command: "files-server", args: ["${HOME}/docs", "${MISSING:-/tmp}"] });
    expect(processes.last().args).toEqual(["/home/u/docs", "/tmp"]);
  });
});

describe("tool calls", () => {
  beforeEach(connectFiles);

  it("turns numeric texts into numbers for number parameters only", async () => {
    const result = await manager.callTool("files", "read", { path: "42", limit: "42", ratio: "0.5", mode: "7" });
    expect(JSON.parse(result as string)).toEqual({ path: "42", limit: 42, ratio: 0.5, mode: "7" });
    const kept = await manager.callTool("files", "read", { path: "p", limit: "abc" });
    expect(JSON.parse(kept as string)).toEqual({ path: "p", limit: "abc" });
  });

  it.each([
    { tool: "list", result: 'a\n{"type":"resource","resource":{"uri":"file:///b","text":"b"}}' },
    {
      tool: "shot",
      result: [
        { type: "text", text: "" },
        { type: "image", source: { type: "base64", media_type: "image/jpeg", data: TINY_PNG } },
        { type: "image", source: { type: "base64", media_type: "image/png", data: TINY_PNG } },
      ],
    },
    { tool: "bare", result: '{"content":[],"toolResult":{"ok":true}}' },
    { tool: "fails", result: "no such file" },
  ])("shapes the $tool result", async ({ tool, result }) => {
    expect(await manager.callTool("files", tool, {})).toEqual(result);
  });

  it("agent tools run through the same call", async () => {
    const [read] = manager.getServerTools("files");
    expect(JSON.parse((await read.execute({ path: "x" })) as string)).toEqual({ path: "x" });
  });

  it("fails for a server that is not connected", async () => {
    await expect(manager.callTool("other", "read", {})).rejects.toThrow("Server other not connected");
  });

  it("gives up after the server's own time-out and tells the server to cancel", async () => {
    await manager.disconnectServer("files");
    await connectFiles({ timeout: 50 });
    await expect(manager.callTool("files", "hangs", {})).rejects.toThrow("Tool call failed: MCP tool call timed out after 0.05s: hangs");
    await vi.waitFor(() =>
      expect(processes.last().received.some((m) => "method" in m && m.method === "notifications/cancelled")).toBe(true),
    );
  });

  it.each([
    { server: "files", timeout: undefined, seconds: 30 },
    { server: "tarvolen-browser-bridge", timeout: undefined, seconds: 120 },
    // Longer than the library's own default of 60 s: it must be told.
    { server: "slow", timeout: 90_000, seconds: 90 },
  ])("a call to $server waits $seconds s", async ({ server, timeout, seconds }) => {
    if (server !== "files") await manager.connectServer({ name: server, command: "files-server", ...(timeout && { timeout }) });
    vi.useFakeTimers();
    const outcome = manager.callTool(server, "hangs", {}).then(
      () => "answered",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
    expect(await Promise.race([outcome, Promise.resolve("pending")])).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(`Tool call failed: MCP tool call timed out after ${seconds}s: hangs`);
  });
});

describe("the server's life", () => {
  beforeEach(connectFiles);

  it("drops a server whose process ended, kills its entry, and says how to get it back", async () => {
    const listener = vi.fn();
    manager.subscribe(listener);
    const spawned = processes.last();
    spawned.exit();
    await vi.waitFor(() => expect(manager.isConnected("files")).toBe(false));
    expect(manager.listTools()).toEqual([]);
    expect(manager.getServerLogs("files").at(-1)).toMatchObject({ level: "warn", message: DISCONNECTED_LOG });
    expect(fake.callsTo("mcp_kill")).toEqual([{ id: spawned.id }]);
    expect(listener).toHaveBeenCalled();
  });

  it("a disconnect asked for is not taken for a crash", async () => {
    const spawned = processes.last();
    await manager.disconnectServer("files");
    expect(spawned.killed).toBe(true);
    expect(manager.getServerLogs("files").map((e) => e.message)).not.toContain(DISCONNECTED_LOG);
    // Its subscriptions are gone: a late close event reaches nobody.
    expect(fake.listenerCount(`mcp-close-${spawned.id}`)).toBe(0);
  });

  it("keeps the connection when a line is not JSON, and logs standard error as warnings", async () => {
    const spawned = processes.last();
    spawned.stdout("Starting server v1.2...");
    spawned.stderr("listening on stdio");
    expect(manager.isConnected("files")).toBe(true);
    expect(JSON.parse((await manager.callTool("files", "read", { path: "p" })) as string)).toEqual({ path: "p" });
    expect(manager.getServerLogs("files").at(-1)).toMatchObject({ level: "warn", message: "listening on stdio" });
  });

  it("keeps the last 200 log entries", async () => {
    const spawned = processes.last();
    for (let i = 0; i < MAX_LOG_ENTRIES + 5; i++) spawned.stderr(`line ${i}`);
    const logs = manager.getServerLogs("files");
    expect(logs).toHaveLength(MAX_LOG_ENTRIES);
    expect(logs[0].message).toBe("line 5");
    manager.clearServerLogs("files");
    expect(manager.getServerLogs("files")).toEqual([]);
  });

  it("refreshes the tool list", async () => {
    expect(await manager.refreshServerTools("files")).toBe(6);
    expect(manager.getServerLogs("files").at(-1)?.message).toBe("Tools refreshed: 6 → 6");
    expect(await manager.refreshServerTools("nobody")).toBe(-1);
  });
});

describe("testConnection", () => {
  it("counts the tools of a throw-away session and leaves nothing behind", async () => {
    expect(await manager.testConnection({ name: "files", command: "files-server" })).toEqual({ success: true, toolCount: 6 });
    expect(processes.last().killed).toBe(true);
    expect(manager.getConnectedServers()).toEqual([]);
    expect(manager.getServerLogs(`__test_${Date.now()}`)).toEqual([]);
  });

  it("answers the failure as a message", async () => {
    expect(await manager.testConnection({ name: "files", command: "nowhere" })).toEqual({
      success: false,
      error: "Failed to spawn 'nowhere': No such file or directory (os error 2). Check that the command is installed and in your PATH.",
    });
  });
});

describe("bounded tool listings", () => {
  function listingManager(listTools: (params?: { cursor?: string }) => Promise<unknown>) {
    class PagingClient {
      async connect() {}
      listTools = listTools;
      async callTool() {
        return { content: [] };
      }
      async close() {}
    }
    return new McpManager(async () => ({ Client: PagingClient as never, StreamableHTTPClientTransport: class { async close() {} } as never }));
  }

  it.each([
    { what: "a new cursor on every page", list: async (p?: { cursor?: string }) => ({ tools: [{ name: `t${p?.cursor ?? 0}` }], nextCursor: String(Number(p?.cursor ?? 0) + 1) }), error: "runs past 100 pages" },
    { what: "200,000 tools on one page", list: async () => ({ tools: Array.from({ length: 200_000 }, (_, i) => ({ name: `t${i}` })) }), error: "more than 1000 tools" },
    { what: "a listing that is not a list", list: async () => ({ tools: "many" }), error: "not a list" },
  ])("refuses $what, and keeps nothing connected", async ({ list, error }) => {
    const remote = listingManager(list);
    await expect(remote.connectServer({ name: "big", url: "http://127.0.0.1:9/mcp" })).rejects.toThrow(error);
    expect(remote.isConnected("big")).toBe(false);
  });

  it("gives up on a listing that never answers", async () => {
    vi.useFakeTimers();
    const remote = listingManager(() => new Promise(() => undefined));
    const connecting = remote.connectServer({ name: "slow", url: "http://127.0.0.1:9/mcp" });
    const outcome = expect(connecting).rejects.toThrow("took longer than 60s");
    await vi.advanceTimersByTimeAsync(60_001);
    await outcome;
  });
});

describe("image results", () => {
  it("passes real images and turns mislabelled or oversized ones into a note", async () => {
    const big = "A".repeat(Math.ceil((6 * 1024 * 1024 * 4) / 3));
    const { shapeToolResult } = await import("./toolShaping");
    const shaped = shapeToolResult({
      content: [
        { type: "image", data: TINY_PNG, mimeType: "image/png" },
        { type: "image", data: TINY_PNG, mimeType: "text/html" },
        { type: "image", data: big, mimeType: "image/jpeg" },
      ],
    }) as { type: string; text?: string }[];
    expect(shaped.map((b) => b.type)).toEqual(["image", "text", "text"]);
    expect(shaped[1].text).toContain('"text/html"');
    expect(shaped[2].text).toContain("6.0MB exceeds the 5MB limit");
  });
});

describe("remote servers", () => {
  type Outcome = "ok" | string;
  const made: { kind: string; url: string; options: Record<string, unknown> }[] = [];

  function fakeTransport(kind: string, outcome: Outcome) {
    return class {
      onclose?: () => void;
      constructor(url: URL, options: Record<string, unknown>) {
        made.push({ kind, url: url.href, options });
      }
      async start() {
        if (outcome !== "ok") throw new Error(outcome);
      }
      async send() {}
      async close() {
        this.onclose?.();
      }
    };
  }

  class FakeClient {
    transport?: { start(): Promise<void>; close(): Promise<void> };
    async connect(transport: { start(): Promise<void>; close(): Promise<void> }) {
      this.transport = transport;
      await transport.start();
    }
    async listTools() {
      return { tools: [{ name: "search", inputSchema: { type: "object" } }] };
    }
    async callTool() {
      return { content: [] };
    }
    async close() {
      await this.transport?.close();
    }
  }

  function remoteManager(streamable: Outcome | null, sse: Outcome | null) {
    made.length = 0;
    return new McpManager(async () => ({
      Client: FakeClient as never,
      ...(streamable !== null && { StreamableHTTPClientTransport: fakeTransport("streamable", streamable) as never }),
      ...(sse !== null && { SSEClientTransport: fakeTransport("sse", sse) as never }),
    }));
  }

  it.each([
    {
      what: "streamable HTTP",
      streamable: "ok",
      sse: "ok",
      logs: ["Trying StreamableHTTP transport...", "Connected via StreamableHTTP"],
    },
    {
      what: "SSE after streamable HTTP was refused",
      streamable: "404 Not Found",
      sse: "ok",
      logs: ["Trying StreamableHTTP transport...", "StreamableHTTP failed: 404 Not Found, trying SSE...", "Trying SSE transport...", "Connected via SSE"],
    },
  ])("connects over $what, in logged steps", async ({ streamable, sse, logs }) => {
    const remote = remoteManager(streamable, sse);
    await remote.connectServer({ name: "web", url: "http://127.0.0.1:9/mcp", headers: { Authorization: "Bearer ${TOKEN}" } });
    expect(remote.getServerLogs("web").map((e) => e.message)).toEqual([...logs, "Connected, discovered 1 tools"]);
    expect(remote.listTools().map((t) => t.name)).toEqual(["web__search"]);
    // Headers go with every request as typed; requests leave through the app's fetch.
    for (const transport of made) {
      expect(transport.url).toBe("http://127.0.0.1:9/mcp");
      expect(transport.options.requestInit).toEqual({ headers: { Authorization: "Bearer ${TOKEN}" } });
      expect(typeof transport.options.fetch).toBe("function");
    }
    expect(fake.callsTo("get_env_vars")).toEqual([]);
  });

  it.each([
    { streamable: "refused", sse: "stream closed", error: "HTTP transport failed.\n  StreamableHTTP: refused\n  SSE fallback: stream closed" },
    { streamable: null, sse: "stream closed", error: "SSE error: stream closed" },
    { streamable: "refused", sse: null, error: "HTTP transport failed (StreamableHTTP only): refused" },
    { streamable: null, sse: null, error: "No HTTP transport available (neither StreamableHTTP nor SSE)" },
  ])("fails with every attempt named: $error", async ({ streamable, sse, error }) => {
    const remote = remoteManager(streamable, sse);
    await expect(remote.connectServer({ name: "web", url: "http://127.0.0.1:9/mcp" })).rejects.toThrow(error);
    expect(remote.isConnected("web")).toBe(false);
  });

  it("fails without the library's client part", async () => {
    const remote = new McpManager(async () => null);
    await expect(remote.connectServer({ name: "web", url: "http://x" })).rejects.toThrow("MCP SDK 加载失败，请检查依赖是否正确安装");
  });
});
