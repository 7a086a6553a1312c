// The MCP library, loaded on first use: its client, and the two remote
// transports. A part that fails to load is left out; without the client
// nothing connects, and the next connection tries the loading again.

import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import type { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import type { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import type { jsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/types.js";
import "../base/zod"; // its settings before the SDK's schemas are used
import { errorText } from "../platform";

export type SdkClient = Pick<Client, "connect" | "listTools" | "callTool" | "close">;
export type SdkClientConstructor = new (...args: ConstructorParameters<typeof Client>) => SdkClient;

export interface McpSdk {
  Client?: SdkClientConstructor;
  StreamableHTTPClientTransport?: typeof StreamableHTTPClientTransport;
  SSEClientTransport?: typeof SSEClientTransport;
  /**
   * Checks tools' structured results against their output schemas without
   * compiling code: the page's policy forbids evaluating generated code.
   */
  createValidator?: () => jsonSchemaValidator;
}

export type McpSdkLoader = () => Promise<McpSdk | null>;

let loaded: McpSdk | null = null;

/** Loads the library once per page; answers null (and logs why) while its client part is missing. */
export async function loadMcpSdk(): Promise<McpSdk | null> {
  if (loaded) return loaded;
  const [client, streamable, sse, validation] = await Promise.allSettled([
    import("@modelcontextprotocol/sdk/client/index.js"),
    import("@modelcontextprotocol/sdk/client/streamableHttp.js"),
    import("@modelcontextprotocol/sdk/client/sse.js"),
    import("@modelcontextprotocol/sdk/validation/cfworker"),
  ]);
  if (client.status === "rejected") {
    console.warn("[MCP] Client not available:", errorText(client.reason));
    return null;
  }
  console.log("[MCP] Client loaded");
  const sdk: McpSdk = { Client: client.value.Client };
  if (streamable.status === "fulfilled") {
    sdk.StreamableHTTPClientTransport = streamable.value.StreamableHTTPClientTransport;
    console.log("[MCP] StreamableHTTP transport loaded");
  }
  if (sse.status === "fulfilled") {
    sdk.SSEClientTransport = sse.value.SSEClientTransport;
    console.log("[MCP] SSE transport loaded");
  }
  if (validation.status === "fulfilled") {
    const { CfWorkerJsonSchemaValidator } = validation.value;
    sdk.createValidator = () => new CfWorkerJsonSchemaValidator();
  }
  console.log("[MCP] SDK loaded successfully");
  loaded = sdk;
  return sdk;
}
