// The user's MCP servers and their connection state, as the views show them.
// Connecting is the manager's work; the store records what the manager
// reports. Only the configurations survive a restart: every server starts a
// run disconnected, and the enabled ones are connected once at start-up.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { errorText } from "../platform";
import { mcpManager, type McpServerEnd } from "./mcpManager";
import { forgetServerSecrets, migrateHeldPlaintext, protectConfig, revealConfig, storedForm, takeStoredPlaintext } from "./mcpSecrets";
import { killEarlierPageProcesses } from "./stdioTransport";
import type { McpServerConfig, McpToolDetail } from "./types";

export const MCP_STORE_KEY = "tarvolen-mcp-store";
export const MCP_STORE_VERSION = 1;

export type McpEntryStatus = "disconnected" | "connecting" | "reconnecting" | "connected" | "error";

export interface McpServerEntry {
  /** Environment values and headers hold the secret marker in place of their values. */
  config: McpServerConfig;
  status: McpEntryStatus;
  tools: McpToolDetail[];
  error?: string;
  lastConnectedAt?: number;
  /** Set when a connected local server's process ended by itself: what it last wrote to standard error. */
  ended?: McpServerEnd;
}

export interface McpStoreState {
  servers: Record<string, McpServerEntry>;
  isLoading: boolean;
  addServer(config: McpServerConfig): void;
  removeServer(name: string): void;
  updateServer(name: string, partial: Partial<McpServerConfig>): void;
  /** Resolves when done; a failure leaves the entry in "error" with the message (it never rejects). */
  connectServer(name: string): Promise<void>;
  disconnectServer(name: string): Promise<void>;
  clearServerError(name: string): void;
  refreshStatus(): Promise<void>;
  syncFromManager(): void;
  toggleServerEnabled(name: string): void;
  connectAllEnabled(): Promise<void>;
}

interface PersistedMcpState {
  servers: Record<string, { config: McpServerConfig; status: "disconnected"; tools: [] }>;
}

const sameTools = (a: readonly McpToolDetail[], b: readonly McpToolDetail[]) =>
  a.length === b.length && a.every((tool, i) => tool.name === b[i].name && tool.description === b[i].description);

export const useMcpStore = create<McpStoreState>()(
  persist(
    immer((set, get) => ({
      servers: {},
      isLoading: false,

      addServer(config) {
        const previous = get().servers[config.name]?.config;
        const kept = protectConfig({ ...config, enabled: config.enabled ?? true }, previous);
        set((s) => {
          s.servers[config.name] = { config: kept, status: "disconnected", tools: [] };
        });
      },

      removeServer(name) {
        const entry = get().servers[name];
        if (!entry) return;
        if (entry.status === "connected") {
          mcpManager.disconnectServer(name).catch((error: unknown) => console.error("[MCP] Failed to disconnect removed server:", error));
        }
        forgetServerSecrets(entry.config);
        set((s) => {
          delete s.servers[name];
        });
      },

      updateServer(name, partial) {
        const entry = get().servers[name];
        if (!entry) return;
        const kept = protectConfig({ ...entry.config, ...partial, name }, entry.config);
        set((s) => {
          s.servers[name].config = kept;
        });
      },

      async connectServer(name) {
        const entry = get().servers[name];
        if (!entry) return;
        set((s) => {
          s.servers[name].status = "connecting";
          delete s.servers[name].error;
          delete s.servers[name].ended;
        });
        try {
          await mcpManager.connectServer(await revealConfig(entry.config));
        } catch (error) {
          set((s) => {
            const current = s.servers[name];
            if (!current) return;
            current.status = "error";
            current.error = errorText(error);
            current.tools = [];
          });
          return;
        }
        if (!get().servers[name]) {
          // Removed while it was connecting: it must not stay connected unseen.
          await mcpManager.disconnectServer(name);
          return;
        }
        set((s) => {
          const current = s.servers[name];
          if (!current) return;
          current.status = "connected";
          current.tools = mcpManager.getServerToolDetails(name);
          current.lastConnectedAt = Date.now();
        });
      },

      async disconnectServer(name) {
        await mcpManager.disconnectServer(name);
        set((s) => {
          const current = s.servers[name];
          if (!current) return;
          current.status = "disconnected";
          current.tools = [];
          delete current.ended;
        });
      },

      clearServerError(name) {
        set((s) => {
          const current = s.servers[name];
          if (current?.status !== "error") return;
          current.status = "disconnected";
          delete current.error;
        });
      },

      async refreshStatus() {
        set((s) => {
          s.isLoading = true;
        });
        try {
          get().syncFromManager();
        } finally {
          set((s) => {
            s.isLoading = false;
          });
        }
      },

      syncFromManager() {
        const servers = get().servers;
        const changes: { name: string; status: McpEntryStatus; tools: McpToolDetail[]; ended?: McpServerEnd }[] = [];
        for (const [name, entry] of Object.entries(servers)) {
          if (mcpManager.isConnected(name)) {
            const tools = mcpManager.getServerToolDetails(name);
            if (entry.status !== "connected" || !sameTools(entry.tools, tools)) changes.push({ name, status: "connected", tools });
          } else if (entry.status === "connected") {
            const ended = mcpManager.getServerEnd(name);
            changes.push({ name, status: "disconnected", tools: [], ...(ended && { ended }) });
          }
        }
        // Log lines notify too; most notifications change nothing here.
        if (changes.length === 0) return;
        set((s) => {
          for (const change of changes) {
            const current = s.servers[change.name];
            if (!current) continue;
            current.status = change.status;
            current.tools = change.tools;
            if (change.ended) current.ended = { ...change.ended };
            else delete current.ended;
          }
        });
      },

      toggleServerEnabled(name) {
        set((s) => {
          const current = s.servers[name];
          if (current) current.config.enabled = !(current.config.enabled ?? true);
        });
      },

      async connectAllEnabled() {
        const names = Object.values(get().servers)
          .filter((entry) => entry.config.enabled !== false && entry.status === "disconnected")
          .map((entry) => entry.config.name);
        await Promise.all(names.map((name) => get().connectServer(name)));
      },
    })),
    {
      name: MCP_STORE_KEY,
      version: MCP_STORE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): PersistedMcpState => ({
        servers: Object.fromEntries(
          Object.entries(state.servers).map(([name, entry]) => [name, { config: storedForm(entry.config), status: "disconnected", tools: [] }]),
        ),
      }),
      // Older entries have the same shape; anything else starts empty.
      migrate: (persisted) => persisted as PersistedMcpState,
      merge: (persisted, current) => {
        const stored = (persisted as Partial<PersistedMcpState> | undefined)?.servers;
        const servers: Record<string, McpServerEntry> = {};
        if (stored && typeof stored === "object") {
          for (const [name, entry] of Object.entries(stored)) {
            const config = entry?.config;
            if (!config || typeof config !== "object") continue;
            servers[name] = {
              config: takeStoredPlaintext({ ...config, name, enabled: config.enabled ?? true }),
              status: "disconnected",
              tools: [],
            };
          }
        }
        return { ...current, servers };
      },
    },
  ),
);

let managerSubscription: (() => void) | null = null;

/** Once per run (until `disconnectAllMcpServers`): follows the manager and connects every enabled server. */
export async function autoConnectMcpServers(): Promise<void> {
  if (managerSubscription) return;
  const store = useMcpStore.getState();
  managerSubscription = mcpManager.subscribe(() => useMcpStore.getState().syncFromManager());
  try {
    // A reloaded page's servers are started again below; the old ones go first.
    await killEarlierPageProcesses();
    // Credentials an older version kept in clear move into the secret store first.
    if (await migrateHeldPlaintext()) useMcpStore.setState({});
    await store.connectAllEnabled();
  } catch (error) {
    console.error("[MCP] Auto-connect failed:", error);
  }
}

export async function disconnectAllMcpServers(): Promise<void> {
  managerSubscription?.();
  managerSubscription = null;
  try {
    await mcpManager.disconnectAll();
  } catch (error) {
    console.error("[MCP] Disconnect all failed:", error);
  }
}

/** The configuration with its credentials put back, for a test connection. */
export function configForConnecting(config: McpServerConfig): Promise<McpServerConfig> {
  return revealConfig(config);
}
