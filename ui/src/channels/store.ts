// The channels and their sessions. Persisted in local storage without the
// app secrets: those live in the secret store under im-channel:{id} and are
// read back into memory at start-up.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { errorText, invoke } from "../platform";
import { generateId } from "../base/ids";
import { createLogger } from "../base/logger";
import { needsActiveConnection } from "./plugins/registry";
import type { IMCapability, IMChannelConfig, IMChannelStatus, IMResponseMode, IMSession } from "./types";

const log = createLogger("IMChannelStore");

export const IM_CHANNEL_STORAGE_KEY = "tarvolen-im-channel";
const ARCHIVE_KEEP_MS = 86_400_000;

export const imChannelSecretKey = (id: string) => `im-channel:${id}`;
/** Where a channel's webhook verification secrets are kept in the secret store. */
export const imWebhookSecretKey = (id: string, field: WebhookField) => `im-channel:${id}:${field === "webhookSecret" ? "webhook-secret" : "webhook-key"}`;
type WebhookField = "webhookSecret" | "webhookKey";
const WEBHOOK_FIELDS: WebhookField[] = ["webhookSecret", "webhookKey"];

export interface NewChannel {
  platform: string;
  name: string;
  appId: string;
  appSecret: string;
  webhookSecret?: string;
  webhookKey?: string;
  capability?: IMCapability;
  responseMode?: IMResponseMode;
  allowedUsers?: string[];
  workspacePaths?: string[];
  sessionTimeoutMinutes?: number;
}

export interface IMChannelState {
  channels: Record<string, IMChannelConfig>;
  sessions: Record<string, IMSession>;
  archivedSessions: Record<string, IMSession>;
  addChannel(input: NewChannel): string;
  updateChannel(id: string, patch: Partial<IMChannelConfig>): void;
  removeChannel(id: string): void;
  setChannelStatus(id: string, status: IMChannelStatus, error?: string): void;
  upsertSession(key: string, session: IMSession): void;
  removeSession(key: string): void;
  incrementSessionRound(key: string): void;
  archiveSession(windowKey: string, session: IMSession): void;
  removeArchivedSession(windowKey: string): void;
  getChannelsByPlatform(platform: string): IMChannelConfig[];
}

// Secrets an older version left in clear in the stored record: written back
// there until they are safely in the secret store, so a failed move loses nothing.
const heldPlaintext = new Map<string, string>();

function storeSecret(id: string, secret: string): void {
  const key = imChannelSecretKey(id);
  const write = secret === "" ? invoke("secret_delete", { key }) : invoke("secret_set", { key, value: secret });
  write.then(
    () => heldPlaintext.delete(id),
    (error: unknown) => log.warn(`The app secret of channel ${id} stays in memory for this run only: the secret store refused it:`, errorText(error)),
  );
}

function storeWebhookSecret(id: string, field: WebhookField, value: string): void {
  const key = imWebhookSecretKey(id, field);
  const write = value === "" ? invoke("secret_delete", { key }) : invoke("secret_set", { key, value });
  write.catch((error: unknown) => log.warn(`A webhook secret of channel ${id} stays in memory for this run only: the secret store refused it:`, errorText(error)));
}

function connectedWhenEnabled(channel: IMChannelConfig): IMChannelStatus {
  return channel.enabled && !needsActiveConnection(channel.platform) ? "connected" : "disconnected";
}

interface Persisted {
  channels?: Record<string, IMChannelConfig>;
  sessions?: Record<string, IMSession>;
  archivedSessions?: Record<string, IMSession>;
}

export const useIMChannelStore = create<IMChannelState>()(
  persist(
    immer((set, get) => ({
      channels: {},
      sessions: {},
      archivedSessions: {},

      addChannel(input) {
        const id = generateId();
        const now = Date.now();
        const channel: IMChannelConfig = {
          id,
          platform: input.platform,
          name: input.name,
          appId: input.appId,
          appSecret: input.appSecret,
          ...(input.webhookSecret ? { webhookSecret: input.webhookSecret } : {}),
          ...(input.webhookKey ? { webhookKey: input.webhookKey } : {}),
          capability: input.capability ?? "safe_tools",
          responseMode: input.responseMode ?? "mention_only",
          allowedUsers: input.allowedUsers ?? [],
          workspacePaths: input.workspacePaths ?? [],
          sessionTimeoutMinutes: input.sessionTimeoutMinutes ?? 0,
          enabled: true,
          status: "disconnected",
          createdAt: now,
          updatedAt: now,
        };
        // Platforms without a live connection count as connected whenever they are enabled.
        channel.status = connectedWhenEnabled(channel);
        set((s) => {
          s.channels[id] = channel;
        });
        storeSecret(id, input.appSecret);
        for (const field of WEBHOOK_FIELDS) {
          const value = input[field];
          if (value) storeWebhookSecret(id, field, value);
        }
        return id;
      },

      updateChannel(id, patch) {
        const channel = get().channels[id];
        if (!channel) return;
        if ("enabled" in patch && typeof patch.enabled !== "boolean") return;
        set((s) => {
          const c = s.channels[id]!;
          Object.assign(c, patch, { id, updatedAt: Date.now() });
          if ("enabled" in patch && !needsActiveConnection(c.platform)) c.status = c.enabled ? "connected" : "disconnected";
        });
        if (patch.appSecret !== undefined) storeSecret(id, patch.appSecret);
        for (const field of WEBHOOK_FIELDS) if (patch[field] !== undefined) storeWebhookSecret(id, field, patch[field]);
      },

      removeChannel(id) {
        if (!get().channels[id]) return;
        set((s) => {
          delete s.channels[id];
          for (const [key, session] of Object.entries(s.sessions)) if (session.channelId === id) delete s.sessions[key];
          for (const [key, session] of Object.entries(s.archivedSessions)) if (session.channelId === id) delete s.archivedSessions[key];
        });
        heldPlaintext.delete(id);
        for (const key of [imChannelSecretKey(id), ...WEBHOOK_FIELDS.map((f) => imWebhookSecretKey(id, f))])
          invoke("secret_delete", { key }).catch((error: unknown) => log.warn("Removing a channel secret failed:", errorText(error)));
      },

      setChannelStatus(id, status, error) {
        if (!get().channels[id]) return;
        set((s) => {
          const c = s.channels[id]!;
          c.status = status;
          if (error === undefined) delete c.lastError;
          else c.lastError = error;
        });
      },

      upsertSession(key, session) {
        set((s) => {
          s.sessions[key] = { ...session, key };
        });
      },
      removeSession(key) {
        set((s) => {
          delete s.sessions[key];
        });
      },
      incrementSessionRound(key) {
        set((s) => {
          const session = s.sessions[key];
          if (!session) return;
          session.messageCount += 1;
          session.lastActiveAt = Date.now();
        });
      },
      archiveSession(windowKey, session) {
        set((s) => {
          s.archivedSessions[windowKey] = { ...session };
        });
      },
      removeArchivedSession(windowKey) {
        set((s) => {
          delete s.archivedSessions[windowKey];
        });
      },
      getChannelsByPlatform(platform) {
        return Object.values(get().channels).filter((c) => c.platform === platform);
      },
    })),
    {
      name: IM_CHANNEL_STORAGE_KEY,
      version: 2,
      storage: createJSONStorage(() => localStorage),
      partialize: (state: IMChannelState): Persisted => ({
        channels: Object.fromEntries(
          Object.entries(state.channels).map(([id, c]: [string, IMChannelConfig]) => {
            const { webhookSecret: _secret, webhookKey: _key, ...kept } = c;
            return [id, { ...kept, appSecret: heldPlaintext.get(id) ?? "" }];
          }),
        ),
        sessions: state.sessions,
        archivedSessions: state.archivedSessions,
      }),
      migrate: (stored, version) => {
        const state = (stored ?? {}) as Persisted;
        if (version < 2) state.archivedSessions = {};
        return state as unknown as IMChannelState;
      },
      merge: (stored, current) => {
        const state = (stored ?? {}) as Persisted;
        const now = Date.now();
        const channels: Record<string, IMChannelConfig> = {};
        for (const [id, c] of Object.entries(state.channels ?? {})) {
          const channel: IMChannelConfig = { ...c, enabled: typeof c.enabled === "boolean" ? c.enabled : false };
          delete channel.lastError;
          channel.status = connectedWhenEnabled(channel);
          channels[id] = channel;
        }
        const archivedSessions = Object.fromEntries(
          Object.entries(state.archivedSessions ?? {}).filter(([, s]) => now - s.lastActiveAt <= ARCHIVE_KEEP_MS),
        );
        return { ...current, channels, sessions: state.sessions ?? {}, archivedSessions };
      },
    },
  ),
);

/**
 * Reads every channel's secret back into memory. A record an older version
 * stored with its secret in clear has that secret moved into the secret store.
 */
export async function loadChannelSecrets(): Promise<void> {
  const store = useIMChannelStore;
  for (const channel of Object.values(store.getState().channels)) {
    for (const field of WEBHOOK_FIELDS) {
      try {
        const value = await invoke<string | null>("secret_get", { key: imWebhookSecretKey(channel.id, field) });
        if (value)
          store.setState((s) => {
            const c = s.channels[channel.id];
            if (c) c[field] = value;
          });
      } catch (error) {
        log.warn(`Reading a webhook secret of channel ${channel.id} failed:`, errorText(error));
      }
    }
    let stored: string | null = null;
    try {
      stored = await invoke<string | null>("secret_get", { key: imChannelSecretKey(channel.id) });
    } catch (error) {
      log.warn(`Reading the app secret of channel ${channel.id} failed:`, errorText(error));
      store.setState((s) => {
        const c = s.channels[channel.id];
        if (c) c.appSecret = "";
      });
      continue;
    }
    if (stored) {
      store.setState((s) => {
        const c = s.channels[channel.id];
        if (c) c.appSecret = stored!;
      });
    } else if (channel.appSecret) {
      heldPlaintext.set(channel.id, channel.appSecret);
      storeSecret(channel.id, channel.appSecret);
    }
  }
}

/** Removes every session and archived session of a conversation. */
export function removeConversationSessions(conversationId: string): void {
  useIMChannelStore.setState((s) => {
    for (const [key, session] of Object.entries(s.sessions)) if (session.conversationId === conversationId) delete s.sessions[key];
    for (const [key, session] of Object.entries(s.archivedSessions)) if (session.conversationId === conversationId) delete s.archivedSessions[key];
  });
}
