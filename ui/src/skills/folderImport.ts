// Bringing a skill or an agent in from a folder the user picked: the folder
// is copied into the user's skill (or agent) folder under the name its
// SKILL.md (or AGENT.md) gives, where the next discovery finds it.

import { joinPath } from "../base/pathUtils";
import { errorText, fs, path } from "../platform";
import { copyFolderFiles } from "./skillFiles";
import { leadingFrontMatter, isFolderName } from "./skillNames";

export type ImportResult =
  | { ok: true; name: string; fileCount: number }
  | { ok: false; code: "NO_SKILL_MD" | "NO_AGENT_MD" | "NO_NAME" | "ALREADY_EXISTS" | "COPY_FAILED"; message: string };

interface Kind {
  file: string;
  folder: string;
  missing: ImportResult & { ok: false };
  noName: string;
  exists: (name: string) => string;
}

const SKILL: Kind = {
  file: "SKILL.md",
  folder: "skills",
  missing: { ok: false, code: "NO_SKILL_MD", message: "Folder does not contain SKILL.md" },
  noName: 'SKILL.md is missing a valid "name" field in frontmatter',
  exists: (name) => `Skill "${name}" already exists`,
};

const AGENT: Kind = {
  file: "AGENT.md",
  folder: "agents",
  missing: { ok: false, code: "NO_AGENT_MD", message: "Folder does not contain AGENT.md" },
  noName: 'AGENT.md is missing a valid "name" field in frontmatter',
  exists: (name) => `Agent "${name}" already exists`,
};

async function importFolder(kind: Kind, folder: string, options: { overwrite?: boolean }): Promise<ImportResult> {
  const file = joinPath(folder, kind.file);
  if (!(await fs.exists(file))) return kind.missing;
  let name: unknown;
  try {
    name = leadingFrontMatter(await fs.readTextFile(file))?.name;
  } catch {
    name = undefined;
  }
  if (!isFolderName(name)) return { ok: false, code: "NO_NAME", message: kind.noName };

  const target = joinPath(await path.homeDir(), ".tarvolen", kind.folder, name);
  if (options.overwrite !== true && (await fs.exists(target))) return { ok: false, code: "ALREADY_EXISTS", message: kind.exists(name) };
  try {
    const copied = await copyFolderFiles(folder, target);
    return { ok: true, name, fileCount: copied.length };
  } catch (error) {
    return { ok: false, code: "COPY_FAILED", message: errorText(error) };
  }
}

/** Copies a folder holding a SKILL.md to ~/.tarvolen/skills/<name>; files already there stay unless replaced. */
export function importSkillFolder(folder: string, options: { overwrite?: boolean } = {}): Promise<ImportResult> {
  return importFolder(SKILL, folder, options);
}

/** Copies a folder holding an AGENT.md to ~/.tarvolen/agents/<name>. */
export function importAgentFolder(folder: string, options: { overwrite?: boolean } = {}): Promise<ImportResult> {
  return importFolder(AGENT, folder, options);
}
