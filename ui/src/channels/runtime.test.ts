// The channel store with its secrets, the Feishu connection manager, the tray
// sync and the plug-ins, on the fake platform (plug-ins and heartbeats reach
// the recording IM server over loopback).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../conversations/chatStore";
import { getRecentLogs } from "../base/logger";
import { startChannelHarness, type ChannelHarness } from "./testing";
import { IM_CHANNEL_STORAGE_KEY, loadChannelSecrets, useIMChannelStore } from "./store";
import {
  pruneOrphanIMSessions,
  startFeishuWsManager,
  startTrayMenuSync,
  startWebhookSecretSync,
  stopFeishuWsManager,
  stopTrayMenuSync,
  stopWebhookSecretSync,
} from "./runtime";
import { connectTriggers, resetTriggerLinks } from "./triggerLinks";
import { loadIMPlugins } from "./plugins/loader";
import { getIMPlugin, needsActiveConnection } from "./plugins/registry";
import { heartbeatDelay, stopAllHeartbeats } from "./plugins/heartbeat";
import { imTokenCache } from "./tokenCache";
import { platformDisplayName, platformOptions, platformShortLabel } from "./adapters/registry";
import type { IMSession } from "./types";

let h: ChannelHarness;
beforeEach(async () => {
  h = await startChannelHarness();
  h.fake.handle("start_feishu_ws", null).handle("stop_feishu_ws", null).handle("update_tray_menu", null).handle("set_im_webhook_secrets", null);
});
afterEach(async () => {
  stopWebhookSecretSync();
  await stopFeishuWsManager();
  stopTrayMenuSync();
  stopAllHeartbeats();
  resetTriggerLinks();
  vi.useRealTimers();
  await h.dispose();
});

const store = () => useIMChannelStore.getState();
const add = (platform: string, extra: Record<string, unknown> = {}) =>
  store().addChannel({ platform, name: platform, appId: "cli_a", appSecret: "sec-a", ...extra });
const persisted = () => JSON.parse(localStorage.getItem(IM_CHANNEL_STORAGE_KEY) ?? "{}") as { state: { channels: Record<string, { appSecret: string }> } };
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
};
const session = (key: string, conversationId: string, channelId: string): IMSession => ({
  key, channelId, conversationId, lastActiveAt: Date.now(), messageCount: 1, userId: "u", userName: "u", capability: "safe_tools", platform: "dingtalk", chatId: "c",
});

describe("webhook verification secrets", () => {
  it("keeps them in the secret store, reads them back, and never writes them to local storage", async () => {
    const id = add("feishu", { webhookSecret: "vt-1", webhookKey: "ek-1" });
    await settle();
    expect(h.secrets.get(`im-channel:${id}:webhook-secret`)).toBe("vt-1");
    expect(h.secrets.get(`im-channel:${id}:webhook-key`)).toBe("ek-1");
    const stored = localStorage.getItem(IM_CHANNEL_STORAGE_KEY) ?? "";
    expect(stored).not.toContain("vt-1");
    expect(stored).not.toContain("ek-1");
    useIMChannelStore.setState((s) => {
      s.channels[id]!.webhookSecret = "";
      s.channels[id]!.webhookKey = "";
    });
    await loadChannelSecrets();
    expect(store().channels[id]).toMatchObject({ webhookSecret: "vt-1", webhookKey: "ek-1" });
    store().removeChannel(id);
    await settle();
    expect([...h.secrets.keys()].filter((k) => k.startsWith(`im-channel:${id}`))).toEqual([]);
  });

  it("hands each enabled channel's secrets to the trigger server at start and on every change", async () => {
    const sent = () => h.fake.callsTo("set_im_webhook_secrets").map((c) => (c as { channels: unknown }).channels);
    await startWebhookSecretSync();
    expect(sent()).toEqual([[]]);
    add("dingtalk");
    add("slack", { webhookSecret: "sign-1" });
    const wecom = add("wecom", { webhookSecret: "tok", webhookKey: "aes" });
    add("custom", { webhookSecret: "x" });
    await settle();
    expect(sent().at(-1)).toEqual([
      { platform: "dingtalk", secret: "sec-a", key: "" },
      { platform: "slack", secret: "sign-1", key: "" },
      { platform: "wecom", secret: "tok", key: "aes" },
      { platform: "custom", secret: "x", key: "" },
    ]);
    store().updateChannel(wecom, { enabled: false });
    await settle();
    expect(sent().at(-1)).toEqual([
      { platform: "dingtalk", secret: "sec-a", key: "" },
      { platform: "slack", secret: "sign-1", key: "" },
      { platform: "custom", secret: "x", key: "" },
    ]);
    // A change that touches no secret sends nothing new.
    const count = sent().length;
    store().updateChannel(wecom, { name: "renamed" });
    await settle();
    expect(sent()).toHaveLength(count);
  });
});

describe("channel store", () => {
  it("keeps the secret in the secret store and never in local storage", async () => {
    const id = add("dingtalk");
    await settle();
    expect(h.secrets.get(`im-channel:${id}`)).toBe("sec-a");
    expect(persisted().state.channels[id]!.appSecret).toBe("");
    store().updateChannel(id, { appSecret: "" });
    await settle();
    expect(h.secrets.has(`im-channel:${id}`)).toBe(false);
  });

  it("moves a secret an older version left in clear, and keeps it there while the move fails", async () => {
    const old = { state: { channels: { c1: { id: "c1", platform: "dingtalk", name: "old", appId: "", appSecret: "plain", enabled: true, status: "error", lastError: "x" } }, sessions: {} }, version: 1 };
    localStorage.setItem(IM_CHANNEL_STORAGE_KEY, JSON.stringify(old));
    await useIMChannelStore.persist.rehydrate();
    expect(store().channels.c1).toMatchObject({ status: "connected", appSecret: "plain" });
    expect(store().channels.c1!.lastError).toBeUndefined();
    expect(store().archivedSessions).toEqual({});

    h.fake.fail("secret_set", "keyring locked");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await loadChannelSecrets();
    await settle();
    store().updateChannel("c1", { name: "renamed" });
    expect(persisted().state.channels.c1!.appSecret).toBe("plain");

    h.fake.handle("secret_set", (args) => {
      h.secrets.set(String(args.key), String(args.value));
      return null;
    });
    await loadChannelSecrets();
    await settle();
    store().updateChannel("c1", { name: "again" });
    expect(h.secrets.get("im-channel:c1")).toBe("plain");
    expect(persisted().state.channels.c1!.appSecret).toBe("");
  });

  it("ignores an enabled flag that is not a boolean, and removing a channel takes its sessions and secret", async () => {
    const id = add("dingtalk");
    store().updateChannel(id, { enabled: "true" as unknown as boolean, name: "changed" });
    expect(store().channels[id]!.name).toBe("dingtalk");
    store().updateChannel(id, { enabled: false });
    expect(store().channels[id]!.status).toBe("disconnected");
    store().upsertSession("k", session("k", "conv", id));
    store().archiveSession("w", session("w", "conv2", id));
    store().removeChannel(id);
    await settle();
    expect([store().sessions, store().archivedSessions, h.secrets.size]).toEqual([{}, {}, 0]);
  });

  it("drops sessions whose conversation is gone", () => {
    const id = add("dingtalk");
    const kept = useChatStore.getState().createConversation(null, { skipActivate: true });
    store().upsertSession("a", session("a", kept, id));
    store().upsertSession("b", session("b", "deleted", id));
    store().archiveSession("c", session("c", "deleted", id));
    pruneOrphanIMSessions();
    expect(Object.keys(store().sessions)).toEqual(["a"]);
    expect(store().archivedSessions).toEqual({});
  });
});

describe("Feishu connection manager", () => {
  const starts = () => h.fake.callsTo("start_feishu_ws");

  it("starts with the first enabled Feishu channel and mirrors the connection's status", async () => {
    await startFeishuWsManager();
    const id = add("feishu");
    await settle();
    expect(starts()).toEqual([{ appId: "cli_a", appSecret: "sec-a" }]);
    expect(store().channels[id]!.status).toBe("connecting");
    for (const [payload, status, error] of [
      [{ connected: true, connecting: false, error: null }, "connected", undefined],
      [{ connected: false, connecting: false, error: "token refused" }, "error", "token refused"],
      [{ connected: false, connecting: false, error: null }, "disconnected", undefined],
    ] as const) {
      h.fake.deliver("feishu-ws-status", payload);
      expect([store().channels[id]!.status, store().channels[id]!.lastError]).toEqual([status, error]);
    }
    add("feishu", { appId: "cli_b" });
    await settle();
    expect(starts()).toHaveLength(1);
    store().updateChannel(id, { enabled: false });
    await settle();
    // Disabling the channel it runs on while another stays enabled moves the connection over.
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(starts().at(-1)).toEqual({ appId: "cli_b", appSecret: "sec-a" });
  });

  it("stops when the last Feishu channel is disabled, and restarts once credentials stop changing", async () => {
    const id = add("feishu");
    await startFeishuWsManager();
    for (const secret of ["s", "se", "sec", "secr"]) store().updateChannel(id, { appSecret: secret });
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(starts()).toEqual([{ appId: "cli_a", appSecret: "sec-a" }, { appId: "cli_a", appSecret: "secr" }]);
    store().updateChannel(id, { enabled: false });
    await settle();
    expect(h.fake.callsTo("stop_feishu_ws").length).toBeGreaterThanOrEqual(2);
    expect(store().channels[id]!.status).toBe("disconnected");
  });

  it("shows a failed start on the channel", async () => {
    h.fake.fail("start_feishu_ws", "Feishu WebSocket already running or connecting");
    const id = add("feishu");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await startFeishuWsManager();
    expect(store().channels[id]).toMatchObject({ status: "error", lastError: "Feishu WebSocket already running or connecting" });
  });
});

describe("tray sync", () => {
  it("sends one menu half a second after a burst of changes", async () => {
    let triggers = 2;
    const listeners: (() => void)[] = [];
    connectTriggers({ activeTriggerCount: () => triggers, subscribeTriggers: (l) => (listeners.push(l), () => undefined) });
    const feishu = add("feishu");
    add("dingtalk");
    store().upsertSession("s", session("s", "c", feishu));
    vi.useFakeTimers();
    startTrayMenuSync();
    for (let i = 0; i < 10; i++) {
      store().updateChannel(feishu, { name: `n${i}` });
      vi.advanceTimersByTime(10);
    }
    store().setChannelStatus(feishu, "error", "x");
    triggers = 3;
    listeners[0]!();
    await vi.advanceTimersByTimeAsync(499);
    expect(h.fake.callsTo("update_tray_menu")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const calls = h.fake.callsTo("update_tray_menu");
    expect(calls).toHaveLength(2);
    expect(calls[1]).toEqual({
      imChannels: [
        { platform: "feishu", label: "✗ 飞书", sessions: 1 },
        { platform: "dingtalk", label: "● 钉钉", sessions: 0 },
      ],
      triggerCount: 3,
    });
  });
});

describe("plug-ins", () => {
  const folder = "/home/tester/.tarvolen/plugins";
  const manifest = {
    platform: "xim",
    displayName: "X IM",
    capabilities: { connectionType: "heartbeat" },
    send: {
      url: "",
      headers: { "X-Bot": "{{botId}}", Authorization: "Bearer {{token}}" },
      bodyTemplate: { room: "{{chatId}}", msg: { text: "{{content}}", echo: "{{content}}" }, n: 1 },
      responseMessageIdPath: "data.id",
    },
    auth: { type: "basic" },
    heartbeat: { url: "", intervalMs: 60_000, bodyTemplate: { bot: "{{botId}}", at: "{{localIp}}:{{port}}" }, authType: "basic" },
  };

  beforeEach(() => {
    manifest.send.url = `${h.server.url}/plugin/send`;
    manifest.heartbeat.url = `${h.server.url}/plugin/heartbeat`;
    h.fake.handle("get_local_ip", "192.168.1.20").handle("get_trigger_server_port", 18080);
    h.server.script("POST", "/plugin/send", { body: { code: 0, data: { id: "m-1" } } });
    h.server.script("POST", "/plugin/heartbeat", { body: { code: 0 } });
  });

  it("loads good folders, skips a broken one, fills templates and signs with the configured client", async () => {
    const disk = { put: (p: string, text: string) => h.fake.files.write(p, text) };
    disk.put(`${folder}/xim/manifest.json`, JSON.stringify(manifest));
    disk.put(`${folder}/xim/config.json`, JSON.stringify({ botId: "b-7", clientId: "cid", clientSecret: "csecret", token: "tk-1" }));
    disk.put(`${folder}/broken/manifest.json`, JSON.stringify({ platform: "nope" }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadIMPlugins();

    const logs = getRecentLogs({ module: "PluginLoader" }).map((e) => `${e.message} ${JSON.stringify(e.data ?? "")}`);
    expect(logs.some((l) => l.includes('Failed to load plugin "broken":') && l.includes("Invalid manifest: missing platform or displayName"))).toBe(true);
    expect([needsActiveConnection("xim"), needsActiveConnection("feishu"), needsActiveConnection("dingtalk")]).toEqual([true, true, false]);
    expect([platformShortLabel("xim"), platformDisplayName("xim")]).toEqual(["XI", "X IM"]);
    expect(platformOptions().map((o) => o.value)).toEqual(["feishu", "dingtalk", "wecom", "slack", "xim"]);

    const token = await imTokenCache.getToken("xim", "", "");
    expect(token).toBe("tk-1");
    const answer = await getIMPlugin("xim")!.adapter.replyToChat!(token, { chatId: "room-1" }, { content: "你好" });
    expect(answer).toEqual({ messageId: "m-1" });
    const [sent] = h.to("/plugin/send");
    expect(sent!.body).toBe('{"room":"room-1","msg":{"text":"你好","echo":"你好"},"n":1}');
    expect(sent!.headers["x-bot"]).toBe("b-7");
    expect(sent!.headers.authorization).toBe(`Basic ${btoa("cid:csecret")}`);

    const [beat] = await h.server.waitFor((r) => r.path === "/plugin/heartbeat");
    expect(beat!.body).toBe('{"bot":"b-7","at":"192.168.1.20:18080"}');
    expect(beat!.headers.authorization).toBe(`Basic ${btoa("cid:csecret")}`);
  });

  it.each([
    [0, 10_000],
    [1, 20_000],
    [2, 40_000],
    [3, 80_000],
    [5, 300_000],
    [9, 300_000],
  ])("after %i failures waits %i ms", (failures, wait) => {
    expect(heartbeatDelay(10_000, failures)).toBe(wait);
  });
});
