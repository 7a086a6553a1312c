// What the panel's sections read from the MCP client, which is built on its
// own: the configured servers with their live state, and the call that
// starts connecting them. The client connects its part here when it loads
// (`connectPanelSections`); until then the stand-in answers no servers.

import { createStore, type StoreApi } from "zustand/vanilla";
import { createLinkRegistry } from "../../../base/linkRegistry";

export type McpServerStatus = "disconnected" | "connecting" | "reconnecting" | "connected" | "error";

/** The part of one MCP server entry the connectors list shows. */
export interface McpServerView {
  config: { name: string };
  status: McpServerStatus;
  tools: readonly { name: string }[];
}

/** The part of the MCP store the sections read. */
export interface McpStoreView {
  /** Server name -> entry, in the store's order. */
  servers: Record<string, McpServerView>;
  /** True while the store refreshes from the MCP manager. */
  isLoading: boolean;
}

export interface PanelSectionLinks {
  mcpStore: StoreApi<McpStoreView>;
  /** Starts connecting the enabled servers, once per run; later calls do nothing. */
  autoConnectMcpServers(): void;
}

function defaults(): PanelSectionLinks {
  return {
    mcpStore: createStore<McpStoreView>()(() => ({ servers: {}, isLoading: false })),
    autoConnectMcpServers: () => undefined,
  };
}

const registry = createLinkRegistry<PanelSectionLinks>(defaults);

export const connectPanelSections = registry.connect;
export const panelSectionLinks = registry.current;
export const resetPanelSectionLinks = registry.reset;
