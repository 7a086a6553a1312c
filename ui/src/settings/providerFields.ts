// What a model service's fields accept: lengths that no real key, address or
// model name comes near, and a base address that requests can actually go to.

export const PROVIDER_FIELD_LIMITS = {
  apiKey: 4096,
  baseUrl: 2048,
  modelId: 256,
} as const;

/**
 * Whether a typed base address can be used: empty (the service's default) or
 * an http(s) address with a host. Anything else would only fail later, at the
 * first message, with a transport error.
 */
export function isUsableBaseUrl(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return true;
  try {
    const url = new URL(trimmed);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
  } catch {
    return false;
  }
}
