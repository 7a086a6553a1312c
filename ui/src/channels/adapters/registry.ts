// The adapters by platform (built-in first, then the plug-ins), and the
// platform labels the views and the tray show.

import { getIMPlugin, getRegisteredPluginManifests } from "../plugins/registry";
import type { IMAdapterConfig } from "../types";
import type { IMAdapter } from "./base";
import { FeishuAdapter } from "./feishu";
import { CustomAdapter, DingTalkAdapter, SlackAdapter, WeComAdapter } from "./webhookAdapters";

const builtin: Record<string, IMAdapter> = {
  feishu: new FeishuAdapter(),
  dingtalk: new DingTalkAdapter(),
  wecom: new WeComAdapter(),
  slack: new SlackAdapter(),
  custom: new CustomAdapter(),
};

export function getAdapter(platform: string): IMAdapter | undefined {
  return builtin[platform] ?? getIMPlugin(platform)?.adapter;
}

export function getAvailablePlatforms(): IMAdapterConfig[] {
  const plugins = getRegisteredPluginManifests().flatMap((m) => {
    const adapter = getIMPlugin(m.platform)?.adapter;
    return adapter ? [adapter.config] : [];
  });
  return [...Object.values(builtin).map((a) => a.config), ...plugins];
}

const SHORT_LABELS: Record<string, string> = { feishu: "飞", dingtalk: "钉", wecom: "微", slack: "SL", custom: "H" };

export function platformShortLabel(platform: string): string {
  return SHORT_LABELS[platform] ?? getIMPlugin(platform)?.manifest.shortLabel ?? platform.slice(0, 2).toUpperCase();
}

export function platformDisplayName(platform: string): string {
  return (
    getAvailablePlatforms().find((c) => c.platform === platform)?.displayName ??
    getRegisteredPluginManifests().find((m) => m.platform === platform)?.displayName ??
    platform
  );
}

export interface PlatformOption {
  value: string;
  label: string;
}

export function platformOptions(): PlatformOption[] {
  const options = getAvailablePlatforms()
    .filter((c) => c.platform !== "custom")
    .map((c) => ({ value: c.platform, label: c.displayName }));
  for (const m of getRegisteredPluginManifests()) {
    if (!options.some((o) => o.value === m.platform)) options.push({ value: m.platform, label: m.displayName });
  }
  return options;
}

export function platformOptionsWithCustom(): PlatformOption[] {
  return [...platformOptions(), { value: "custom", label: "HTTP" }];
}
