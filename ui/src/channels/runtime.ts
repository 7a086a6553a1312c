// Ties the channels to the life of the main window: the Feishu long
// connection runs while a Feishu channel is enabled and its status shows on
// that channel, the tray lists the channels and the active triggers, and
// sessions of deleted conversations are dropped.

import { errorText, invoke, listen, type UnlistenFn } from "../platform";
import { createLogger } from "../base/logger";
import { useChatStore } from "../conversations/chatStore";
import { platformDisplayName } from "./adapters/registry";
import { useIMChannelStore } from "./store";
import { triggerLinks } from "./triggerLinks";
import type { IMChannelConfig } from "./types";

const log = createLogger("FeishuWsManager");
const TRAY_DELAY_MS = 500;

interface FeishuStatus {
  connected?: boolean;
  connecting?: boolean;
  error?: string | null;
}

const channels = () => useIMChannelStore.getState();

// ---------------------------------------------------------------------------
// Feishu connection manager

interface Held {
  channelId: string;
  appId: string;
  appSecret: string;
}

const manager = {
  current: null as Held | null,
  starting: false,
  hadEnabledFeishu: false,
  unlisten: null as UnlistenFn | null,
  unsubscribe: null as (() => void) | null,
  generation: 0,
  restartTimer: null as ReturnType<typeof setTimeout> | null,
};
const RESTART_DELAY_MS = 1_000;

function firstEnabledFeishu(): IMChannelConfig | undefined {
  return Object.values(channels().channels).find((c) => c.platform === "feishu" && c.enabled);
}

export async function startFeishuConnection(channelId: string, appId: string, appSecret: string): Promise<void> {
  if (manager.starting || manager.current?.channelId === channelId) return;
  manager.starting = true;
  manager.current = { channelId, appId, appSecret };
  channels().setChannelStatus(channelId, "connecting");
  try {
    await invoke("start_feishu_ws", { appId, appSecret });
    log.info("WebSocket started for channel", channelId);
  } catch (error) {
    const text = errorText(error);
    log.error("Failed to start WebSocket:", text);
    channels().setChannelStatus(channelId, "error", text);
  } finally {
    manager.starting = false;
  }
}

export async function stopFeishuConnection(): Promise<void> {
  const held = manager.current;
  if (!held) return;
  manager.current = null;
  try {
    await invoke("stop_feishu_ws");
    log.info("WebSocket stopped");
  } catch (error) {
    log.error("Failed to stop WebSocket:", errorText(error));
  }
  channels().setChannelStatus(held.channelId, "disconnected");
}

/**
 * Follows the channel store. Besides the change between no enabled Feishu
 * channel and some, the connection is restarted when the channel it runs on
 * is disabled while another stays enabled, when that channel's credentials
 * change, or after a start that failed once the credentials are edited: a
 * connection must never keep running on credentials the user replaced.
 */
function scheduleRestart(): void {
  // Credentials are typed a key at a time: restart once the typing has paused.
  if (manager.restartTimer) clearTimeout(manager.restartTimer);
  manager.restartTimer = setTimeout(() => {
    manager.restartTimer = null;
    const first = firstEnabledFeishu();
    if (!first || manager.starting) return;
    void stopFeishuConnection().then(() => startFeishuConnection(first.id, first.appId, first.appSecret));
  }, RESTART_DELAY_MS);
}

function onChannelsChanged(): void {
  const first = firstEnabledFeishu();
  const enabled = first !== undefined;
  const held = manager.current;
  if (enabled && !manager.hadEnabledFeishu) {
    void startFeishuConnection(first.id, first.appId, first.appSecret);
  } else if (!enabled && manager.hadEnabledFeishu) {
    void stopFeishuConnection();
  } else if (enabled && held && !manager.starting) {
    const heldChannel = channels().channels[held.channelId];
    const stale = !heldChannel || !heldChannel.enabled || heldChannel.appId !== held.appId || heldChannel.appSecret !== held.appSecret;
    if (stale) scheduleRestart();
  }
  manager.hadEnabledFeishu = enabled;
}

export async function startFeishuWsManager(): Promise<void> {
  const mine = ++manager.generation;
  const unlisten = await listen<FeishuStatus>("feishu-ws-status", (event) => {
    const held = manager.current;
    if (!held) return;
    const s = event.payload ?? {};
    const error = typeof s.error === "string" ? s.error : undefined;
    const status = s.connected ? "connected" : s.connecting ? "connecting" : error !== undefined ? "error" : "disconnected";
    channels().setChannelStatus(held.channelId, status, error);
  });
  if (mine !== manager.generation) {
    unlisten();
    return;
  }
  manager.unlisten = unlisten;
  manager.unsubscribe = useIMChannelStore.subscribe(onChannelsChanged);
  const first = firstEnabledFeishu();
  manager.hadEnabledFeishu = first !== undefined;
  if (first) await startFeishuConnection(first.id, first.appId, first.appSecret);
}

export async function stopFeishuWsManager(): Promise<void> {
  manager.generation += 1;
  manager.unlisten?.();
  manager.unlisten = null;
  manager.unsubscribe?.();
  manager.unsubscribe = null;
  manager.hadEnabledFeishu = false;
  if (manager.restartTimer) clearTimeout(manager.restartTimer);
  manager.restartTimer = null;
  await stopFeishuConnection();
}

// ---------------------------------------------------------------------------
// Tray sync

const tray = {
  timer: null as ReturnType<typeof setTimeout> | null,
  unsubscribers: [] as (() => void)[],
};

const MARKS = { connected: "●", error: "✗" } as const;

export async function syncTrayMenu(): Promise<void> {
  const { channels: all, sessions } = channels();
  const imChannels = Object.values(all)
    .filter((c) => c.enabled)
    .map((c) => ({
      platform: c.platform,
      label: `${c.status === "connected" || c.status === "error" ? MARKS[c.status] : "○"} ${platformDisplayName(c.platform, true)}`,
      sessions: Object.values(sessions).filter((s) => s.channelId === c.id).length,
    }));
  try {
    await invoke("update_tray_menu", { imChannels, triggerCount: triggerLinks().activeTriggerCount() });
  } catch {
    // the tray's menu is a mirror; the next change sends it again
  }
}

function scheduleTraySync(): void {
  if (tray.timer) clearTimeout(tray.timer);
  tray.timer = setTimeout(() => {
    tray.timer = null;
    void syncTrayMenu();
  }, TRAY_DELAY_MS);
}

export function startTrayMenuSync(): void {
  stopTrayMenuSync();
  void syncTrayMenu();
  tray.unsubscribers = [useIMChannelStore.subscribe(scheduleTraySync), triggerLinks().subscribeTriggers(scheduleTraySync)];
}

export function stopTrayMenuSync(): void {
  for (const unsubscribe of tray.unsubscribers.splice(0)) unsubscribe();
  if (tray.timer) clearTimeout(tray.timer);
  tray.timer = null;
}

// ---------------------------------------------------------------------------
// Webhook verification: the trigger server takes an IM callback only when it
// carries its platform's signature made with one of these secrets.

export interface WebhookSecretEntry {
  platform: string;
  secret: string;
  key: string;
}

/** What each enabled channel's platform signs its callbacks with; DingTalk signs with the app secret. */
export function webhookSecretsOf(all: Record<string, IMChannelConfig>): WebhookSecretEntry[] {
  const out: WebhookSecretEntry[] = [];
  for (const c of Object.values(all)) {
    if (!c.enabled) continue;
    const secret = c.platform === "dingtalk" ? c.appSecret : (c.webhookSecret ?? "");
    const key = c.platform === "feishu" || c.platform === "wecom" ? (c.webhookKey ?? "") : "";
    if (secret !== "" || key !== "") out.push({ platform: c.platform, secret, key });
  }
  return out;
}

const webhookSync = { sent: null as string | null, unsubscribe: null as (() => void) | null };

async function syncWebhookSecrets(): Promise<void> {
  const list = webhookSecretsOf(channels().channels);
  const text = JSON.stringify(list);
  if (text === webhookSync.sent) return;
  webhookSync.sent = text;
  try {
    await invoke("set_im_webhook_secrets", { channels: list });
  } catch (error) {
    // Sent again at the next change; until then the server keeps refusing what it cannot verify.
    webhookSync.sent = null;
    log.error("Handing the webhook secrets to the trigger server failed:", errorText(error));
  }
}

/** Hands the secrets over now and again whenever the channels change. */
export async function startWebhookSecretSync(): Promise<void> {
  stopWebhookSecretSync();
  webhookSync.unsubscribe = useIMChannelStore.subscribe(() => void syncWebhookSecrets());
  await syncWebhookSecrets();
}

export function stopWebhookSecretSync(): void {
  webhookSync.unsubscribe?.();
  webhookSync.unsubscribe = null;
  webhookSync.sent = null;
}

// ---------------------------------------------------------------------------

/** Drops the sessions, live and archived, whose conversation no longer exists. */
export function pruneOrphanIMSessions(): void {
  const index = useChatStore.getState().conversationIndex;
  useIMChannelStore.setState((s) => {
    for (const [key, session] of Object.entries(s.sessions)) if (!index[session.conversationId]) delete s.sessions[key];
    for (const [key, session] of Object.entries(s.archivedSessions)) if (!index[session.conversationId]) delete s.archivedSessions[key];
  });
}
