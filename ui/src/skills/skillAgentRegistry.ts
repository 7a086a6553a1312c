// The registries of skills and agents found on disk. Each discovery reads the
// directories afresh; the result lives in memory for the page's life.
//
// Skill sources, scanned in this order (an earlier skill hides a later one of
// the same name; the name comes from the front matter, not the folder):
//   project           <workspace>/.tarvolen/skills
//   project-standard  <workspace>/.agents/skills
//   workspace-auto    ~/.tarvolen/projects/<key>/skills
//   draft             ~/.tarvolen/projects/<key>/skills/drafts
//   user              ~/.tarvolen/skills
//   standard          ~/.agents/skills
//   builtin           the resource folder "builtin-skills"
// The first four only with a workspace. Agents come from ~/.tarvolen/agents,
// ./.tarvolen/agents and the resource folder "builtin-agents", a later one
// replacing an earlier one (and any built-in) of the same name.

import { joinPath } from "../base/pathUtils";
import { projectKeyForPath } from "../conversations/memory/paths";
import { fs, path, type DirEntry } from "../platform";
import { builtinAgents } from "./builtinAgents";
import { isAtOrUnder, resolveRealPath } from "./fileFacts";
import {
  parseAgentFile,
  parseSkillFile,
  type AgentDefinition,
  type AgentSummary,
  type SkillDefinition,
  type SkillSource,
  type SkillSummary,
} from "./skillFormat";

export {
  parseAgentFile,
  parseSkillFile,
  parseYaml,
  serializeAgentFile,
  serializeSkillFile,
  splitFrontMatter,
  stringifyYaml,
} from "./skillFormat";

const SKILL_FILES = ["SKILL.md", "skill.md"];
const AGENT_FILE = "AGENT.md";

/** The sub-folders of a folder, by name (the system lists them in no order); empty when it cannot be listed. */
async function subfolders(dir: string): Promise<string[]> {
  try {
    const entries = await fs.readDir(dir);
    return entries
      .filter((e) => e.isDirectory)
      .map((e) => e.name)
      .sort(byName);
  } catch {
    return [];
  }
}

function byName(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

async function readQuietly(file: string): Promise<string | null> {
  try {
    return await fs.readTextFile(file);
  } catch {
    return null;
  }
}

function toSummary(skill: SkillDefinition): SkillSummary {
  const { content: _content, filePath: _filePath, skillDir: _skillDir, ...summary } = skill;
  return summary;
}

function toAgentSummary(agent: AgentDefinition): AgentSummary {
  const { systemPrompt: _systemPrompt, filePath: _filePath, ...summary } = agent;
  return summary;
}

/** The installed "builtin-skills" folder, or during development one next to the working folder. */
async function builtinSkillsDir(): Promise<string | null> {
  try {
    const dir = joinPath(await path.resourceDir(), "builtin-skills");
    if (await fs.exists(dir)) return dir;
  } catch {
    // counts as missing
  }
  for (const relative of ["../builtin-skills", "builtin-skills"]) {
    try {
      const dir = await path.resolve(relative);
      if (await fs.exists(dir)) {
        console.log("[SkillLoader] dev fallback found:", dir);
        return dir;
      }
    } catch {
      // counts as missing
    }
  }
  return null;
}

export class SkillLoader {
  private skills = new Map<string, SkillDefinition>();
  // Discoveries may overlap (a workspace change while drafts rediscover):
  // each builds its own map, and only the most recently started one that has
  // finished is kept, so two workspaces' skills are never mixed.
  private started = 0;
  private committed = 0;

  /** Rebuilds the registry from every source; answers the summaries (drafts left out). */
  async discoverSkills(workspace?: string | null): Promise<SkillSummary[]> {
    const generation = ++this.started;
    const home = await path.homeDir();
    const builtinDir = await builtinSkillsDir();
    const sources: [SkillSource, string][] = [];
    if (workspace) {
      const projectDir = joinPath(home, ".tarvolen", "projects", projectKeyForPath(workspace));
      sources.push(
        ["project", joinPath(workspace, ".tarvolen", "skills")],
        ["project-standard", joinPath(workspace, ".agents", "skills")],
        ["workspace-auto", joinPath(projectDir, "skills")],
        ["draft", joinPath(projectDir, "skills", "drafts")],
      );
    }
    sources.push(["user", joinPath(home, ".tarvolen", "skills")], ["standard", joinPath(home, ".agents", "skills")]);
    if (builtinDir) sources.push(["builtin", builtinDir]);

    const found = new Map<string, SkillDefinition>();
    for (const [source, dir] of sources) await scanSkillDir(dir, source, found);
    if (generation > this.committed) {
      this.committed = generation;
      this.skills = found;
    }
    return [...found.values()].filter((s) => s.source !== "draft").map(toSummary);
  }

  /** Every skill but the drafts, without bodies and paths, in discovery order. */
  getAvailableSkills(): SkillSummary[] {
    return [...this.skills.values()].filter((s) => s.source !== "draft").map(toSummary);
  }

  /** The full definition, drafts included. */
  getSkill(name: string): SkillDefinition | undefined {
    return this.skills.get(name);
  }

  /**
   * Re-reads one skill's file and stores it under its (possibly new) name with
   * its old source; the stored record when the file cannot be read or parsed.
   */
  async refreshSkill(name: string): Promise<SkillDefinition | undefined> {
    const old = this.skills.get(name);
    if (!old) return undefined;
    if (!old.filePath) return old;
    const text = await readQuietly(old.filePath);
    const fresh = text === null ? null : parseSkillFile(text, old.filePath, old.source);
    if (!fresh) return old;
    this.skills.set(fresh.name, fresh);
    return fresh;
  }

  /** Paths ("/"-separated, relative to the skill's folder) of its files other than SKILL.md, hidden ones left out. */
  async listSupportingFiles(name: string): Promise<string[]> {
    const skill = this.skills.get(name);
    if (!skill) return [];
    let top: DirEntry[];
    try {
      top = await fs.readDir(skill.skillDir);
    } catch {
      return [];
    }
    const out: string[] = [];
    const walk = async (entries: DirEntry[], prefix: string): Promise<void> => {
      for (const entry of [...entries].sort((a, b) => byName(a.name, b.name))) {
        if (entry.name.startsWith(".") || entry.name === "SKILL.md") continue;
        const relative = prefix === "" ? entry.name : `${prefix}/${entry.name}`;
        if (!entry.isDirectory) {
          out.push(relative);
          continue;
        }
        let inner: DirEntry[];
        try {
          inner = await fs.readDir(joinPath(skill.skillDir, relative));
        } catch {
          continue;
        }
        await walk(inner, relative);
      }
    };
    await walk(top, "");
    return out;
  }

  /**
   * The text of a file inside the skill's folder; null for an unknown skill,
   * a path holding "..", a file that a link takes outside the folder, or a
   * read failure.
   */
  async loadSupportingFile(name: string, relativePath: string): Promise<string | null> {
    const skill = this.skills.get(name);
    if (!skill || relativePath.includes("..")) return null;
    const file = joinPath(skill.skillDir, relativePath);
    const [realDir, realFile] = await Promise.all([resolveRealPath(skill.skillDir), resolveRealPath(file)]);
    if (realDir && realFile && !isAtOrUnder(realFile, realDir)) return null;
    return readQuietly(file);
  }
}

async function scanSkillDir(dir: string, source: SkillSource, into: Map<string, SkillDefinition>): Promise<void> {
  for (const folder of await subfolders(dir)) {
    for (const fileName of SKILL_FILES) {
      const filePath = joinPath(dir, folder, fileName);
      const text = await readQuietly(filePath);
      const skill = text === null ? null : parseSkillFile(text, filePath, source);
      if (!skill) continue;
      if (!into.has(skill.name)) into.set(skill.name, skill);
      break;
    }
  }
}

export class AgentLoader {
  private agents = new Map<string, AgentDefinition>();
  private started = 0;
  private committed = 0;

  /** Rebuilds the registry: the built-ins, then the three agent folders. */
  async discoverAgents(): Promise<AgentSummary[]> {
    const generation = ++this.started;
    const home = await path.homeDir();
    const dirs = [joinPath(home, ".tarvolen", "agents"), await path.resolve(".tarvolen/agents")];
    try {
      dirs.push(joinPath(await path.resourceDir(), "builtin-agents"));
    } catch {
      // no resource folder: nothing shipped to read
    }
    const found = new Map<string, AgentDefinition>();
    for (const agent of builtinAgents()) found.set(agent.name, agent);
    for (const dir of dirs) {
      for (const folder of await subfolders(dir)) {
        const filePath = joinPath(dir, folder, AGENT_FILE);
        const text = await readQuietly(filePath);
        const agent = text === null ? null : parseAgentFile(text, filePath);
        if (agent) found.set(agent.name, agent);
      }
    }
    if (generation > this.committed) {
      this.committed = generation;
      this.agents = found;
    }
    return [...found.values()].map(toAgentSummary);
  }

  /** Puts the six built-in agents into the registry. */
  registerBuiltins(): void {
    for (const agent of builtinAgents()) this.agents.set(agent.name, agent);
  }

  /** Every agent, the main one included, without system prompt and path, in registration order. */
  getAvailableAgents(): AgentSummary[] {
    return [...this.agents.values()].map(toAgentSummary);
  }

  getAgent(name: string): AgentDefinition | undefined {
    return this.agents.get(name);
  }
}

export const skillLoader = new SkillLoader();
export const agentLoader = new AgentLoader();
