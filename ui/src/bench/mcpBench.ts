// Benchmark hook, loaded only into a page opened with "?bench=1": drives the
// MCP manager directly, so a benchmark can time tool calls through the
// application's own transport (page → native → server → native → page) and
// the start of local servers, against the library's own Node client.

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
  disconnectAll: () => mcpManager.disconnectAll(),
};
