// A DingTalk message names the address its answer is posted to. That address
// comes from outside, so it is used only when it is DingTalk's own API over
// https: a forged message must not make the assistant post its answer elsewhere.

import { invoke } from "../../platform";
import { createLogger } from "../../base/logger";

const log = createLogger("InboundRouter");
/** A private deployment's origins, comma-separated, e.g. "https://ding.corp.example". */
export const SESSION_WEBHOOK_ORIGINS_VARIABLE = "TARVOLEN_DINGTALK_WEBHOOK_ORIGINS";

const DINGTALK_ORIGINS = ["https://oapi.dingtalk.com", "https://api.dingtalk.com"];
let extraOrigins: string[] = [];

export function isTrustedSessionWebhook(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.username !== "" || url.password !== "") return false;
  return DINGTALK_ORIGINS.includes(url.origin) || extraOrigins.includes(url.origin);
}

/** Further origins taken as DingTalk's (a private deployment, a test server); null forgets them. */
export function setSessionWebhookOrigins(origins: string[] | null): void {
  extraOrigins = (origins ?? []).map((o) => new URL(o).origin);
}

/** Reads a private deployment's origins from the environment; an address that is not https is ignored. */
export async function loadSessionWebhookOrigins(): Promise<void> {
  let value = "";
  try {
    const env = await invoke<Record<string, string>>("get_env_vars", { names: [SESSION_WEBHOOK_ORIGINS_VARIABLE] });
    value = env?.[SESSION_WEBHOOK_ORIGINS_VARIABLE]?.trim() ?? "";
  } catch {
    // DingTalk's own addresses stand
  }
  const origins: string[] = [];
  for (const item of value.split(",").map((o) => o.trim()).filter(Boolean)) {
    try {
      if (new URL(item).protocol === "https:") origins.push(item);
      else log.warn(`${SESSION_WEBHOOK_ORIGINS_VARIABLE}: only https addresses are taken`);
    } catch {
      log.warn(`${SESSION_WEBHOOK_ORIGINS_VARIABLE}: not an address`);
    }
  }
  setSessionWebhookOrigins(origins);
}
