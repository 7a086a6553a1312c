// What the shell's views ask of modules that sit beside them and load on
// their own: for now the instant-messaging platform labels, which the
// channels module connects here when it loads (`connectShell`). Until then
// the built-in platforms get their marks below and any other its id.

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

let links: ShellLinks = defaults();

/** Connects (or replaces) some of the shell's links. */
export function connectShell(part: Partial<ShellLinks>): void {
  links = { ...links, ...part };
}

/** The links in force now. */
export function shellLinks(): ShellLinks {
  return links;
}

/** Puts every link back to its stand-in (tests). */
export function resetShellLinks(): void {
  links = defaults();
}
