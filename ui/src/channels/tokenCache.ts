// Access tokens of the reply APIs, cached per platform and app until ten
// minutes before they expire.

import { backendFetch } from "../base/backendFetch";
import { jsonOf } from "./adapters/base";
import { getIMPlugin } from "./plugins/registry";
import { serviceBase } from "./serviceBases";

const REFRESH_MARGIN_MS = 600_000;
const DEFAULT_LIFETIME_S = 7200;
const YEAR_MS = 365 * 24 * 3_600_000;

interface Entry {
  token: string;
  expiresAt: number;
}

const seconds = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : DEFAULT_LIFETIME_S);

async function fetchToken(platform: string, appId: string, secret: string): Promise<Entry> {
  switch (platform) {
    case "feishu": {
      const base = await serviceBase("feishu");
      const response = await backendFetch(`${base}/open-apis/auth/v3/tenant_access_token/internal`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ app_id: appId, app_secret: secret }),
      });
      if (!response.ok) throw new Error(`[Feishu] Token fetch failed: HTTP ${response.status}`);
      const answer = await jsonOf(response);
      if (answer.code !== 0 || typeof answer.tenant_access_token !== "string" || !answer.tenant_access_token) {
        throw new Error(`[Feishu] Token error: ${typeof answer.msg === "string" && answer.msg ? answer.msg : "unknown"}`);
      }
      return { token: answer.tenant_access_token, expiresAt: Date.now() + seconds(answer.expire) * 1000 };
    }
    case "wecom": {
      const base = await serviceBase("wecom");
      const response = await backendFetch(`${base}/cgi-bin/gettoken?corpid=${encodeURIComponent(appId)}&corpsecret=${encodeURIComponent(secret)}`);
      if (!response.ok) throw new Error(`[WeCom] Token fetch failed: HTTP ${response.status}`);
      const answer = await jsonOf(response);
      if (answer.errcode !== 0 || typeof answer.access_token !== "string" || !answer.access_token) {
        throw new Error(`[WeCom] Token error: ${typeof answer.errmsg === "string" && answer.errmsg ? answer.errmsg : "unknown"}`);
      }
      return { token: answer.access_token, expiresAt: Date.now() + seconds(answer.expires_in) * 1000 };
    }
    case "slack":
      return { token: secret, expiresAt: Date.now() + YEAR_MS };
    case "dingtalk":
      throw new Error("DingTalk does not use token-based auth for reply");
    default: {
      const plugin = getIMPlugin(platform);
      if (plugin?.fetchToken) return plugin.fetchToken(appId, secret);
      throw new Error(`Unsupported platform for token auth: ${platform}`);
    }
  }
}

export class IMTokenCache {
  private readonly entries = new Map<string, Entry>();

  async getToken(platform: string, appId: string, secret: string): Promise<string> {
    const key = `${platform}:${appId}`;
    const cached = this.entries.get(key);
    if (cached && cached.expiresAt - Date.now() > REFRESH_MARGIN_MS) return cached.token;
    const entry = await fetchToken(platform, appId, secret);
    this.entries.set(key, entry);
    return entry.token;
  }

  invalidate(platform: string, appId: string): void {
    this.entries.delete(`${platform}:${appId}`);
  }

  clear(): void {
    this.entries.clear();
  }
}

export const imTokenCache = new IMTokenCache();
