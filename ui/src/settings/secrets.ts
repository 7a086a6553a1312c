// Start-up of the keys: reads every key from the secret store into the
// settings record (in memory only), moves keys that older versions kept in
// clear into the store, and records the names the store could not decrypt.

import { errorText } from "../platform";
import {
  SECRET_KEYS,
  heldPlaintextKeyNames,
  listFailedSecrets,
  notifySecretMigrationFailed,
  readSecret,
  releasePlaintextKey,
  writeSecret,
} from "./secretsClient";
import { useSettingsStore } from "./settingsStore";

const nonEmpty = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

/** Reads one secret, naming it in the failure so the log says which read failed. */
async function readNamed(name: string): Promise<string | null> {
  try {
    return await readSecret(name);
  } catch (error) {
    throw { name, error };
  }
}

/**
 * Run once by the application root after the settings have loaded. Never
 * rejects for a failing store: each failure is logged and the keys already in
 * memory stay usable for the run.
 */
export async function bootstrapSecrets(): Promise<void> {
  const settings = useSettingsStore.getState();
  const providerNames = settings.providers.map((p) => SECRET_KEYS.provider(p.id));

  let answers: (string | null)[];
  try {
    answers = await Promise.all([...providerNames, SECRET_KEYS.auxWebSearch, SECRET_KEYS.auxImageGen].map(readNamed));
  } catch (failure) {
    const { name, error } = failure as { name: string; error: unknown };
    console.warn("[secrets] bootstrap read failed, staying in plaintext-fallback mode:", name, error);
    const held = heldPlaintextKeyNames();
    if (held.length > 0) notifySecretMigrationFailed({ keys: held, error: errorText(error) });
    return;
  }

  const stored = new Map<string, string>();
  providerNames.forEach((name, i) => {
    const value = answers[i];
    if (nonEmpty(value)) stored.set(name, value);
  });
  const storedWebSearch = answers[providerNames.length];
  const storedImageGen = answers[providerNames.length + 1];
  if (nonEmpty(storedWebSearch)) stored.set(SECRET_KEYS.auxWebSearch, storedWebSearch);
  if (nonEmpty(storedImageGen)) stored.set(SECRET_KEYS.auxImageGen, storedImageGen);

  // Keys still in the record (left by an older version) that the store lacks.
  const moves: { name: string; key: string }[] = [];
  for (const p of settings.providers) {
    const key = p.apiKey.trim();
    const name = SECRET_KEYS.provider(p.id);
    if (key !== "" && !stored.has(name)) moves.push({ name, key });
  }
  const { webSearch, imageGen } = settings.auxiliaryServices;
  const webSearchKey = (webSearch?.apiKey ?? "").trim();
  if (webSearchKey !== "" && !stored.has(SECRET_KEYS.auxWebSearch)) moves.push({ name: SECRET_KEYS.auxWebSearch, key: webSearchKey });
  const imageGenKey = (imageGen?.apiKey ?? "").trim();
  if (imageGenKey !== "" && !stored.has(SECRET_KEYS.auxImageGen)) moves.push({ name: SECRET_KEYS.auxImageGen, key: imageGenKey });

  // A key the store already holds wins over the one in clear; that one is no longer needed.
  for (const name of stored.keys()) releasePlaintextKey(name);

  if (moves.length > 0) {
    const results = await Promise.allSettled(moves.map((m) => writeSecret(m.name, m.key)));
    const failed: string[] = [];
    let firstError: unknown;
    results.forEach((result, i) => {
      if (result.status === "fulfilled") {
        releasePlaintextKey(moves[i].name);
      } else {
        failed.push(moves[i].name);
        firstError ??= result.reason;
      }
    });
    if (failed.length === 0) {
      console.log(`[secrets] migrated ${moves.length} legacy plaintext key(s) to encrypted store`);
    } else {
      // The failed ones stay held in the stored settings and are tried again at the next start.
      console.warn("[secrets] moving legacy plaintext keys to the encrypted store failed, keeping them for now:", failed, firstError);
      notifySecretMigrationFailed({ keys: failed, error: errorText(firstError) });
    }
  }

  let failedKeys: string[] = [];
  try {
    failedKeys = await listFailedSecrets();
    if (failedKeys.length > 0) console.warn("[secrets] decrypt failed for keys:", failedKeys);
  } catch (error) {
    console.warn("[secrets] listFailedSecrets failed:", error);
    failedKeys = [];
  }

  useSettingsStore.setState((s) => {
    for (const p of s.providers) {
      const key = stored.get(SECRET_KEYS.provider(p.id));
      if (key !== undefined) p.apiKey = key;
    }
    const aux = s.auxiliaryServices;
    const webSearchStored = stored.get(SECRET_KEYS.auxWebSearch);
    if (aux.webSearch && webSearchStored !== undefined) aux.webSearch.apiKey = webSearchStored;
    const imageGenStored = stored.get(SECRET_KEYS.auxImageGen);
    if (aux.imageGen && imageGenStored !== undefined) aux.imageGen.apiKey = imageGenStored;
    s.failedSecretKeys = failedKeys;
  });
}
