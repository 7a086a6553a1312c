// "${NAME}" and "${NAME:-default}" in a server's command, URL, arguments and
// environment values, filled from the environment the native side lets the
// interface read. Headers are left alone: they go to a remote peer as typed.

import { errorText, invoke } from "../platform";
import type { McpServerConfig } from "./types";

const REFERENCE = /\$\{([^}]+)\}/g;
const NAMED_REFERENCE = /\$\{([^:}]+)(?::-[^}]*)?\}/g;

// Filled once per name for the life of the page; names the native side does
// not answer are asked for again next time.
const envCache = new Map<string, string>();

/** Forgets what the environment answered (tests). */
export function clearEnvCache(): void {
  envCache.clear();
}

export function substituteEnvRefs(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(REFERENCE, (_whole, inner: string) => {
    const split = inner.indexOf(":-");
    if (split < 0) return values[inner] ?? "";
    const value = values[inner.slice(0, split)];
    return value !== undefined && value !== "" ? value : inner.slice(split + 2);
  });
}

function referenceTexts(config: McpServerConfig): string[] {
  return [config.command ?? "", config.url ?? "", ...(config.args ?? []), ...Object.values(config.env ?? {})];
}

export function collectEnvRefNames(config: McpServerConfig): string[] {
  const names = new Set<string>();
  for (const text of referenceTexts(config)) {
    for (const match of text.matchAll(NAMED_REFERENCE)) names.add(match[1]);
  }
  return [...names];
}

export async function resolveEnvRefs(config: McpServerConfig): Promise<Record<string, string>> {
  const names = collectEnvRefNames(config);
  if (names.length === 0) return {};
  const missing = names.filter((name) => !envCache.has(name));
  if (missing.length > 0) {
    try {
      const answer = await invoke<Record<string, string>>("get_env_vars", { names: missing });
      for (const [name, value] of Object.entries(answer ?? {})) {
        if (typeof value === "string") envCache.set(name, value);
      }
    } catch (error) {
      console.warn("[EnvExpansion] Failed to load env vars:", errorText(error));
    }
  }
  const values: Record<string, string> = {};
  for (const name of names) {
    const value = envCache.get(name);
    if (value !== undefined) values[name] = value;
  }
  return values;
}

function hasReference(text: string | undefined): boolean {
  return text !== undefined && /\$\{[^}]+\}/.test(text);
}

export async function expandMcpConfigEnv(config: McpServerConfig): Promise<McpServerConfig> {
  if (!referenceTexts(config).some(hasReference)) return config;
  const values = await resolveEnvRefs(config);
  const expand = (text: string) => substituteEnvRefs(text, values);
  return {
    ...config,
    ...(config.command !== undefined && { command: expand(config.command) }),
    ...(config.url !== undefined && { url: expand(config.url) }),
    ...(config.args !== undefined && { args: config.args.map(expand) }),
    ...(config.env !== undefined && {
      env: Object.fromEntries(Object.entries(config.env).map(([key, value]) => [key, expand(value)])),
    }),
  };
}
