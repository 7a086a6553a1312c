// A skill's name as its SKILL.md gives it, under the name rules of ./skillNameRules.

import { parseYaml } from "./skillFormat";
import { isFolderName } from "./skillNameRules";

export { isFolderName, isStrictSkillName } from "./skillNameRules";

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
