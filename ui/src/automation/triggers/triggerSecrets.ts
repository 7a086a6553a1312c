// A trigger's webhook address and custom header values are credentials (the
// address itself carries the platform's token; headers carry bearer keys).
// They live in the secret store under "trigger-output:{id}" as one JSON
// record; local storage holds a marker in their place, and memory holds the
// real values once they are read back at start-up.

import { errorText, invoke } from "../../platform";
import { createLogger } from "../../base/logger";
import type { TriggerOutputConfig } from "./types";

const log = createLogger("Trigger");

/** Stands for a value kept in the secret store. */
export const OUTPUT_SECRET_MARKER = "••••••••";

export const triggerSecretKey = (id: string) => `trigger-output:${id}`;

interface OutputSecret {
  webhookUrl?: string;
  customHeaders?: Record<string, string>;
}

// What the secret store holds per trigger, as far as this run knows (its JSON text, "" for nothing).
const known = new Map<string, string>();
// Triggers whose stored record still held the values in clear (an older version):
// written back there until the secret store has them, so a failed move loses nothing.
const heldPlaintext = new Set<string>();

const isSecret = (value: string | undefined): value is string => value !== undefined && value !== "" && value !== OUTPUT_SECRET_MARKER;

function secretOf(output: TriggerOutputConfig | undefined): OutputSecret {
  const secret: OutputSecret = {};
  if (!output) return secret;
  if (isSecret(output.webhookUrl)) secret.webhookUrl = output.webhookUrl;
  const headers = Object.entries(output.customHeaders ?? {}).filter(([, value]) => isSecret(value));
  if (headers.length > 0) secret.customHeaders = Object.fromEntries(headers);
  return secret;
}

const textOf = (secret: OutputSecret) => (secret.webhookUrl !== undefined || secret.customHeaders !== undefined ? JSON.stringify(secret) : "");

/** Whether the output still holds a marker where a real value belongs. */
export function hasHiddenValues(output: TriggerOutputConfig | undefined): boolean {
  if (!output) return false;
  return output.webhookUrl === OUTPUT_SECRET_MARKER || Object.values(output.customHeaders ?? {}).some((v) => v === OUTPUT_SECRET_MARKER);
}

/** The output as local storage keeps it: markers in place of the values (unless still held in clear). */
export function storedOutput(id: string, output: TriggerOutputConfig | undefined): TriggerOutputConfig | undefined {
  if (!output || heldPlaintext.has(id)) return output;
  const out: TriggerOutputConfig = { ...output };
  if (isSecret(out.webhookUrl)) out.webhookUrl = OUTPUT_SECRET_MARKER;
  if (out.customHeaders) {
    out.customHeaders = Object.fromEntries(Object.entries(out.customHeaders).map(([name, value]) => [name, isSecret(value) ? OUTPUT_SECRET_MARKER : value]));
  }
  return out;
}

/** Notes an output read from local storage that still carries its values in clear. */
export function noteStoredOutput(id: string, output: TriggerOutputConfig | undefined): void {
  if (textOf(secretOf(output)) !== "") heldPlaintext.add(id);
}

/**
 * Keeps what the output now holds in the secret store. Values still shown as
 * the marker keep what the store has for them.
 */
export function saveOutputSecret(id: string, output: TriggerOutputConfig | undefined): void {
  if (hasHiddenValues(output)) return;
  const text = textOf(secretOf(output));
  if (known.get(id) === text && !heldPlaintext.has(id)) return;
  known.set(id, text);
  const key = triggerSecretKey(id);
  const write = text === "" ? invoke("secret_delete", { key }) : invoke("secret_set", { key, value: text });
  write.then(
    () => heldPlaintext.delete(id),
    (error: unknown) => log.warn(`The push settings of trigger ${id} stay in memory for this run only: the secret store refused them:`, errorText(error)),
  );
}

export function forgetOutputSecret(id: string): void {
  known.delete(id);
  heldPlaintext.delete(id);
  invoke("secret_delete", { key: triggerSecretKey(id) }).catch((error: unknown) => log.warn(`Removing the push settings of trigger ${id} failed:`, errorText(error)));
}

/** The output with the values the secret store holds in place of its markers; a value it lacks becomes empty. */
export async function revealOutput(id: string, output: TriggerOutputConfig): Promise<TriggerOutputConfig> {
  if (!hasHiddenValues(output)) return output;
  let text = known.get(id);
  if (text === undefined) {
    try {
      text = (await invoke<string | null>("secret_get", { key: triggerSecretKey(id) })) ?? "";
      known.set(id, text);
    } catch (error) {
      log.warn(`Reading the push settings of trigger ${id} failed:`, errorText(error));
      text = "";
    }
  }
  let secret: OutputSecret = {};
  try {
    secret = text ? (JSON.parse(text) as OutputSecret) : {};
  } catch {
    secret = {};
  }
  const out: TriggerOutputConfig = { ...output };
  if (out.webhookUrl === OUTPUT_SECRET_MARKER) out.webhookUrl = secret.webhookUrl ?? "";
  if (out.customHeaders) {
    out.customHeaders = Object.fromEntries(
      Object.entries(out.customHeaders).map(([name, value]) => [name, value === OUTPUT_SECRET_MARKER ? (secret.customHeaders?.[name] ?? "") : value]),
    );
  }
  return out;
}

/** Moves the outputs still held in clear into the secret store; answers whether any moved (local storage is then rewritten). */
export async function moveHeldPlaintext(outputOf: (id: string) => TriggerOutputConfig | undefined): Promise<boolean> {
  let moved = false;
  for (const id of [...heldPlaintext]) {
    const text = textOf(secretOf(outputOf(id)));
    try {
      if (text === "") await invoke("secret_delete", { key: triggerSecretKey(id) });
      else await invoke("secret_set", { key: triggerSecretKey(id), value: text });
      known.set(id, text);
      heldPlaintext.delete(id);
      moved = true;
    } catch (error) {
      log.warn(`Moving the push settings of trigger ${id} into the secret store failed, keeping them for now:`, errorText(error));
    }
  }
  return moved;
}

/** Forgets what this run knew (tests). */
export function resetTriggerSecrets(): void {
  known.clear();
  heldPlaintext.clear();
}
