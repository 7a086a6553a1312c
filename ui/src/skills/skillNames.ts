// The two name rules of skills that become folder names. A name read from a
// SKILL.md (an import, a package, a registry install) must be one path
// component; a name the agent or a card hands over must follow the stricter
// rule of the skills it writes.

import { parseYaml } from "./skillFormat";

const STRICT_NAME = /^[a-z0-9][a-z0-9._-]{0,63}$/;

/** Lower-case a-z, digits, ".", "_" and "-", starting with a letter or digit, at most 64 characters. */
export function isStrictSkillName(name: unknown): name is string {
  return typeof name === "string" && STRICT_NAME.test(name);
}

/** A non-empty text that is one path component: no "/" or "\", not "." or "..", no NUL. */
export function isFolderName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
}

/**
 * The front matter of a SKILL.md (or AGENT.md): "---", optional blanks and
 * empty lines, a line break, then everything up to the next line break that is
 * followed by "---". Unlike the registry's reader nothing needs to follow that
 * "---". Null when there is no such block or it is not YAML.
 */
export function leadingFrontMatter(text: string): Record<string, unknown> | null {
  const open = /^---\s*\n/.exec(text);
  if (!open) return null;
  const rest = text.slice(open[0].length);
  const close = rest.search(/\n---/);
  if (close < 0) return null;
  try {
    const data: unknown = parseYaml(rest.slice(0, close));
    return typeof data === "object" && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The skill's name from its SKILL.md text when it can name a folder; else null. */
export function readSkillName(text: string): string | null {
  const name = leadingFrontMatter(text)?.name;
  return isFolderName(name) ? name : null;
}
