// A platform described by a plug-in's manifest: its outgoing body, its send
// API, its inbound message shape and its token request.

import { backendFetch } from "../../base/backendFetch";
import { createLogger } from "../../base/logger";
import { BaseAdapter, jsonOf, textOf } from "../adapters/base";
import type { IMAdapterConfig, IMColor, IMInboundMessage, IMOutboundMessage, IMReplyTarget } from "../types";
import { fillTemplate, getByPath, maskSecrets } from "./template";

export interface IMPluginManifest {
  platform: string;
  displayName: string;
  shortLabel?: string;
  capabilities?: { markdown?: boolean; card?: boolean; messageUpdate?: boolean; connectionType?: string };
  maxLength?: number;
  chunkMode?: "newline" | "length";
  send?: { url: string; method?: string; headers?: Record<string, string>; bodyTemplate?: unknown; responseMessageIdPath?: string };
  auth?: { type?: string; tokenUrl?: string; bodyTemplate?: unknown; tokenPath?: string; expiresPath?: string };
  inbound?: { text: string; senderId: string; chatId: string; senderName?: string; isBotFilter?: string; isDirect?: string; isDirectAbsent?: string };
  heartbeat?: { url: string; intervalMs?: number; bodyTemplate?: unknown; authType?: string };
}

/** config.json: the bot's identity and client credentials (any other member is kept as it is). */
export type IMPluginConfig = Record<string, unknown>;

const COLORS: Record<IMColor, string> = { success: "#36a64f", warning: "#ff9800", danger: "#e53935", info: "#2196f3" };
const asText = (value: unknown) => (value === undefined || value === null ? "" : String(value));

export function basicAuthorization(clientId: string, clientSecret: string): string {
  const bytes = new TextEncoder().encode(`${clientId}:${clientSecret}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

const log = createLogger("GenericPlugin");

export class GenericPluginAdapter extends BaseAdapter {
  private manifest: IMPluginManifest;
  private userConfig: IMPluginConfig = {};

  constructor(manifest: IMPluginManifest) {
    super();
    this.manifest = manifest;
  }

  get config(): IMAdapterConfig {
    const caps = this.manifest.capabilities ?? {};
    return {
      platform: this.manifest.platform,
      displayName: this.manifest.displayName,
      maxLength: this.manifest.maxLength ?? 20000,
      chunkMode: this.manifest.chunkMode ?? "newline",
      supportsMarkdown: caps.markdown === true,
      supportsCard: caps.card === true,
      supportsMessageUpdate: caps.messageUpdate,
    };
  }

  setManifest(manifest: IMPluginManifest): void {
    this.manifest = manifest;
  }
  setUserConfig(config: IMPluginConfig): void {
    this.userConfig = config;
  }
  getUserConfig(): IMPluginConfig {
    return this.userConfig;
  }

  formatOutbound(message: IMOutboundMessage): Record<string, unknown> {
    if (message.content.length <= 3000 && !message.title) return { text: message.content };
    const attachment: Record<string, unknown> = {
      title: message.title,
      text: message.content,
      color: COLORS[message.color ?? "info"],
    };
    if (message.footer !== undefined) attachment.footer = message.footer;
    return { text: message.title ?? "", attachments: [attachment] };
  }

  async replyToChat(token: string, target: IMReplyTarget, message: IMOutboundMessage): Promise<{ messageId?: string }> {
    const platform = this.manifest.platform;
    const send = this.manifest.send;
    if (!send) throw new Error(`[${platform}] No send config in manifest`);
    const vars = { token, chatId: target.chatId, content: message.content, title: message.title ?? "", botId: asText(this.userConfig.botId) };
    const body = fillTemplate(send.bodyTemplate ?? {}, vars);
    const headers: Record<string, string> = { "Content-Type": "application/json", ...fillTemplate(send.headers ?? {}, vars) };
    if (this.manifest.auth?.type === "basic") {
      for (const name of Object.keys(headers)) if (name.toLowerCase() === "authorization") delete headers[name];
      headers.Authorization = basicAuthorization(asText(this.userConfig.clientId), asText(this.userConfig.clientSecret));
    } else if (!Object.keys(headers).some((name) => name.toLowerCase() === "authorization")) {
      headers.Authorization = `Bearer ${token}`;
    }
    const json = JSON.stringify(body);
    log.info(`${platform}: POST ${send.url} body=${maskSecrets(json, [token]).slice(0, 200)}`);
    const response = await backendFetch(send.url, { method: send.method ?? "POST", headers, body: json });
    if (!response.ok) throw new Error(`[${platform}] Reply failed: HTTP ${response.status}: ${await textOf(response)}`);
    const answer = await jsonOf(response);
    if (answer.code !== undefined && answer.code !== 0) {
      const why = [answer.msg, answer.message].find((v) => typeof v === "string" && v !== "") as string | undefined;
      throw new Error(`[${platform}] Reply error: ${why ?? "unknown"}`);
    }
    if (!send.responseMessageIdPath) return {};
    return { messageId: asText(getByPath(answer, send.responseMessageIdPath)) };
  }
}

const ASSISTANT_MENTIONS = ["@塔沃ai", "@tarvolen"];

export function parsePluginInbound(manifest: IMPluginManifest, payload: unknown): IMInboundMessage | null {
  const inbound = manifest.inbound;
  if (!inbound) return null;
  const text = getByPath(payload, inbound.text);
  const senderId = getByPath(payload, inbound.senderId);
  if (!text || !senderId) return null;
  if (inbound.isBotFilter) {
    const bot = getByPath(payload, inbound.isBotFilter);
    if (bot === true || bot === "true") return null;
  }
  const chatId = asText(getByPath(payload, inbound.chatId));
  const senderName = inbound.senderName ? asText(getByPath(payload, inbound.senderName)) : asText(senderId);
  let isDirect = false;
  if (inbound.isDirect) {
    const value = getByPath(payload, inbound.isDirect);
    isDirect = value === "direct" || value === "p2p" || value === true;
  } else if (inbound.isDirectAbsent) {
    isDirect = !getByPath(payload, inbound.isDirectAbsent);
  }
  const top = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const messageId = asText(top.message_key ?? top.message_id ?? top.msg_id);
  const botId = asText(top.bot_id);
  const raw = asText(text);
  const lower = raw.toLowerCase();
  const isMention =
    isDirect ||
    ASSISTANT_MENTIONS.some((m) => lower.includes(m)) ||
    lower.includes(`@${manifest.displayName.toLowerCase()}`) ||
    (botId !== "" && raw.includes(`@<=#${botId}=>`));
  const cleaned = raw.replace(/@<=#\d+=>\s*/g, "").replace(/@\S+\s*/g, "").trim();
  createLogger("PluginParser").info(
    `${manifest.platform}: senderId=${asText(senderId)} text=${JSON.stringify(cleaned)} isMention=${isMention} isDirect=${isDirect} messageId=${messageId} raw=${JSON.stringify(payload).slice(0, 300)}`,
  );
  return {
    senderId: asText(senderId),
    senderName,
    text: cleaned || raw,
    isMention,
    isDirect,
    chatId,
    platform: manifest.platform,
    replyContext: { platform: manifest.platform, chatId, ...(messageId ? { messageId } : {}) },
    raw: payload,
  };
}

export async function fetchPluginToken(manifest: IMPluginManifest, appId: string, appSecret: string): Promise<{ token: string; expiresAt: number }> {
  const auth = manifest.auth;
  if (!auth?.tokenUrl) throw new Error("No tokenUrl in manifest");
  const template = auth.bodyTemplate ?? { app_id: "{{appId}}", app_secret: "{{appSecret}}" };
  const body = fillTemplate(template, { appId, appSecret, token: "" });
  const response = await backendFetch(auth.tokenUrl, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  if (!response.ok) throw new Error(`[${manifest.platform}] Token fetch failed: HTTP ${response.status}`);
  const answer = await jsonOf(response);
  const tokenPath = auth.tokenPath ?? "access_token";
  const token = getByPath(answer, tokenPath);
  if (token === undefined || token === null) throw new Error(`[${manifest.platform}] Token not found at path: ${tokenPath}`);
  const lifetime = getByPath(answer, auth.expiresPath ?? "expire");
  const seconds = typeof lifetime === "number" && Number.isFinite(lifetime) ? lifetime : 7200;
  return { token: String(token), expiresAt: Date.now() + seconds * 1000 };
}
