// Instant-messaging channels: the channel store, the platform adapters and
// tokens, plug-ins, inbound routing with sessions and replies, and the
// runtime that follows the main window.

import { connectChatStore } from "../conversations/chatStoreLinks";
import { removeConversationSessions } from "./store";

export * from "./types";
export * from "./store";
export * from "./serviceBases";
export * from "./tokenCache";
export * from "./triggerLinks";
export { BaseAdapter, chunkByLength, chunkByNewline, setAdapterSleep, type IMAdapter } from "./adapters/base";
export { FeishuAdapter } from "./adapters/feishu";
export { CustomAdapter, DingTalkAdapter, SlackAdapter, WeComAdapter, toMrkdwn } from "./adapters/webhookAdapters";
export * from "./adapters/registry";
export * from "./plugins/registry";
export { GenericPluginAdapter, fetchPluginToken, parsePluginInbound, type IMPluginConfig, type IMPluginManifest } from "./plugins/generic";
export { loadIMPlugin, loadIMPlugins } from "./plugins/loader";
export { heartbeatDelay, startHeartbeat, stopAllHeartbeats, stopHeartbeat } from "./plugins/heartbeat";
export { fillTemplate, getByPath } from "./plugins/template";
export * from "./inbound/parsers";
export { loadSessionWebhookOrigins } from "./inbound/sessionWebhook";
export * from "./inbound/access";
export * from "./inbound/sessionManager";
export * from "./inbound/streamingReply";
export * from "./inbound/router";
export * from "./inbound/dispatcher";
export * from "./runtime";

connectChatStore({ removeIMSessions: removeConversationSessions });
