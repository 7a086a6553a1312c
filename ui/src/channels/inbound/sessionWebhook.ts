// A DingTalk message names the address its answer is posted to. That address
// comes from outside, so it is used only when it is DingTalk's own API over
// https: a forged message must not make the assistant post its answer elsewhere.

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
