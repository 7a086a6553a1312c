// Takes credentials out of what goes into a diagnostic bundle: values under
// keys that name a secret, and anything in a text that looks like a key or
// token. Counts what it replaced, so the user sees how much was taken out.

export const REDACTED = "[REDACTED]";

const SENSITIVE_KEY_PARTS = ["apikey", "api_key", "token", "secret", "password", "auth", "authorization", "credential", "private_key"];
// Settings about token counts, not tokens.
const HARMLESS_KEYS = new Set([
  "maxtokens",
  "maxoutputtokens",
  "maxtokenslimit",
  "contextwindowsize",
  "numtokens",
  "tokenlimit",
  "tokencount",
  "tokenbudget",
  "tokenizer",
]);

const SECRET_PATTERNS: readonly RegExp[] = [
  // OpenAI-style secret keys
  /\bsk-[A-Za-z0-9_-]{20,}/g,
  // JSON Web Tokens: the header starts with the encoding of '{"'
  /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g,
  // Bearer credentials
  /\bBearer\s+[A-Za-z0-9._\-+/=]{16,}/gi,
  // GitHub personal access tokens
  /\bghp_[A-Za-z0-9]{30,}/g,
  // Google API keys
  /\bAIza[A-Za-z0-9_-]{30,}/g,
];

export function isSensitiveKey(key: string): boolean {
  const lower = key.toLowerCase();
  if (HARMLESS_KEYS.has(lower)) return false;
  return SENSITIVE_KEY_PARTS.some((part) => lower.includes(part));
}

export class Scrubber {
  /** How many values and text matches were replaced (and message texts left out). */
  count = 0;

  /** The text with every credential-looking run replaced. */
  text(input: string): string {
    let out = input;
    for (const pattern of SECRET_PATTERNS) {
      out = out.replace(pattern, () => {
        this.count += 1;
        return REDACTED;
      });
    }
    return out;
  }

  /** A copy of the value with secret keys' values and credential-looking texts replaced; cycles become "[circular]". */
  value(input: unknown): unknown {
    return this.walk(input, []);
  }

  private walk(input: unknown, ancestors: object[]): unknown {
    if (typeof input === "string") return this.text(input);
    if (input === null || typeof input !== "object") return input;
    if (ancestors.includes(input)) return "[circular]";
    ancestors.push(input);
    try {
      if (Array.isArray(input)) return input.map((item) => this.walk(item, ancestors));
      const out: Record<string, unknown> = {};
      for (const [key, member] of Object.entries(input)) {
        if (isSensitiveKey(key)) {
          // An empty value hid nothing: it is replaced all the same, but not counted.
          if (member !== "" && member !== null && member !== undefined) this.count += 1;
          out[key] = REDACTED;
        } else {
          out[key] = this.walk(member, ancestors);
        }
      }
      return out;
    } finally {
      ancestors.pop();
    }
  }
}
