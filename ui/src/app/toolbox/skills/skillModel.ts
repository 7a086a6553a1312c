// Pure helpers of the skills panel and the skill editor: how a skill is
// grouped and labelled, which ones match the search, the file tree of a
// skill's folder, and turning the editor's form into SKILL.md.

import { fs, path } from "../../../platform";
import { serializeSkillFile, type SkillDefinition, type SkillFrontMatter, type SkillSummary } from "../../../skills";
import { joinPath } from "../../../base/pathUtils";

export type SkillCategory = "mine" | "agent-evolved" | "builtin";

/** The group a skill is listed under; null hides it (an unknown source is logged). */
export function sourceToUXCategory(source: string | undefined): SkillCategory | null {
  switch (source) {
    case undefined:
    case "user":
    case "standard":
    case "project":
    case "project-standard":
    case "workspace-auto":
      return "mine";
    case "draft":
      return "agent-evolved";
    case "builtin":
      return "builtin";
    default:
      console.warn(`[sourceToUXCategory] unknown skill source "${source}" — skill will be hidden`);
      return null;
  }
}

/** Case-insensitive substring of the name, the description or the tags joined by blanks. */
export function matchesSkillQuery(skill: Pick<SkillSummary, "name" | "description" | "tags">, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [skill.name, skill.description, (skill.tags ?? []).join(" ")].some((text) => (text ?? "").toLowerCase().includes(q));
}

export interface FileTreeNode {
  name: string;
  /** Relative to the skill's folder, "/"-separated. */
  path: string;
  children?: FileTreeNode[];
}

/** Folders first, then files, each in alphabetical order. */
export function buildFileTree(paths: readonly string[]): FileTreeNode[] {
  const root: FileTreeNode = { name: "", path: "", children: [] };
  for (const rel of paths) {
    let node = root;
    const parts = rel.split("/").filter(Boolean);
    parts.forEach((part, i) => {
      const isFile = i === parts.length - 1;
      const childPath = parts.slice(0, i + 1).join("/");
      let child = node.children!.find((c) => c.name === part && !c.children === isFile);
      if (!child) {
        child = isFile ? { name: part, path: childPath } : { name: part, path: childPath, children: [] };
        node.children!.push(child);
      }
      node = child;
    });
  }
  const sort = (nodes: FileTreeNode[]): FileTreeNode[] => {
    nodes.sort((a, b) => Number(!a.children) - Number(!b.children) || a.name.localeCompare(b.name));
    for (const n of nodes) if (n.children) sort(n.children);
    return nodes;
  };
  return sort(root.children!);
}

// ---------------------------------------------------------------------------
// Editor

// Skill and agent names follow the same rules.
export { isNameValid as isSkillNameValid, normalizeTypedName as normalizeSkillNameInput } from "../agents/agentData";

/** Whole numbers of at least 1, or nothing; anything else typed is refused. */
export function acceptsMaxTurnsInput(text: string): boolean {
  return text === "" || /^[1-9]\d*$/.test(text);
}

export interface SkillForm {
  name: string;
  description: string;
  content: string;
  license: string;
  trigger: string;
  doNotTrigger: string;
  tags: string;
  context: "inline" | "fork";
  maxTurns: string;
  allowedTools: string;
  argumentHint: string;
  userInvocable: boolean;
}

export function emptySkillForm(): SkillForm {
  return {
    name: "",
    description: "",
    content: "",
    license: "",
    trigger: "",
    doNotTrigger: "",
    tags: "",
    context: "inline",
    maxTurns: "",
    allowedTools: "",
    argumentHint: "",
    userInvocable: true,
  };
}

export function skillToForm(skill: SkillDefinition): SkillForm {
  return {
    name: skill.name,
    description: skill.description ?? "",
    content: skill.content ?? "",
    license: skill.license ?? "",
    trigger: skill.trigger ?? "",
    doNotTrigger: skill.doNotTrigger ?? "",
    tags: (skill.tags ?? []).join(", "),
    context: skill.context === "fork" ? "fork" : "inline",
    maxTurns: skill.maxTurns ? String(skill.maxTurns) : "",
    allowedTools: (skill.allowedTools ?? []).join(", "),
    argumentHint: skill.argumentHint ?? "",
    userInvocable: skill.userInvocable !== false,
  };
}

const splitList = (text: string) =>
  text
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);

/** The SKILL.md text of a form: optional fields only when filled in. */
export function formToSkillFile(form: SkillForm): string {
  const front: SkillFrontMatter = { name: form.name.trim(), description: form.description.trim() };
  if (form.license.trim()) front.license = form.license.trim();
  if (form.trigger.trim()) front.trigger = form.trigger.trim();
  if (form.doNotTrigger.trim()) front.doNotTrigger = form.doNotTrigger.trim();
  const tags = splitList(form.tags);
  if (tags.length > 0) front.tags = tags;
  front.context = form.context;
  if (form.maxTurns.trim()) front.maxTurns = Number(form.maxTurns.trim());
  const tools = splitList(form.allowedTools);
  if (tools.length > 0) front.allowedTools = tools;
  if (form.argumentHint.trim()) front.argumentHint = form.argumentHint.trim();
  front.userInvocable = form.userInvocable;
  return serializeSkillFile(front, form.content);
}

/** The user-level skills folder. */
export async function userSkillsDir(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen", "skills");
}

/**
 * Writes the form as skills/<name>/SKILL.md. On a rename the old folder's
 * other files are carried over before that folder is removed, so supporting
 * files survive; a failed removal of the old folder is ignored.
 */
export async function saveSkillForm(form: SkillForm, original: SkillDefinition | null): Promise<string> {
  const name = form.name.trim();
  const dir = joinPath(await userSkillsDir(), name);
  await fs.mkdir(dir, { recursive: true });
  const oldDir = original?.skillDir;
  const renamed = oldDir !== undefined && original!.name !== name && oldDir !== dir;
  if (renamed) await copyFolder(oldDir!, dir, true);
  await fs.writeTextFile(joinPath(dir, "SKILL.md"), formToSkillFile(form));
  if (renamed) {
    try {
      await fs.remove(oldDir!, { recursive: true });
    } catch {
      // the new folder is complete; a leftover old folder is harmless
    }
  }
  return dir;
}

async function copyFolder(from: string, to: string, top: boolean): Promise<void> {
  let entries;
  try {
    entries = await fs.readDir(from);
  } catch {
    return;
  }
  for (const entry of entries) {
    if (top && entry.name === "SKILL.md") continue;
    const src = joinPath(from, entry.name);
    const dest = joinPath(to, entry.name);
    if (entry.isDirectory) {
      await fs.mkdir(dest, { recursive: true });
      await copyFolder(src, dest, false);
    } else {
      await fs.copyFile(src, dest);
    }
  }
}
