// Templates of plug-in manifests: texts with {{name}} placeholders inside any
// JSON value, and dotted paths into JSON payloads.

export function fillText(text: string, vars: Readonly<Record<string, string>>): string {
  let out = text;
  for (const [name, value] of Object.entries(vars)) out = out.split(`{{${name}}}`).join(value);
  return out;
}

export function fillTemplate<T>(template: T, vars: Readonly<Record<string, string>>): T {
  if (typeof template === "string") return fillText(template, vars) as T;
  if (Array.isArray(template)) return template.map((item) => fillTemplate(item, vars)) as T;
  if (template && typeof template === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(template)) out[key] = fillTemplate(value, vars);
    return out as T;
  }
  return template;
}

export function getByPath(value: unknown, path: string): unknown {
  let current: unknown = value;
  for (const step of path.split(".")) {
    if (current === null || typeof current !== "object") return undefined;
    current = (current as Record<string, unknown>)[step];
    if (current === undefined) return undefined;
  }
  return current;
}

/** Shows a secret's substituted value as asterisks in a log line. */
export function maskSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of secrets) if (secret) out = out.split(secret).join("***");
  return out;
}
