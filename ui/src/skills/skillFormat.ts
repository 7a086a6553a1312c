// The two definition file formats: "SKILL.md" (a skill's instructions) and
// "AGENT.md" (a persona's system prompt). Both are YAML front matter between
// "---" lines followed by a Markdown body. On disk the keys are kebab-case;
// in memory the fields are camelCase.

import { parse as parseYaml, stringify as stringifyYaml } from "yaml";

export { parseYaml, stringifyYaml };

/** Where a skill was found; earlier sources hide later ones of the same name. */
export type SkillSource = "project" | "project-standard" | "workspace-auto" | "draft" | "user" | "standard" | "builtin";

export interface SkillHookCommand {
  type: "command";
  command: string;
}

export interface SkillHookEntry {
  /** A tool pattern; "*" when the file gave none. */
  matcher: string;
  hooks: SkillHookCommand[];
}

export interface SkillHooks {
  PreToolUse?: SkillHookEntry[];
  PostToolUse?: SkillHookEntry[];
}

export interface SkillDefinition {
  name: string;
  description: string;
  trigger?: string;
  doNotTrigger?: string;
  /** False only when the file says so. */
  userInvocable: boolean;
  disableAutoInvoke?: boolean;
  argumentHint?: string;
  allowedTools?: string[];
  blockedTools?: string[];
  requiredTools?: string[];
  model?: string;
  maxTurns?: number;
  /** "fork" runs the skill as a task of its own. */
  context: string;
  tags?: string[];
  /** Skills activated together with this one. */
  chain?: string[];
  /** The agent whose system prompt is the identity in fork mode. */
  agent?: string;
  /** Skills whose bodies are preloaded in fork mode. */
  preloadSkills?: string[];
  hooks?: SkillHooks;
  license?: string;
  compatibility?: unknown;
  metadata?: unknown;
  /** The trimmed body. */
  content: string;
  filePath: string;
  skillDir: string;
  source: SkillSource;
}

/** A skill as lists show it: without its body and its place on disk. */
export type SkillSummary = Omit<SkillDefinition, "content" | "filePath" | "skillDir">;

/** The front matter a caller writes: what `serializeSkillFile` knows, all but the name optional. */
export type SkillFrontMatter = Partial<Omit<SkillDefinition, "content" | "filePath" | "skillDir" | "source">> & {
  name: string;
};

export type AgentMemory = "session" | "project" | "user";

/** Texts keyed by locale ("en-US"). */
export type LocaleMap<T> = Record<string, T>;

export interface AgentDefinition {
  name: string;
  description: string;
  avatar?: string;
  /** "inherit" means the active model. */
  model?: string;
  maxTurns?: number;
  tools?: string[];
  disallowedTools?: string[];
  skills?: string[];
  memory: AgentMemory;
  background: boolean;
  intro?: string;
  expertise?: string[];
  samplePrompts?: string[];
  category?: string;
  tags?: string[];
  systemPrompt: string;
  /** "__builtin__" for the agents that come with the program. */
  filePath: string;
  displayNames?: LocaleMap<string>;
  descriptions?: LocaleMap<string>;
  intros?: LocaleMap<string>;
  expertiseI18n?: LocaleMap<string[]>;
  samplePromptsI18n?: LocaleMap<string[]>;
  tagsI18n?: LocaleMap<string[]>;
}

export type AgentSummary = Omit<AgentDefinition, "systemPrompt" | "filePath">;

export type AgentFrontMatter = Partial<Omit<AgentDefinition, "systemPrompt" | "filePath">> & { name: string };

type Loose = Record<string, unknown>;

// "---", optional blanks, a line break, the front matter, then a line that is
// "---" with optional blanks and its own line break; the rest is the body.
const FRONT_MATTER = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*\r?\n([\s\S]*)$/;

/** The front matter as an object and the untrimmed body; null when the text has no valid front matter. */
export function splitFrontMatter(text: string): { data: Loose; body: string } | null {
  const match = FRONT_MATTER.exec(text);
  if (!match) return null;
  let data: unknown;
  try {
    data = parseYaml(match[1]);
  } catch {
    return null;
  }
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  return { data: data as Loose, body: match[2] };
}

/** The folder of a file: everything before its last "/" ("/" when there is none). */
function parentOf(filePath: string): string {
  const at = filePath.lastIndexOf("/");
  return at <= 0 ? "/" : filePath.slice(0, at);
}

/**
 * A tool list: a YAML list keeps its texts; a text is split at blanks outside
 * parentheses, so "Bash(git diff:*) Read" is two entries.
 */
export function parseToolList(value: unknown): string[] | undefined {
  if (Array.isArray(value)) return value.filter((item): item is string => typeof item === "string");
  if (typeof value !== "string") return undefined;
  const pieces: string[] = [];
  let current = "";
  let depth = 0;
  for (const ch of value) {
    if (ch === "(") depth += 1;
    else if (ch === ")") depth = Math.max(0, depth - 1);
    if (/\s/.test(ch) && depth === 0) {
      if (current !== "") pieces.push(current);
      current = "";
    } else {
      current += ch;
    }
  }
  if (current !== "") pieces.push(current);
  return pieces.length > 0 ? pieces : undefined;
}

function isObject(value: unknown): value is Loose {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function parseHookEntries(list: unknown[]): SkillHookEntry[] {
  return list.filter(isObject).map((item) => ({
    matcher: item.matcher === undefined || item.matcher === null ? "*" : String(item.matcher),
    hooks: (Array.isArray(item.hooks) ? item.hooks : []).filter(isObject).map((hook) => ({
      type: "command" as const,
      command: hook.command === undefined || hook.command === null ? "" : String(hook.command),
    })),
  }));
}

export function parseHooks(value: unknown): SkillHooks | undefined {
  if (!isObject(value)) return undefined;
  const hooks: SkillHooks = {};
  if (Array.isArray(value.PreToolUse)) hooks.PreToolUse = parseHookEntries(value.PreToolUse);
  if (Array.isArray(value.PostToolUse)) hooks.PostToolUse = parseHookEntries(value.PostToolUse);
  return hooks.PreToolUse || hooks.PostToolUse ? hooks : undefined;
}

/** Sets `key` only when `value` is defined, so parsed records carry no undefined members. */
function put<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
  if (value !== undefined) target[key] = value;
}

/**
 * A skill from the text of its "SKILL.md"; null when the text has no valid
 * front matter or no text `name`. The source is set by whoever found the file.
 */
export function parseSkillFile(text: string, filePath: string, source: SkillSource = "user"): SkillDefinition | null {
  const split = splitFrontMatter(text);
  if (!split || typeof split.data.name !== "string") return null;
  const d = split.data;
  const skill: SkillDefinition = {
    name: d.name as string,
    description: (d.description ?? "") as string,
    userInvocable: d["user-invocable"] !== false,
    context: (d.context ?? "inline") as string,
    content: split.body.trim(),
    filePath,
    skillDir: parentOf(filePath),
    source,
  };
  put(skill, "trigger", d.trigger as string | undefined);
  put(skill, "doNotTrigger", (d["do-not-trigger"] ?? d.doNotTrigger) as string | undefined);
  if (d["disable-auto-invoke"] === true) skill.disableAutoInvoke = true;
  put(skill, "argumentHint", d["argument-hint"] as string | undefined);
  put(skill, "allowedTools", parseToolList(d["allowed-tools"]));
  put(skill, "blockedTools", parseToolList(d["blocked-tools"]));
  put(skill, "requiredTools", parseToolList(d["required-tools"]));
  put(skill, "model", d.model as string | undefined);
  if (typeof d["max-turns"] === "number") skill.maxTurns = d["max-turns"];
  put(skill, "tags", d.tags as string[] | undefined);
  put(skill, "chain", d.chain as string[] | undefined);
  put(skill, "agent", d.agent as string | undefined);
  const preload = d.skills ?? d["preload-skills"];
  if (Array.isArray(preload)) skill.preloadSkills = preload as string[];
  put(skill, "hooks", parseHooks(d.hooks));
  put(skill, "license", d.license as string | undefined);
  put(skill, "compatibility", d.compatibility);
  put(skill, "metadata", d.metadata);
  return skill;
}

/** An agent from the text of its "AGENT.md"; null when it has no valid front matter or no text `name`. */
export function parseAgentFile(text: string, filePath: string): AgentDefinition | null {
  const split = splitFrontMatter(text);
  if (!split || typeof split.data.name !== "string") return null;
  const d = split.data;
  const agent: AgentDefinition = {
    name: d.name as string,
    description: (d.description ?? "") as string,
    memory: (d.memory ?? "session") as AgentMemory,
    background: d.background === true,
    systemPrompt: split.body.trim(),
    filePath,
  };
  put(agent, "avatar", d.avatar as string | undefined);
  put(agent, "model", d.model as string | undefined);
  put(agent, "maxTurns", d["max-turns"] as number | undefined);
  put(agent, "tools", d.tools as string[] | undefined);
  put(agent, "disallowedTools", d["disallowed-tools"] as string[] | undefined);
  put(agent, "skills", d.skills as string[] | undefined);
  put(agent, "intro", d.intro as string | undefined);
  put(agent, "expertise", d.expertise as string[] | undefined);
  put(agent, "samplePrompts", d["sample-prompts"] as string[] | undefined);
  put(agent, "category", d.category as string | undefined);
  put(agent, "tags", d.tags as string[] | undefined);
  return agent;
}

function present(value: unknown): boolean {
  if (value === undefined || value === null || value === "") return false;
  return !(Array.isArray(value) && value.length === 0);
}

function frontMatterText(pairs: [string, unknown][], body: string): string {
  const mapping: Loose = {};
  for (const [key, value] of pairs) if (present(value)) mapping[key] = value;
  const yaml = stringifyYaml(mapping, { lineWidth: 0 }).trimEnd();
  return `---\n${yaml}\n---\n\n${body}`;
}

/** The "SKILL.md" text of a front matter and a body (blocked tools and the chain are not written). */
export function serializeSkillFile(skill: SkillFrontMatter, body: string): string {
  return frontMatterText(
    [
      ["name", skill.name],
      ["description", skill.description],
      ["trigger", skill.trigger],
      ["do-not-trigger", skill.doNotTrigger],
      ["user-invocable", skill.userInvocable],
      ["disable-auto-invoke", skill.disableAutoInvoke === true ? true : undefined],
      ["argument-hint", skill.argumentHint],
      ["context", skill.context],
      ["model", skill.model],
      ["max-turns", skill.maxTurns],
      ["allowed-tools", skill.allowedTools],
      ["required-tools", skill.requiredTools],
      ["tags", skill.tags],
      ["agent", skill.agent],
      ["skills", skill.preloadSkills],
      ["hooks", skill.hooks],
      ["license", skill.license],
      ["compatibility", skill.compatibility],
      ["metadata", skill.metadata],
    ],
    body,
  );
}

/** The "AGENT.md" text of a front matter and a system prompt. */
export function serializeAgentFile(agent: AgentFrontMatter, body: string): string {
  return frontMatterText(
    [
      ["name", agent.name],
      ["description", agent.description],
      ["avatar", agent.avatar],
      ["model", agent.model],
      ["max-turns", agent.maxTurns],
      ["tools", agent.tools],
      ["disallowed-tools", agent.disallowedTools],
      ["skills", agent.skills],
      ["memory", agent.memory],
      ["background", agent.background === true ? true : undefined],
      ["intro", agent.intro],
      ["expertise", agent.expertise],
      ["sample-prompts", agent.samplePrompts],
      ["category", agent.category],
      ["tags", agent.tags],
    ],
    body,
  );
}

/** An agent's name: lower-case letters, digits and hyphens, starting and ending with a letter or digit. */
export const AGENT_NAME_PATTERN = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/;
