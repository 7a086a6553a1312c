// The MCP client and the MCP server store and catalogue. Loading this module
// hands the connected servers' tools to the agent (the tool links).

import { connectTools } from "../agent/tools";
import { mcpManager } from "./mcpManager";

export * from "./types";
export { MCP_ADDRESSES } from "./addresses";
export { collectEnvRefNames, expandMcpConfigEnv, resolveEnvRefs, substituteEnvRefs } from "./envExpansion";
export { BackendStdioTransport } from "./stdioTransport";
export { McpManager, mcpManager, DISCONNECTED_LOG, MAX_LOG_ENTRIES, type McpServerEnd } from "./mcpManager";
export { loadMcpSdk, type McpSdk } from "./mcpSdk";
export { SECRET_MARKER, mcpSecretKey } from "./mcpSecrets";
export {
  MCP_STORE_KEY,
  MCP_STORE_VERSION,
  autoConnectMcpServers,
  configForConnecting,
  disconnectAllMcpServers,
  useMcpStore,
  type McpEntryStatus,
  type McpServerEntry,
  type McpStoreState,
} from "./mcpStore";
export {
  ensureMcpCatalogServer,
  findMcpCatalogEntry,
  installMcpCatalogEntry,
  mcpCatalogEntries,
  resolveResourceDir,
  searchMcpCatalog,
  type McpCatalogEntry,
  type McpEnsureResult,
  type McpInstallResult,
} from "./catalog";
export { exampleTexts, exampleToConfig, mcpServerExamples, type McpExampleTexts, type McpServerExample } from "./examples";
export { manageMcpServerTool, registerMcpTools } from "./manageMcpServerTool";

connectTools({
  listMcpTools: () => mcpManager.listTools(),
  isMcpServerConnected: (server) => mcpManager.isConnected(server),
  callMcpTool: (server, tool, input) => mcpManager.callTool(server, tool, input),
});

