// The shapes the MCP client, the server store and the views share.

/** The persisted configuration of one MCP server. */
export interface McpServerConfig {
  /** The server's key and the prefix of its tool names. */
  name: string;
  /** When absent: "http" if `url` is set, otherwise "stdio". */
  transport?: "stdio" | "http";
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  /** Sent with every request to a remote server. */
  headers?: Record<string, string>;
  /** Milliseconds one tool call may take. */
  timeout?: number;
  enabled?: boolean;
}

export type McpTransportKind = "stdio" | "http";

export function transportKind(config: Pick<McpServerConfig, "transport" | "url">): McpTransportKind {
  if (config.transport === "stdio" || config.transport === "http") return config.transport;
  return config.url ? "http" : "stdio";
}

/** Remote when the configuration has a URL or says "http". */
export function isRemoteConfig(config: Pick<McpServerConfig, "transport" | "url">): boolean {
  return Boolean(config.url) || config.transport === "http";
}

export type McpLogLevel = "info" | "warn" | "error";

export interface McpLogEntry {
  timestamp: number;
  level: McpLogLevel;
  message: string;
}

/** A tool of a server as the views list it: its own name, without the server prefix. */
export interface McpToolDetail {
  name: string;
  description?: string;
}

export interface McpServerStatus {
  name: string;
  connected: true;
  tools: string[];
}

export interface McpTestResult {
  success: boolean;
  toolCount?: number;
  error?: string;
}
