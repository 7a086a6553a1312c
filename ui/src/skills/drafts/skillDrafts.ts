// Skill drafts: skills the agent proposed on its own, kept per workspace until
// the user accepts them (they become workspace skills), rejects them (they go
// to a trash kept seven days) or they expire.
//
//   ~/.tarvolen/projects/<key>/skills/             the workspace's own skills
//   ~/.tarvolen/projects/<key>/skills/drafts/      one folder per draft, with
//                                                  SKILL.md and the meta file
//   ~/.tarvolen/projects/<key>/skills/drafts/.trash/<name>-<ms>

import { joinPath, toForwardSlashes } from "../../base/pathUtils";
import { atomicWriteText } from "../../conversations/atomicFs";
import { projectKeyForPath } from "../../conversations/memory/paths";
import { fs, path } from "../../platform";
import type { Proactivity } from "../../settings";
import { isStrictSkillName } from "../skillNameRules";

export const DRAFT_META_FILE = ".tarvolen-draft-meta.json";
export const TRASH_DIR = ".trash";
export const TRASH_RETENTION_MS = 604_800_000;
const LEGACY_REASON = "(legacy draft — predates Module G)";

export const DRAFT_LIFETIME_MS: Record<Proactivity, number> = {
  shy: 604_800_000,
  companion: 259_200_000,
  butler: 86_400_000,
};

export type DraftAction = "create" | "patch";

export interface DraftMeta {
  action: DraftAction;
  triggerReason: string;
  parentSkill?: string;
  createdAt: number;
  expiresAt: number;
}

export interface SkillDraft extends DraftMeta {
  id: string;
  skillName: string;
  skillDir: string;
  skillMdPath: string;
}

export interface WriteDraftOptions {
  action: DraftAction;
  proactivity?: Proactivity;
  ttlMs?: number;
  triggerReason?: string;
  parentSkill?: string;
}

/** The workspace's own skills: the "workspace-auto" source. */
export async function workspaceSkillsDir(workspace: string): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen", "projects", projectKeyForPath(toForwardSlashes(workspace)), "skills");
}

export async function draftsDir(workspace: string): Promise<string> {
  return joinPath(await workspaceSkillsDir(workspace), "drafts");
}

// Draft names become folder names; they come from tool calls and cards.
function checkedName(name: string): string {
  if (!isStrictSkillName(name)) {
    throw new Error(`invalid name "${name}". Use lowercase a-z, digits, dots, hyphens, underscores. Must start with a letter or digit.`);
  }
  return name;
}

const notFound = (name: string, dir: string) => new Error(`Draft "${name}" not found at ${dir}`);

function parseMeta(text: string): DraftMeta | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== "object" || data === null) return null;
  const m = data as Record<string, unknown>;
  if ((m.action !== "create" && m.action !== "patch") || typeof m.createdAt !== "number" || typeof m.expiresAt !== "number") return null;
  return {
    action: m.action,
    triggerReason: typeof m.triggerReason === "string" ? m.triggerReason : "",
    ...(typeof m.parentSkill === "string" && { parentSkill: m.parentSkill }),
    createdAt: m.createdAt,
    expiresAt: m.expiresAt,
  };
}

async function readMeta(dir: string, now: number): Promise<DraftMeta> {
  try {
    const meta = parseMeta(await fs.readTextFile(joinPath(dir, DRAFT_META_FILE)));
    if (meta) return meta;
  } catch {
    // no meta file: an older draft
  }
  return { action: "create", triggerReason: LEGACY_REASON, createdAt: now, expiresAt: now + DRAFT_LIFETIME_MS.companion };
}

/** The workspace's drafts, newest first. Unreadable folders and meta files are passed over. */
export async function listDrafts(workspace: string): Promise<SkillDraft[]> {
  const dir = await draftsDir(workspace);
  if (!(await fs.exists(dir))) return [];
  let entries;
  try {
    entries = await fs.readDir(dir);
  } catch {
    return [];
  }
  const now = Date.now();
  const drafts: SkillDraft[] = [];
  for (const entry of entries) {
    if (!entry.isDirectory || entry.isSymlink || entry.name.startsWith(".")) continue;
    const skillDir = joinPath(dir, entry.name);
    const skillMdPath = joinPath(skillDir, "SKILL.md");
    if (!(await fs.exists(skillMdPath).catch(() => false))) continue;
    const meta = await readMeta(skillDir, now);
    drafts.push({ id: entry.name, skillName: entry.name, skillDir, skillMdPath, ...meta });
  }
  return drafts.sort((a, b) => b.createdAt - a.createdAt);
}

/** Writes (or replaces) a draft's SKILL.md and meta file; its other files stay. */
export async function writeDraft(name: string, content: string, options: WriteDraftOptions, workspace: string): Promise<SkillDraft> {
  const skillDir = joinPath(await draftsDir(workspace), checkedName(name));
  await fs.mkdir(skillDir, { recursive: true });
  const skillMdPath = joinPath(skillDir, "SKILL.md");
  await atomicWriteText(skillMdPath, content);
  const lifetime = options.ttlMs ?? DRAFT_LIFETIME_MS[options.proactivity ?? "companion"] ?? DRAFT_LIFETIME_MS.companion;
  const createdAt = Date.now();
  const meta: DraftMeta = {
    action: options.action,
    triggerReason: options.triggerReason ?? "",
    ...(options.parentSkill !== undefined && { parentSkill: options.parentSkill }),
    createdAt,
    expiresAt: createdAt + lifetime,
  };
  await atomicWriteText(joinPath(skillDir, DRAFT_META_FILE), JSON.stringify(meta, null, 2));
  return { id: name, skillName: name, skillDir, skillMdPath, ...meta };
}

/** Writes SKILL.md of a workspace skill (created when new). */
export async function writeWorkspaceAutoSkill(name: string, content: string, workspace: string): Promise<{ skillDir: string; skillMdPath: string }> {
  const skillDir = joinPath(await workspaceSkillsDir(workspace), checkedName(name));
  await fs.mkdir(skillDir, { recursive: true });
  const skillMdPath = joinPath(skillDir, "SKILL.md");
  await atomicWriteText(skillMdPath, content);
  return { skillDir, skillMdPath };
}

/** Makes a draft a workspace skill; refuses when a workspace skill of that name exists. */
export async function promoteDraft(name: string, workspace: string): Promise<{ targetDir: string }> {
  const skills = await workspaceSkillsDir(workspace);
  const source = joinPath(skills, "drafts", checkedName(name));
  const target = joinPath(skills, name);
  if (!(await fs.exists(source))) throw notFound(name, source);
  if (await fs.exists(target)) {
    throw new Error(`Cannot accept "${name}": a workspace skill with the same name already exists at ${target}. Resolve the conflict first.`);
  }
  await fs.remove(joinPath(source, DRAFT_META_FILE)).catch(() => undefined);
  await fs.mkdir(skills, { recursive: true });
  await fs.rename(source, target);
  return { targetDir: target };
}

/** Moves a draft to the trash as <name>-<ms>. */
export async function trashDraft(name: string, workspace: string): Promise<{ trashDir: string }> {
  const drafts = await draftsDir(workspace);
  const source = joinPath(drafts, checkedName(name));
  if (!(await fs.exists(source))) throw notFound(name, source);
  const trash = joinPath(drafts, TRASH_DIR);
  await fs.mkdir(trash, { recursive: true });
  const trashDir = joinPath(trash, `${name}-${Date.now()}`);
  await fs.rename(source, trashDir);
  return { trashDir };
}

/** Trashes every draft whose expiry has come; answers how many it tried. */
export async function expireDrafts(workspace: string): Promise<number> {
  const now = Date.now();
  let count = 0;
  for (const draft of await listDrafts(workspace)) {
    if (draft.expiresAt > now) continue;
    count++;
    await trashDraft(draft.skillName, workspace).catch(() => undefined);
  }
  return count;
}

/** Deletes trash folders moved there seven days ago or more; answers how many it tried. */
export async function purgeDraftTrash(workspace: string): Promise<number> {
  const trash = joinPath(await draftsDir(workspace), TRASH_DIR);
  if (!(await fs.exists(trash))) return 0;
  const now = Date.now();
  let count = 0;
  for (const entry of await fs.readDir(trash)) {
    if (!entry.isDirectory) continue;
    const dash = entry.name.lastIndexOf("-");
    if (dash < 0) continue;
    const suffix = entry.name.slice(dash + 1);
    const movedAt = suffix === "" ? NaN : Number(suffix);
    if (!Number.isFinite(movedAt) || now - movedAt < TRASH_RETENTION_MS) continue;
    count++;
    await fs.remove(joinPath(trash, entry.name), { recursive: true }).catch(() => undefined);
  }
  return count;
}
