// The skills that come with the application, by name. The skills panel uses
// the list to keep them from being edited or removed, wherever a copy lives.

export const BUILTIN_SKILL_NAMES: readonly string[] = [
  "doc-coauthoring",
  "docx",
  "pdf",
  "pptx",
  "xlsx",
  "internal-comms",
  "html-widget",
  "algorithmic-art",
  "canvas-design",
  "frontend-design",
  "brand-guidelines",
  "slack-gif-creator",
  "theme-factory",
  "claude-api",
  "mcp-builder",
  "web-artifacts-builder",
  "webapp-testing",
  "skill-creator",
  "create-agent",
  "schedule",
];

const NAMES = new Set(BUILTIN_SKILL_NAMES);

/** Installed from the application's "builtin-skills" folder, or named like a skill that ships with it. */
export function isBuiltinSkill(skill: { name: string; filePath?: string }): boolean {
  return (skill.filePath ?? "").includes("builtin-skills") || NAMES.has(skill.name);
}
