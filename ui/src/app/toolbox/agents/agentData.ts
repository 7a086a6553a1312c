// What the agents panel and editor do with agent definitions: the localized
// texts of a row, the search, the editor's form and its save, and removal.

import { fs, path } from "../../../platform";
import { AGENT_NAME_PATTERN, BUILTIN_AGENT_PATH, serializeAgentFile, type AgentDefinition, type AgentFrontMatter, type AgentMemory } from "../../../skills";
import { dirname, joinPath } from "../../../base/pathUtils";

export { AGENT_NAME_PATTERN };
export const DEFAULT_AVATAR = "🤖";
export const MODEL_INHERIT = "inherit";

export const isShipped = (agent: Pick<AgentDefinition, "filePath">): boolean => agent.filePath === BUILTIN_AGENT_PATH;

/**
 * Shipped agents and those installed with the program stay on disk whatever
 * the user asks; anything else must be an "AGENT.md" inside its own folder.
 */
export const isRemovable = (agent: Pick<AgentDefinition, "filePath">): boolean =>
  !isShipped(agent) && !agent.filePath.includes("builtin-agents") && /.\/[^/]+\/AGENT\.md$/.test(agent.filePath);

function pick<T>(map: Record<string, T> | undefined, locale: string): T | undefined {
  return map && Object.hasOwn(map, locale) ? map[locale] : undefined;
}

/** The texts of an agent in the interface's locale, falling back to the plain fields. */
export function localizeAgent(agent: AgentDefinition, locale: string) {
  return {
    name: pick(agent.displayNames, locale) || agent.name,
    description: pick(agent.descriptions, locale) ?? agent.description,
    intro: pick(agent.intros, locale) ?? agent.intro,
    expertise: pick(agent.expertiseI18n, locale) ?? agent.expertise ?? [],
    samplePrompts: pick(agent.samplePromptsI18n, locale) ?? agent.samplePrompts ?? [],
    tags: pick(agent.tagsI18n, locale) ?? agent.tags ?? [],
  };
}

/** Agents whose name, description, tags or any of their translations contain the query. */
export function filterAgents(agents: AgentDefinition[], query: string): AgentDefinition[] {
  const q = query.trim().toLowerCase();
  if (!q) return agents;
  return agents.filter((agent) => {
    const texts = [
      agent.name,
      agent.description,
      ...Object.values(agent.displayNames ?? {}),
      ...Object.values(agent.descriptions ?? {}),
      ...(agent.tags ?? []),
      ...Object.values(agent.tagsI18n ?? {}).flat(),
    ];
    return texts.some((text) => typeof text === "string" && text.toLowerCase().includes(q));
  });
}

/** What the name field turns typing into: runs of white space become "-", all lower case. */
export const normalizeTypedName = (text: string): string => text.replace(/\s+/g, "-").toLowerCase();

/** A new or changed name must follow the pattern; an existing one kept as it is always passes. */
export function isNameValid(name: string, originalName: string | null): boolean {
  const trimmed = name.trim();
  if (!trimmed) return false;
  if (originalName !== null && trimmed === originalName) return true;
  return AGENT_NAME_PATTERN.test(trimmed);
}

export interface AgentForm {
  name: string;
  description: string;
  avatar: string;
  model: string;
  maxTurns: string;
  tools: string;
  disallowedTools: string;
  skills: string;
  memory: AgentMemory;
  background: boolean;
  intro: string;
  expertise: string;
  samplePrompts: string;
  category: string;
  tags: string;
  systemPrompt: string;
}

/** The form for an agent (null: a new one); a model the active provider does not offer becomes "inherit". */
export function formFromAgent(agent: AgentDefinition | null, modelIds: readonly string[]): AgentForm {
  const model = agent?.model && modelIds.includes(agent.model) ? agent.model : MODEL_INHERIT;
  return {
    name: agent?.name ?? "",
    description: agent?.description ?? "",
    avatar: agent?.avatar ?? "",
    model,
    maxTurns: agent?.maxTurns !== undefined ? String(agent.maxTurns) : "",
    tools: (agent?.tools ?? []).join(", "),
    disallowedTools: (agent?.disallowedTools ?? []).join(", "),
    skills: (agent?.skills ?? []).join(", "),
    memory: agent?.memory ?? "session",
    background: agent?.background ?? false,
    intro: agent?.intro ?? "",
    expertise: (agent?.expertise ?? []).join("\n"),
    samplePrompts: (agent?.samplePrompts ?? []).join("\n"),
    category: agent?.category ?? "",
    tags: (agent?.tags ?? []).join(", "),
    systemPrompt: agent?.systemPrompt ?? "",
  };
}

function splitList(text: string, separator: string | RegExp): string[] | undefined {
  const items = text
    .split(separator)
    .map((item) => item.trim())
    .filter(Boolean);
  return items.length > 0 ? items : undefined;
}

const orNothing = (text: string): string | undefined => text.trim() || undefined;

export function frontMatterFromForm(form: AgentForm): AgentFrontMatter {
  const turns = Number.parseInt(form.maxTurns, 10);
  return {
    name: form.name.trim(),
    description: orNothing(form.description),
    avatar: orNothing(form.avatar),
    model: form.model || MODEL_INHERIT,
    maxTurns: Number.isInteger(turns) && turns >= 1 ? turns : undefined,
    tools: splitList(form.tools, ","),
    disallowedTools: splitList(form.disallowedTools, ","),
    skills: splitList(form.skills, ","),
    memory: form.memory,
    background: form.background,
    intro: orNothing(form.intro),
    expertise: splitList(form.expertise, /\r?\n/),
    samplePrompts: splitList(form.samplePrompts, /\r?\n/),
    category: orNothing(form.category),
    tags: splitList(form.tags, ","),
  };
}

/** The folder of the user's agents: "~/.tarvolen/agents". */
export async function userAgentsDir(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen", "agents");
}

// A kept name comes from a file on disk and may not follow the pattern; it
// still has to name one folder inside the agents folder.
const isSingleFolderName = (name: string): boolean => !/[/\\]/.test(name) && name !== "." && name !== "..";

/**
 * Writes the form as "AGENT.md" of "~/.tarvolen/agents/<name>". A renamed
 * agent's old folder goes afterwards; any other files it holds move to the new
 * folder first, so a rename loses nothing. Returns the new file's path.
 */
export async function saveAgent(form: AgentForm, original: AgentDefinition | null): Promise<string> {
  const frontMatter = frontMatterFromForm(form);
  const name = frontMatter.name;
  if (!isSingleFolderName(name)) throw new Error(`Invalid agent folder name: ${name}`);
  const dir = joinPath(await userAgentsDir(), name);
  await fs.mkdir(dir, { recursive: true });
  const filePath = joinPath(dir, "AGENT.md");
  await fs.writeTextFile(filePath, serializeAgentFile(frontMatter, form.systemPrompt));

  if (original && original.name !== name && isRemovable(original)) {
    const oldDir = dirname(original.filePath);
    if (oldDir !== dir) {
      try {
        await moveOtherFiles(oldDir, dir);
        await fs.remove(oldDir, { recursive: true });
      } catch {
        // the new agent is saved; a leftover old folder does no harm
      }
    }
  }
  return filePath;
}

async function moveOtherFiles(from: string, to: string): Promise<void> {
  for (const entry of await fs.readDir(from)) {
    if (entry.name === "AGENT.md") continue;
    const target = joinPath(to, entry.name);
    if (await fs.exists(target)) continue;
    await fs.rename(joinPath(from, entry.name), target);
  }
}

/** Removes an agent's folder; shipped agents are left alone. True when it was removed. */
export async function removeAgent(agent: AgentDefinition): Promise<boolean> {
  if (!isRemovable(agent)) return false;
  await fs.remove(dirname(agent.filePath), { recursive: true });
  return true;
}
