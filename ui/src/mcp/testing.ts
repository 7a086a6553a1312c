// Test fixtures for the MCP client: local servers run in-process by the MCP
// library's own server behind the fake platform's process commands, so the
// client under test speaks the real protocol over our line transport.

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import { CallToolRequestSchema, ListToolsRequestSchema, type JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import type { FakePlatform } from "../platform/fake";

export interface FakeTool {
  name: string;
  description?: string;
  inputSchema?: Record<string, unknown>;
  /** Answers the call; a promise that never settles stands for a tool that hangs. */
  call?: (args: Record<string, unknown>) => unknown;
}

export interface FakeServerSpec {
  tools: FakeTool[];
  /** Tools per page of the listing (all on one page when absent). */
  pageSize?: number;
}

export interface FakeProcess {
  id: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  /** Messages the client wrote, parsed. */
  received: JSONRPCMessage[];
  killed: boolean;
  /** The server's standard output ends, as when it exits. */
  exit(): void;
  /** A raw line on standard output / standard error. */
  stdout(line: string): void;
  stderr(line: string): void;
}

export interface FakeMcpProcesses {
  /** Every process started, in order. */
  started: FakeProcess[];
  /** The last process started for `command`. */
  last(command?: string): FakeProcess;
}

/**
 * Answers mcp_spawn, mcp_write and mcp_kill on `fake`: each spawned command
 * gets the server that `servers` names for it (a command without one fails to
 * spawn as the native side reports it).
 */
export function installFakeMcpProcesses(fake: FakePlatform, servers: Record<string, FakeServerSpec>): FakeMcpProcesses {
  const started: FakeProcess[] = [];
  const live = new Map<string, { process: FakeProcess; transport: Transport }>();

  fake.handle("mcp_spawn", async (args) => {
    const id = String(args.id);
    const command = String(args.command);
    const spec = servers[command];
    if (!spec) throw `Failed to spawn '${command}': No such file or directory (os error 2). Check that the command is installed and in your PATH.`;
    if (live.has(id)) throw `MCP process '${id}' already running`;

    const process: FakeProcess = {
      id,
      command,
      args: (args.args as string[]) ?? [],
      env: (args.env as Record<string, string>) ?? {},
      received: [],
      killed: false,
      exit: () => fake.deliver(`mcp-close-${id}`, ""),
      stdout: (line) => fake.deliver(`mcp-msg-${id}`, line),
      stderr: (line) => fake.deliver(`mcp-err-${id}`, line),
    };
    const transport: Transport = {
      start: async () => undefined,
      // Lines reach the page later, as from the native reader thread.
      send: async (message) => {
        setTimeout(() => {
          if (!process.killed) process.stdout(JSON.stringify(message));
        }, 0);
      },
      close: async () => undefined,
    };
    const server = new Server({ name: `fake-${command}`, version: "1.0.0" }, { capabilities: { tools: {} } });
    const pageSize = spec.pageSize ?? spec.tools.length;
    server.setRequestHandler(ListToolsRequestSchema, (request) => {
      const start = Number(request.params?.cursor ?? 0);
      const page = spec.tools.slice(start, start + Math.max(pageSize, 1));
      const next = start + page.length;
      return {
        tools: page.map((tool) => ({
          name: tool.name,
          ...(tool.description !== undefined && { description: tool.description }),
          inputSchema: { type: "object" as const, ...tool.inputSchema },
        })),
        ...(next < spec.tools.length && { nextCursor: String(next) }),
      };
    });
    server.setRequestHandler(CallToolRequestSchema, async (request) => {
      const tool = spec.tools.find((t) => t.name === request.params.name);
      if (!tool?.call) return { content: [{ type: "text" as const, text: `called ${request.params.name}` }] };
      return (await tool.call(request.params.arguments ?? {})) as { content: [] };
    });
    await server.connect(transport);
    started.push(process);
    live.set(id, { process, transport });
    return null;
  });

  fake.handle("mcp_write", (args) => {
    const entry = live.get(String(args.id));
    if (!entry) throw `MCP process '${String(args.id)}' not found`;
    const message = JSON.parse(String(args.message)) as JSONRPCMessage;
    entry.process.received.push(message);
    entry.transport.onmessage?.(message);
    return null;
  });

  fake.handle("mcp_kill", (args) => {
    const entry = live.get(String(args.id));
    if (entry) {
      entry.process.killed = true;
      live.delete(String(args.id));
    }
    return null;
  });

  // node --version for servers started through npx/node/npm.
  fake.handle("run_shell_command", () => ({ stdout: "v20.0.0\n", stderr: "", code: 0 }));

  return {
    started,
    last(command) {
      const found = [...started].reverse().find((p) => command === undefined || p.command === command);
      if (!found) throw new Error(`no process started${command ? ` for ${command}` : ""}`);
      return found;
    },
  };
}
