// Helpers for the settings tests: a secret store in memory behind the fake
// platform, and loading the settings store from a given stored entry.

import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { SETTINGS_STORAGE_KEY, useSettingsStore, type SettingsState } from "./settingsStore";

export interface FakeSecretStore {
  fake: FakePlatform;
  entries: Map<string, string>;
  failedKeys: string[];
}

/** Installs the fake platform with the seven secret commands answered from a map. */
export function installFakeSecretStore(initial: Record<string, string> = {}): FakeSecretStore {
  const entries = new Map(Object.entries(initial));
  const store: FakeSecretStore = { fake: createFakePlatform(), entries, failedKeys: [] };
  const key = (args: Record<string, unknown>) => String(args.key);
  store.fake
    .handle("secret_get", (args) => entries.get(key(args)) ?? null)
    .handle("secret_set", (args) => {
      entries.set(key(args), String(args.value));
      store.failedKeys = store.failedKeys.filter((k) => k !== key(args));
      return null;
    })
    .handle("secret_delete", (args) => {
      entries.delete(key(args));
      store.failedKeys = store.failedKeys.filter((k) => k !== key(args));
      return null;
    })
    .handle("secret_has", (args) => entries.has(key(args)))
    .handle("secret_list", () => [...entries.keys()].sort())
    .handle("secret_failed_keys", () => [...store.failedKeys])
    .handle("secret_clear_all", (args) => {
      if (!Array.isArray(args.knownKeys)) throw "invalid args `knownKeys` for command `secret_clear_all`: missing";
      entries.clear();
      store.failedKeys = [];
      return null;
    })
    .install();
  return store;
}

/** Puts an entry in local storage (or none) and loads the settings store from it, as at start. */
export async function loadSettingsFrom(stored: { state: unknown; version: unknown } | null): Promise<SettingsState> {
  localStorage.clear();
  if (stored) localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(stored));
  await useSettingsStore.persist.rehydrate();
  return useSettingsStore.getState();
}

/** The entry the store last wrote to local storage. */
export function storedSettings(): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? "null");
}

/** Lets started but not awaited promise chains (write-throughs) settle. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
