// The interface's side of the native secret store: the names under which the
// interface keeps its credentials, and one wrapper per native command. Each
// wrapper passes the command's answer or its error text on unchanged.

import { invoke } from "../platform";

export const SECRET_KEYS = {
  /** A provider's API key (for a user-added provider, its generated id). */
  provider: (id: string): string => `provider:${id}`,
  auxWebSearch: "aux:webSearch",
  auxImageGen: "aux:imageGen",
  tarvolenAccessToken: "tarvolen:accessToken",
} as const;

export function readSecret(name: string): Promise<string | null> {
  return invoke<string | null>("secret_get", { key: name });
}

export async function writeSecret(name: string, value: string): Promise<void> {
  await invoke("secret_set", { key: name, value });
}

export async function removeSecret(name: string): Promise<void> {
  await invoke("secret_delete", { key: name });
}

/** Names the store could not decrypt when it was loaded. */
export function listFailedSecrets(): Promise<string[]> {
  return invoke<string[]>("secret_failed_keys");
}

/** Empties the whole store (the list does not limit what goes). */
export async function clearSecrets(knownKeys: string[]): Promise<void> {
  await invoke("secret_clear_all", { knownKeys });
}

/** A blank value means "no key": the stored secret is removed instead of holding white space. */
export function writeOrRemoveSecret(name: string, value: string | undefined): Promise<void> {
  return value !== undefined && value.trim() !== "" ? writeSecret(name, value) : removeSecret(name);
}

/**
 * Starts a write-through of a settings change without waiting for it; the
 * settings change stands whatever the store answers, a failure is only logged.
 */
export function startWriteThrough(label: string, write: () => Promise<void>): void {
  let pending: Promise<void>;
  try {
    pending = write();
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.catch((error: unknown) => console.warn(`[secrets] ${label} failed:`, error));
}

// Keys found in clear in the stored settings (left there by older versions).
// They are written back where they were until they are safely in the secret
// store: dropping them from local storage before that would lose them at the
// next save whenever the move fails.
const heldPlaintextKeys = new Map<string, string>();

export function holdPlaintextKey(name: string, key: string): void {
  heldPlaintextKeys.set(name, key);
}

export function heldPlaintextKey(name: string): string | undefined {
  return heldPlaintextKeys.get(name);
}

export function heldPlaintextKeyNames(): string[] {
  return [...heldPlaintextKeys.keys()];
}

export function releasePlaintextKey(name: string): void {
  heldPlaintextKeys.delete(name);
}

export function releaseAllPlaintextKeys(): void {
  heldPlaintextKeys.clear();
}

/** Plaintext keys that could not be moved into the secret store at start. */
export interface SecretMigrationFailure {
  /** The secret names whose keys stay in the stored settings for now. */
  keys: string[];
  /** The store's error text. */
  error: string;
}

export type SecretMigrationFailedListener = (failure: SecretMigrationFailure) => void;

const migrationFailedListeners = new Set<SecretMigrationFailedListener>();

/** Lets the interface tell the user (a toast) that keys could not be secured; answers the unsubscribe function. */
export function onSecretMigrationFailed(listener: SecretMigrationFailedListener): () => void {
  migrationFailedListeners.add(listener);
  return () => {
    migrationFailedListeners.delete(listener);
  };
}

export function notifySecretMigrationFailed(failure: SecretMigrationFailure): void {
  for (const listener of [...migrationFailedListeners]) {
    try {
      listener(failure);
    } catch (error) {
      console.error("[secrets] migration-failure listener threw:", error);
    }
  }
}
