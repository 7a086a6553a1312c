// The plug-in platforms loaded at start-up, by platform name.

import { createLogger } from "../../base/logger";
import type { IMAdapter } from "../adapters/base";
import type { IMInboundMessage } from "../types";

const log = createLogger("IMPlugin");

export interface IMPluginManifestSummary {
  platform: string;
  displayName: string;
  shortLabel: string;
  capabilities: { markdown?: boolean; card?: boolean; messageUpdate?: boolean; connectionType?: string };
}

export interface IMPluginRegistration {
  manifest: IMPluginManifestSummary;
  adapter: IMAdapter;
  parseInbound(payload: unknown): IMInboundMessage | null;
  fetchToken?(appId: string, appSecret: string): Promise<{ token: string; expiresAt: number }>;
}

const plugins = new Map<string, IMPluginRegistration>();

export function registerIMPlugin(registration: IMPluginRegistration): void {
  plugins.set(registration.manifest.platform, registration);
  log.info(`Registered plugin: ${registration.manifest.displayName} (${registration.manifest.platform})`);
}

export function getIMPlugin(platform: string): IMPluginRegistration | undefined {
  return plugins.get(platform);
}

export function getRegisteredPluginManifests(): IMPluginManifestSummary[] {
  return [...plugins.values()].map((p) => p.manifest);
}

/** Platforms whose channel counts as connected only while a live connection says so. */
export function needsActiveConnection(platform: string): boolean {
  const plugin = plugins.get(platform);
  if (plugin) {
    const type = plugin.manifest.capabilities.connectionType;
    return type === "websocket" || type === "heartbeat";
  }
  return platform === "feishu";
}

export function clearIMPlugins(): void {
  plugins.clear();
}
