// The two name rules of skills that become folder names. A name read from a
// SKILL.md (an import, a package, a registry install) must be one path
// component; a name the agent or a card hands over must follow the stricter
// rule of the skills it writes.

const STRICT_NAME = /^[a-z0-9][a-z0-9._-]{0,63}$/;

/** Lower-case a-z, digits, ".", "_" and "-", starting with a letter or digit, at most 64 characters. */
export function isStrictSkillName(name: unknown): name is string {
  return typeof name === "string" && STRICT_NAME.test(name);
}

/** A non-empty text that is one path component: no "/" or "\", not "." or "..", no NUL. */
export function isFolderName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
}
