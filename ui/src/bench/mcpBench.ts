// Benchmark hook, loaded only into a page opened with "?bench=1": drives the
// MCP manager directly, so a benchmark can time tool calls through the
// application's own transport (page → native → server → native → page) and
// the start of local servers, against the library's own Node client.

import { invoke, listen } from "../platform";
import { mcpManager, type McpServerConfig } from "../mcp";

export interface McpBenchCalls {
  /** Wall-clock milliseconds for all calls, one after the other. */
  ms: number;
  /** The last call's answer, to check the work was done. */
  last: unknown;
}

declare global {
  interface Window {
    __tarvolenMcpBench?: {
      /** Connects the servers side by side; answers the milliseconds until all are connected. */
      connect(configs: McpServerConfig[]): Promise<number>;
      callMany(server: string, tool: string, input: Record<string, unknown>, count: number): Promise<McpBenchCalls>;
      /** The same calls as bare JSON-RPC lines over the same native commands, without the library. */
      rawCalls(command: string, args: string[], tool: string, count: number): Promise<McpBenchCalls>;
      disconnectAll(): Promise<void>;
    };
  }
}

window.__tarvolenMcpBench = {
  async connect(configs) {
    const started = performance.now();
    await Promise.all(configs.map((config) => mcpManager.connectServer(config)));
    return performance.now() - started;
  },
  async callMany(server, tool, input, count) {
    let last: unknown;
    const started = performance.now();
    for (let i = 0; i < count; i++) last = await mcpManager.callTool(server, tool, input);
    return { ms: performance.now() - started, last };
  },
  async rawCalls(command, args, tool, count) {
    const id = `mcp-bench-raw-${Date.now()}`;
    const waiting = new Map<number, (message: unknown) => void>();
    const unlisten = await listen<string>(`mcp-msg-${id}`, ({ payload }) => {
      const message = JSON.parse(payload) as { id?: number };
      if (typeof message.id === "number") waiting.get(message.id)?.(message);
    });
    const write = (message: unknown) => invoke("mcp_write", { id, message: JSON.stringify(message) });
    const call = (n: number, method: string, params: unknown) =>
      new Promise<unknown>((resolve, reject) => {
        waiting.set(n, resolve);
        write({ jsonrpc: "2.0", id: n, method, params }).catch(reject);
      });
    try {
      await invoke("mcp_spawn", { id, command, args, env: {} });
      await call(0, "initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } });
      await write({ jsonrpc: "2.0", method: "notifications/initialized" });
      let last: unknown;
      const started = performance.now();
      for (let n = 1; n <= count; n++) last = await call(n, "tools/call", { name: tool, arguments: { n } });
      return { ms: performance.now() - started, last };
    } finally {
      unlisten();
      await invoke("mcp_kill", { id });
    }
  },
  disconnectAll: () => mcpManager.disconnectAll(),
};
