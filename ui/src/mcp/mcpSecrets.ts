// A server's environment values and headers are credentials (API keys,
// tokens): they live in the native secret store under
// "mcp:{server}:env:{NAME}" and "mcp:{server}:header:{NAME}". The stored
// configuration and everything shown carry a marker in their place; the real
// values are put back only for connecting.

import { readSecret, removeSecret, writeSecret } from "../settings";
import { errorText } from "../platform";
import type { McpServerConfig } from "./types";

/** Stands for a value kept in the secret store. Typed back unchanged, it keeps that value. */
export const SECRET_MARKER = "••••••••";

type Part = "env" | "header";

export function mcpSecretKey(server: string, part: Part, name: string): string {
  return `mcp:${server}:${part}:${name}`;
}

// Values known this run: written here, read back, or found in clear in an
// older stored configuration. Connecting never waits for the store when the
// value is here.
const known = new Map<string, string>();

// Values found in clear in the stored configuration. They are written back
// there until the secret store holds them: dropping them before that would
// lose them whenever the move fails.
const heldPlaintext = new Map<string, string>();

const PARTS: { part: Part; field: "env" | "headers" }[] = [
  { part: "env", field: "env" },
  { part: "header", field: "headers" },
];

function isSecretValue(value: string): boolean {
  return value !== "" && value !== SECRET_MARKER;
}

/**
 * The configuration to keep: every non-empty value replaced by the marker.
 * New values go to the secret store (and are known at once); names that
 * `previous` had and `config` no longer has are removed from it.
 */
export function protectConfig(config: McpServerConfig, previous?: McpServerConfig): McpServerConfig {
  const out: McpServerConfig = { ...config };
  for (const { part, field } of PARTS) {
    const values = config[field];
    const before = previous?.name === config.name ? (previous[field] ?? {}) : {};
    if (values) {
      const masked: Record<string, string> = {};
      for (const [name, value] of Object.entries(values)) {
        const key = mcpSecretKey(config.name, part, name);
        if (value === SECRET_MARKER) {
          masked[name] = SECRET_MARKER;
        } else if (value === "") {
          masked[name] = "";
          if (before[name] === SECRET_MARKER) forget(key);
        } else {
          masked[name] = SECRET_MARKER;
          store(key, value);
        }
      }
      out[field] = masked;
    }
    for (const name of Object.keys(before)) {
      if (!values || !(name in values)) forget(mcpSecretKey(config.name, part, name));
    }
  }
  return out;
}

function store(key: string, value: string): void {
  known.set(key, value);
  heldPlaintext.delete(key);
  writeSecret(key, value).catch((error: unknown) => console.warn(`[MCP] Could not keep ${key} in the secret store:`, errorText(error)));
}

function forget(key: string): void {
  known.delete(key);
  heldPlaintext.delete(key);
  removeSecret(key).catch((error: unknown) => console.warn(`[MCP] Could not remove ${key} from the secret store:`, errorText(error)));
}

/** Removes every secret of a server that goes away. */
export function forgetServerSecrets(config: McpServerConfig): void {
  for (const { part, field } of PARTS) {
    for (const [name, value] of Object.entries(config[field] ?? {})) {
      if (value === SECRET_MARKER) forget(mcpSecretKey(config.name, part, name));
    }
  }
}

/** The configuration with its real values, for connecting. A value the store lacks becomes empty. */
export async function revealConfig(config: McpServerConfig): Promise<McpServerConfig> {
  const out: McpServerConfig = { ...config };
  for (const { part, field } of PARTS) {
    const values = config[field];
    if (!values) continue;
    const entries = await Promise.all(
      Object.entries(values).map(async ([name, value]): Promise<[string, string]> => {
        if (value !== SECRET_MARKER) return [name, value];
        const key = mcpSecretKey(config.name, part, name);
        const held = known.get(key);
        if (held !== undefined) return [name, held];
        try {
          const stored = await readSecret(key);
          if (stored !== null) {
            known.set(key, stored);
            return [name, stored];
          }
          console.warn(`[MCP] No stored value for ${key}`);
        } catch (error) {
          console.warn(`[MCP] Could not read ${key} from the secret store:`, errorText(error));
        }
        return [name, ""];
      }),
    );
    out[field] = Object.fromEntries(entries);
  }
  return out;
}

/** A configuration as read from local storage: values in clear are held (and known), the marker put in their place. */
export function takeStoredPlaintext(config: McpServerConfig): McpServerConfig {
  const out: McpServerConfig = { ...config };
  for (const { part, field } of PARTS) {
    const values = config[field];
    if (!values) continue;
    const masked: Record<string, string> = {};
    for (const [name, value] of Object.entries(values)) {
      if (isSecretValue(value)) {
        const key = mcpSecretKey(config.name, part, name);
        heldPlaintext.set(key, value);
        known.set(key, value);
        masked[name] = SECRET_MARKER;
      } else {
        masked[name] = value;
      }
    }
    out[field] = masked;
  }
  return out;
}

/** The configuration as written to local storage: markers, except values still held in clear. */
export function storedForm(config: McpServerConfig): McpServerConfig {
  if (heldPlaintext.size === 0) return config;
  const out: McpServerConfig = { ...config };
  for (const { part, field } of PARTS) {
    const values = config[field];
    if (!values) continue;
    out[field] = Object.fromEntries(
      Object.entries(values).map(([name, value]) => [name, heldPlaintext.get(mcpSecretKey(config.name, part, name)) ?? value]),
    );
  }
  return out;
}

/** Moves the held values into the secret store; answers whether any moved (the stored form then changed). */
export async function migrateHeldPlaintext(): Promise<boolean> {
  const moves = [...heldPlaintext.entries()];
  if (moves.length === 0) return false;
  const results = await Promise.allSettled(moves.map(([key, value]) => writeSecret(key, value)));
  let moved = 0;
  results.forEach((result, i) => {
    const [key, value] = moves[i];
    if (result.status === "fulfilled") {
      // Only when nothing replaced it meanwhile.
      if (heldPlaintext.get(key) === value) heldPlaintext.delete(key);
      moved++;
    } else {
      console.warn(`[MCP] Moving ${key} into the secret store failed, keeping it for now:`, errorText(result.reason));
    }
  });
  if (moved > 0) console.log(`[MCP] migrated ${moved} server credential(s) to the encrypted store`);
  return moved > 0;
}

/** Forgets everything known and held (tests). */
export function resetMcpSecrets(): void {
  known.clear();
  heldPlaintext.clear();
}
