// Hides credentials and home-folder paths in the text of a shared
// conversation. The patterns run in order, each on the result of the one
// before, so a key that one pattern replaced cannot be found again by a
// later one.

export interface RedactionPattern {
  kind: string;
  pattern: RegExp;
  /** The replacement text, or a function of the match and its groups. */
  replacement: string | ((match: string, ...groups: string[]) => string);
}

const KEY_TYPES = "(?:RSA |OPENSSH |EC |DSA |PGP |ENCRYPTED )?";

export const SHARE_REDACTION_PATTERNS: readonly RedactionPattern[] = [
  { kind: "anthropic-key", pattern: /sk-ant-[A-Za-z0-9_-]{20,}/g, replacement: "[REDACTED:anthropic-key]" },
  { kind: "openai-key", pattern: /sk-(?!ant-)[A-Za-z0-9_-]{20,}/g, replacement: "[REDACTED:openai-key]" },
  { kind: "google-api-key", pattern: /AIza[A-Za-z0-9_-]{35}/g, replacement: "[REDACTED:google-api-key]" },
  { kind: "aws-access-key", pattern: /AKIA[A-Z0-9]{16}/g, replacement: "[REDACTED:aws-access-key]" },
  { kind: "github-token", pattern: /gh[pousr]_[A-Za-z0-9_]{36,}/g, replacement: "[REDACTED:github-token]" },
  { kind: "slack-token", pattern: /xox[baprs]-[A-Za-z0-9-]{10,}/g, replacement: "[REDACTED:slack-token]" },
  {
    kind: "jwt",
    pattern: /eyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}/g,
    replacement: "[REDACTED:jwt]",
  },
  {
    kind: "private-key-block",
    // The END line must name the same kind of key as the BEGIN line.
    pattern: new RegExp(`-----BEGIN (${KEY_TYPES}PRIVATE KEY(?: BLOCK)?)-----[\\s\\S]*?-----END \\1-----`, "g"),
    replacement: "[REDACTED:private-key-block]",
  },
  {
    kind: "bearer-header",
    pattern: /(Authorization:\s*Bearer\s+)[A-Za-z0-9._-]{16,}/gi,
    replacement: (_token, header) => `${header}[REDACTED:bearer]`,
  },
  { kind: "home-path-posix", pattern: /\/(?:Users|home)\/[A-Za-z0-9._-]+(?=\/)/g, replacement: "~" },
  { kind: "home-path-windows", pattern: /[A-Za-z]:\\Users\\[A-Za-z0-9._-]+(?=\\)/g, replacement: "~" },
];

/** Strings longer than this inside structured values are left as they are (and not counted). */
export const REDACT_VALUE_MAX_STRING = 100_000;

/** The text with every pattern applied in order, and how many matches were replaced. */
export function redactText(text: string): { text: string; count: number } {
  if (!text) return { text, count: 0 };
  let current = text;
  let count = 0;
  for (const { pattern, replacement } of SHARE_REDACTION_PATTERNS) {
    pattern.lastIndex = 0;
    let found = 0;
    current = current.replace(pattern, (match: string, ...groups: string[]) => {
      found++;
      return typeof replacement === "string" ? replacement : replacement(match, ...groups);
    });
    count += found;
  }
  return { text: current, count };
}

/** A copy of a JSON value with `redactText` applied to every string in it; keys stay. */
export function redactValue(value: unknown): { value: unknown; count: number } {
  if (typeof value === "string") {
    if (value.length > REDACT_VALUE_MAX_STRING) return { value, count: 0 };
    const { text, count } = redactText(value);
    return { value: text, count };
  }
  if (Array.isArray(value)) {
    let count = 0;
    const out = value.map((item) => {
      const redacted = redactValue(item);
      count += redacted.count;
      return redacted.value;
    });
    return { value: out, count };
  }
  if (typeof value === "object" && value !== null) {
    let count = 0;
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      const redacted = redactValue(item);
      count += redacted.count;
      out[key] = redacted.value;
    }
    return { value: out, count };
  }
  return { value, count: 0 };
}
