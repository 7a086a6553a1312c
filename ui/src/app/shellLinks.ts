// What the shell's views ask of modules that sit beside them and load on
// their own: for now the instant-messaging platform labels, which the
// channels module connects here when it loads (`connectShell`). Until then
// the built-in platforms get their marks below and any other its id.

import { createLinkRegistry } from "../base/linkRegistry";

export interface PlatformLabel {
  /** A short mark for a row ("飞" for Feishu). */
  short: string;
  /** The platform's display name. */
  name: string;
}

export interface ShellLinks {
  imPlatformLabel(platform: string): PlatformLabel;
}

const BUILT_IN_MARKS: Readonly<Record<string, string>> = { feishu: "飞", dingtalk: "钉", wecom: "微", slack: "SL", custom: "H" };

/** The mark of a platform without the channels module: the built-in ones', else its first two letters. */
export function defaultPlatformLabel(platform: string): PlatformLabel {
  return { short: BUILT_IN_MARKS[platform] ?? platform.slice(0, 2).toUpperCase(), name: platform };
}

function defaults(): ShellLinks {
  return { imPlatformLabel: defaultPlatformLabel };
}

const registry = createLinkRegistry<ShellLinks>(defaults);

export const connectShell = registry.connect;
export const shellLinks = registry.current;
export const resetShellLinks = registry.reset;
