// The adapters by platform (built-in first, then the plug-ins), and the
// platform labels the views and the tray show.

import { getLocale } from "../../settings";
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
// The built-in platforms as the English interface names them; the adapters keep their Chinese names.
const SHORT_LABELS_EN: Record<string, string> = { feishu: "FS", dingtalk: "DT", wecom: "WC" };
const DISPLAY_NAMES_EN: Record<string, string> = { feishu: "Feishu", dingtalk: "DingTalk", wecom: "WeCom", custom: "Custom HTTP" };

export function platformShortLabel(platform: string): string {
  const english = getLocale() === "en-US" ? SHORT_LABELS_EN[platform] : undefined;
  return english ?? SHORT_LABELS[platform] ?? getIMPlugin(platform)?.manifest.shortLabel ?? platform.slice(0, 2).toUpperCase();
}

/** The platform's name in the interface's language; `asAdapter` keeps the adapter's own name (the tray's menu, drawn natively, uses it). */
export function platformDisplayName(platform: string, asAdapter = false): string {
  const english = !asAdapter && getLocale() === "en-US" ? DISPLAY_NAMES_EN[platform] : undefined;
  if (english) return english;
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
    .map((c) => ({ value: c.platform, label: platformDisplayName(c.platform) }));
  for (const m of getRegisteredPluginManifests()) {
    if (!options.some((o) => o.value === m.platform)) options.push({ value: m.platform, label: m.displayName });
  }
  return options;
}

export function platformOptionsWithCustom(): PlatformOption[] {
  return [...platformOptions(), { value: "custom", label: "HTTP" }];
}
