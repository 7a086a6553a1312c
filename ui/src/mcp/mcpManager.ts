// The connected MCP servers of this page: it connects each one (a local
// program through the native process table, a remote endpoint over
// streamable HTTP with a fall-back to server-sent events), hands their tools
// to the agent as "<server>__<tool>", runs tool calls with a time-out, and
// keeps a short log per server for the MCP panel.

import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import { BROWSER_BRIDGE_SERVER, type ToolDefinition, type ToolInput, type ToolResult } from "../agent/tools/types";
import { backendFetch, type FetchLike } from "../base/backendFetch";
import { createLogger } from "../base/logger";
import { errorText, invoke } from "../platform";
import { MCP_ADDRESSES } from "./addresses";
import { expandMcpConfigEnv } from "./envExpansion";
import { loadMcpSdk, type McpSdk, type McpSdkLoader, type SdkClient } from "./mcpSdk";
import { cappedFetch } from "./cappedFetch";
import { BackendStdioTransport } from "./stdioTransport";
import { coerceMcpArguments, shapeToolResult, toolInputSchema, type McpListedTool } from "./toolShaping";
import {
  transportKind,
  type McpLogEntry,
  type McpLogLevel,
  type McpServerConfig,
  type McpServerStatus,
  type McpTestResult,
  type McpToolDetail,
} from "./types";

const log = createLogger("mcp");

export const MAX_LOG_ENTRIES = 200;
export const DEFAULT_CALL_TIMEOUT_MS = 30_000;
export const BROWSER_BRIDGE_CALL_TIMEOUT_MS = 120_000;
/** Bounds of one tool listing: pages, tools in all, and time. */
export const MAX_TOOL_PAGES = 100;
export const MAX_TOOLS = 1_000;
export const TOOL_LISTING_TIMEOUT_MS = 60_000;
export const TEST_SERVER_PREFIX = "__test_";
export const DISCONNECTED_LOG = "Disconnected: the server process ended. Click Connect to start it again.";

/** Why a connected local server is gone without being asked to go: its process ended, with what it last wrote to standard error. */
export interface McpServerEnd {
  at: number;
  lastErrorLine?: string;
}
const SDK_LOAD_FAILED = "MCP SDK 加载失败，请检查依赖是否正确安装";
const NODE_COMMANDS = new Set(["npx", "node", "npm"]);
const CLIENT_INFO = { name: "tarvolen-desktop", version: "0.1.0" };

interface ConnectedServer {
  config: McpServerConfig;
  client: SdkClient;
  transport: Transport;
  /** By the tool's own name, in the server's order. */
  tools: Map<string, ToolDefinition>;
  /** The listing's descriptions, for the views (the definitions carry "" when there is none). */
  details: McpToolDetail[];
}

/**
 * Closes what a failed attempt opened. The transport is closed itself too: once
 * the library saw it close (a server that exited while starting), the
 * client's close no longer reaches it, and the process entry would stay.
 */
async function closeQuietly(client: SdkClient | undefined, transport: Transport | undefined): Promise<void> {
  for (const close of [() => client?.close(), () => transport?.close()]) {
    try {
      await close();
    } catch {
      // Nothing was registered; a failing close leaves nothing to clean up.
    }
  }
}

export class McpManager {
  private readonly servers = new Map<string, ConnectedServer>();
  private readonly listeners = new Set<() => void>();
  private readonly serverLogs = new Map<string, McpLogEntry[]>();

  constructor(
    private readonly loadSdk: McpSdkLoader = loadMcpSdk,
    private readonly fetchImpl: FetchLike = backendFetch,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error("[MCP] Listener failed:", error);
      }
    }
  }

  // The last non-blank line each local server wrote to standard error, and the ends not asked for.
  private readonly lastErrorLines = new Map<string, string>();
  private readonly ends = new Map<string, McpServerEnd>();

  /** How the server's last connection ended, when its process ended by itself; cleared by the next connect or a disconnect. */
  getServerEnd(name: string): McpServerEnd | undefined {
    return this.ends.get(name);
  }

  private addLog(name: string, level: McpLogLevel, message: string): void {
    let entries = this.serverLogs.get(name);
    if (!entries) {
      entries = [];
      this.serverLogs.set(name, entries);
    }
    entries.push({ timestamp: Date.now(), level, message });
    if (entries.length > MAX_LOG_ENTRIES) entries.splice(0, entries.length - MAX_LOG_ENTRIES);
    this.notify();
  }

  getServerLogs(name: string): McpLogEntry[] {
    return [...(this.serverLogs.get(name) ?? [])];
  }

  clearServerLogs(name: string): void {
    this.serverLogs.delete(name);
    this.notify();
  }

  private newClient(sdk: McpSdk): SdkClient {
    const Client = sdk.Client!;
    const validator = sdk.createValidator?.();
    return new Client(CLIENT_INFO, { capabilities: {}, ...(validator && { jsonSchemaValidator: validator }) });
  }

  private async requireSdk(): Promise<McpSdk> {
    const sdk = await this.loadSdk();
    if (!sdk?.Client) throw new Error(SDK_LOAD_FAILED);
    return sdk;
  }

  private async checkNode(command: string): Promise<void> {
    let found = false;
    try {
      const output = await invoke<{ code: number }>("run_shell_command", {
        command: "node --version",
        cwd: null,
        background: false,
        timeout: 5,
      });
      found = output?.code === 0;
    } catch {
      found = false;
    }
    if (!found) {
      throw new Error(
        `未检测到 Node.js 环境。${command} 命令需要先安装 Node.js。\n请访问 ${MCP_ADDRESSES.nodeDownload} 下载安装后重试。`,
      );
    }
  }

  async connectServer(config: McpServerConfig): Promise<void> {
    const name = config.name;
    this.ends.delete(name);
    this.lastErrorLines.delete(name);
    if (this.servers.has(name)) {
      console.log(`[MCP] Server ${name} already exists, disconnecting old instance first`);
      await this.disconnectServer(name);
    }
    let client: SdkClient | undefined;
    let transport: Transport | undefined;
    try {
      const sdk = await this.requireSdk();
      const expanded = await expandMcpConfigEnv(config);
      const kind = transportKind(expanded);
      console.log(`[MCP] Connecting to server: ${name} (${kind})`);
      let stdio: BackendStdioTransport | undefined;
      if (kind === "http") {
        if (!expanded.url) throw new Error("HTTP transport requires a URL");
        ({ client, transport } = await this.connectHTTPWithFallback(expanded, name));
      } else {
        if (!expanded.command) throw new Error("Stdio transport requires a command");
        if (NODE_COMMANDS.has(expanded.command)) await this.checkNode(expanded.command);
        stdio = new BackendStdioTransport({ command: expanded.command, args: expanded.args ?? [], env: expanded.env ?? {} });
        // What the server says while it starts is kept too: it is often the reason it failed.
        stdio.onstderr = (line) => {
          if (line.trim() !== "") this.lastErrorLines.set(name, line.trim());
          this.addLog(name, "warn", line);
        };
        transport = stdio;
        client = this.newClient(sdk);
        await client.connect(stdio);
      }

      const listed = await this.listAllTools(client);
      const record: ConnectedServer = { config, client, transport, ...this.buildTools(name, listed) };
      this.servers.set(name, record);
      this.addLog(name, "info", `Connected, discovered ${record.tools.size} tools`);

      if (stdio) {
        const libraryOnClose = stdio.onclose;
        const own = stdio;
        stdio.onclose = () => {
          libraryOnClose?.();
          if (this.servers.get(name)?.transport === own) this.handleServerDisconnect(name);
        };
      }
      log.info("MCP server connected", { name, toolCount: record.tools.size });
      console.log(`[MCP] Connected to ${name}, discovered ${record.tools.size} tools`);
      this.notify();
    } catch (error) {
      log.error("MCP server connection failed", { name, error: errorText(error) });
      console.error(`[MCP] Failed to connect to ${name}:`, error);
      await closeQuietly(client, transport);
      throw error;
    }
  }

  /** Streamable HTTP first; when the server refuses it, server-sent events. */
  async connectHTTPWithFallback(config: McpServerConfig, name: string): Promise<{ transport: Transport; client: SdkClient }> {
    const sdk = await this.requireSdk();
    const url = new URL(config.url ?? "");
    const options = {
      fetch: cappedFetch(this.fetchImpl),
      ...(config.headers && { requestInit: { headers: { ...config.headers } } }),
    };

    let streamableError: string | undefined;
    if (sdk.StreamableHTTPClientTransport) {
      this.addLog(name, "info", "Trying StreamableHTTP transport...");
      const transport = new sdk.StreamableHTTPClientTransport(url, options);
      const client = this.newClient(sdk);
      try {
        await client.connect(transport);
        this.addLog(name, "info", "Connected via StreamableHTTP");
        return { transport, client };
      } catch (error) {
        streamableError = errorText(error);
        this.addLog(name, "warn", `StreamableHTTP failed: ${streamableError}, trying SSE...`);
        await closeQuietly(client, transport);
      }
    }

    if (sdk.SSEClientTransport) {
      this.addLog(name, "info", "Trying SSE transport...");
      const transport = new sdk.SSEClientTransport(url, options);
      const client = this.newClient(sdk);
      try {
        await client.connect(transport);
        this.addLog(name, "info", "Connected via SSE");
        return { transport, client };
      } catch (error) {
        await closeQuietly(client, transport);
        const sseError = errorText(error);
        const message =
          streamableError !== undefined
            ? `HTTP transport failed.\n  StreamableHTTP: ${streamableError}\n  SSE fallback: ${sseError}`
            : `SSE error: ${sseError}`;
        throw new Error(message, { cause: error });
      }
    }

    throw new Error(
      streamableError !== undefined
        ? `HTTP transport failed (StreamableHTTP only): ${streamableError}`
        : "No HTTP transport available (neither StreamableHTTP nor SSE)",
    );
  }

  /**
   * Every page of the listing; a cursor seen before ends it. A server that
   * keeps paging, offers more tools than an agent can use, or takes too long
   * is refused, so that a connect always ends.
   */
  private async listAllTools(client: SdkClient): Promise<McpListedTool[]> {
    const tools: McpListedTool[] = [];
    const seen = new Set<string>();
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        reject(new Error(`Listing the server's tools took longer than ${TOOL_LISTING_TIMEOUT_MS / 1000}s`));
        abort.abort();
      }, TOOL_LISTING_TIMEOUT_MS);
    });
    try {
      let cursor: string | undefined;
      let pages = 0;
      do {
        if (++pages > MAX_TOOL_PAGES) throw new Error(`The server's tool list runs past ${MAX_TOOL_PAGES} pages; listing stopped`);
        const params = cursor === undefined ? undefined : { cursor };
        const page = await Promise.race([client.listTools(params, { signal: abort.signal }), expired]);
        const listed: unknown = page.tools;
        if (!Array.isArray(listed)) throw new Error("The server's tool list is not a list");
        if (tools.length + listed.length > MAX_TOOLS) throw new Error(`The server offers more than ${MAX_TOOLS} tools; at most ${MAX_TOOLS} are supported`);
        for (const tool of listed) tools.push(tool as McpListedTool);
        cursor = typeof page.nextCursor === "string" && page.nextCursor !== "" ? page.nextCursor : undefined;
        if (cursor !== undefined) {
          if (seen.has(cursor)) break;
          seen.add(cursor);
        }
      } while (cursor !== undefined);
      return tools;
    } finally {
      clearTimeout(timer);
      expired.catch(() => undefined);
    }
  }

  private buildTools(server: string, listed: McpListedTool[]): Pick<ConnectedServer, "tools" | "details"> {
    const tools = new Map<string, ToolDefinition>();
    const details: McpToolDetail[] = [];
    for (const tool of listed) {
      const ownName = tool.name;
      tools.set(ownName, {
        name: `${server}__${ownName}`,
        description: tool.description ?? "",
        inputSchema: toolInputSchema(tool),
        execute: (input) => this.callTool(server, ownName, input),
      });
      details.push({ name: ownName, ...(tool.description !== undefined && { description: tool.description }) });
    }
    return { tools, details };
  }

  /** A local server's output ended: it is gone, and stays gone until the user reconnects it. */
  handleServerDisconnect(name: string): void {
    const record = this.servers.get(name);
    if (!record || name.startsWith(TEST_SERVER_PREFIX)) return;
    log.warn("MCP server disconnected", { name });
    console.warn(`[MCP] Server ${name} disconnected unexpectedly`);
    record.transport.onclose = undefined;
    record.transport.close().catch((error: unknown) => console.error(`[MCP] Error killing old process for ${name}:`, error));
    this.servers.delete(name);
    const lastErrorLine = this.lastErrorLines.get(name);
    this.ends.set(name, { at: Date.now(), ...(lastErrorLine !== undefined && { lastErrorLine }) });
    this.notify();
    this.addLog(name, "warn", DISCONNECTED_LOG);
  }

  async disconnectServer(name: string): Promise<void> {
    this.ends.delete(name);
    const record = this.servers.get(name);
    if (!record) return;
    // Out of the table first, so the close it causes is not taken for a crash.
    this.servers.delete(name);
    try {
      await record.client.close();
    } catch (error) {
      console.error(`[MCP] Error disconnecting from ${name}:`, error);
    }
    this.notify();
  }

  async disconnectAll(): Promise<void> {
    await Promise.all([...this.servers.keys()].map((name) => this.disconnectServer(name)));
  }

  async testConnection(config: McpServerConfig): Promise<McpTestResult> {
    const name = `${TEST_SERVER_PREFIX}${Date.now()}`;
    try {
      await this.connectServer({ ...config, name });
      const toolCount = this.servers.get(name)?.tools.size ?? 0;
      await this.disconnectServer(name);
      this.serverLogs.delete(name);
      return { success: true, toolCount };
    } catch (error) {
      await this.disconnectServer(name).catch(() => undefined);
      this.serverLogs.delete(name);
      return { success: false, error: errorText(error) };
    }
  }

  listTools(): ToolDefinition[] {
    return [...this.servers.values()].flatMap((server) => [...server.tools.values()]);
  }

  getServerTools(name: string): ToolDefinition[] {
    return [...(this.servers.get(name)?.tools.values() ?? [])];
  }

  getServerToolDetails(name: string): McpToolDetail[] {
    return (this.servers.get(name)?.details ?? []).map((detail) => ({ ...detail }));
  }

  async refreshServerTools(name: string): Promise<number> {
    const record = this.servers.get(name);
    if (!record) return -1;
    const before = record.tools.size;
    try {
      const listed = await this.listAllTools(record.client);
      Object.assign(record, this.buildTools(name, listed));
      log.info("MCP server tools refreshed", { name, before, after: record.tools.size });
      this.addLog(name, "info", `Tools refreshed: ${before} → ${record.tools.size}`);
      this.notify();
      return record.tools.size;
    } catch (error) {
      log.warn("MCP server tools refresh failed", { name, error: errorText(error) });
      this.addLog(name, "warn", `Tools refresh failed: ${errorText(error)}`);
      return -1;
    }
  }

  async callTool(server: string, tool: string, input: ToolInput): Promise<ToolResult> {
    const record = this.servers.get(server);
    if (!record) throw new Error(`Server ${server} not connected`);
    const args = coerceMcpArguments(input, record.tools.get(tool)?.inputSchema);
    const timeoutMs =
      record.config.timeout ?? (server === BROWSER_BRIDGE_SERVER ? BROWSER_BRIDGE_CALL_TIMEOUT_MS : DEFAULT_CALL_TIMEOUT_MS);
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      // Set before the library's own timer, so the same time-out reports in our words first.
      const expired = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          reject(new Error(`MCP tool call timed out after ${timeoutMs / 1000}s: ${tool}`));
          // Tells the server the call is cancelled; a late answer is dropped.
          abort.abort();
        }, timeoutMs);
      });
      const call = record.client.callTool({ name: tool, arguments: args }, undefined, { timeout: timeoutMs, signal: abort.signal });
      const result = await Promise.race([call, expired]);
      return shapeToolResult(result);
    } catch (error) {
      console.error(`[MCP] Tool call failed: ${server}:${tool}`, error);
      throw new Error(`Tool call failed: ${errorText(error)}`, { cause: error });
    } finally {
      clearTimeout(timer);
    }
  }

  getStatus(): McpServerStatus[] {
    return [...this.servers.entries()].map(([name, server]) => ({ name, connected: true, tools: [...server.tools.keys()] }));
  }

  getConnectedServers(): string[] {
    return [...this.servers.keys()];
  }

  isConnected(name: string): boolean {
    return this.servers.has(name);
  }
}

export const mcpManager = new McpManager();
