// The actions behind the agent's skill_manage tool: create a skill (installed
// at once, or proposed as a draft), patch a file by fuzzy replace, replace a
// whole file, add or remove a supporting file, delete a skill. Every change
// lands in the workspace's own skills: a skill from any other source is
// copied there first and the copy is changed. Changed files keep a backup
// and are recorded in the skill's history; new content passes the content
// guard. Every outcome, failures included, is a JSON answer for the model.

import { evaluate, scanContent, type ScanResult } from "../../base/contentGuard";
import { joinPath } from "../../base/pathUtils";
import { atomicWriteText, atomicWriteWithBackup, restoreFromBackup } from "../../conversations/atomicFs";
import { notifyDraftProposal } from "../../notices";
import { errorText, fs } from "../../platform";
import { useSettingsStore, type Proactivity } from "../../settings";
import { useDiscoveryStore } from "../discoveryStore";
import { useSkillDraftsStore } from "../drafts/draftsStore";
import { trashDraft, workspaceSkillsDir, writeDraft, writeWorkspaceAutoSkill } from "../drafts/skillDrafts";
import { isAtOrUnder, resolveRealPath } from "../fileFacts";
import { copyFolderFiles } from "../skillFiles";
import { skillLoader } from "../skillAgentRegistry";
import { serializeSkillFile, type SkillDefinition } from "../skillFormat";
import { useWorkspaceStore } from "../workspaceStore";
import { HISTORY_DIR, TOMBSTONES_DIR, appendSkillHistory, newTurnId, tombstonePath, type HistoryFile } from "./skillHistory";
import { fuzzyReplace, patchFailureHints } from "./skillPatch";

export const MAX_CONTENT_CHARS = 100_000;
export const MAX_DESCRIPTION_CHARS = 1024;
export const SUPPORT_FOLDERS = ["references", "templates", "scripts", "assets"] as const;
const NAME_PATTERN = /^[a-z0-9][a-z0-9._-]{0,63}$/;

export const NO_WORKSPACE_TEXT =
  'skill_manage needs an active workspace. Call `request_workspace` first to let the user pick a project directory (e.g. folder_hint="下载" / "桌面" if the user mentioned one), then retry this skill_manage call. Do NOT ask the user in plain text — the request_workspace tool shows a native folder picker.';
const BLOCKED_TEXT = "Content blocked by safety scanner. Rewrite without the matched patterns and retry.";
const USER_SCOPE_PATCH =
  "scope='user' writes are not yet supported in this MVP — they require the user-confirmation UX (Module I). Use scope='workspace-auto' (default) so the change is local to this project.";
const USER_SCOPE_EDIT =
  "scope='user' writes are not yet supported in this MVP — they require the user-confirmation UX (Module I). Use scope='workspace-auto' (default).";
const USER_SCOPE_SHORT = "scope='user' writes are not yet supported in this MVP (Module I pending).";

type Answer = Record<string, unknown>;

export interface SkillManageContext {
  workspacePath?: string | null;
}

/** A failure the model reads; thrown inside an action, answered as it is. */
class Refusal extends Error {
  constructor(readonly answer: Answer) {
    super(String(answer.error));
  }
}

const refuse = (error: string, extra: Answer = {}): never => {
  throw new Refusal({ success: false, error, ...extra });
};

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** true, 1, or a text that reads "true", "1" or "yes". */
export function lenientBoolean(value: unknown): boolean {
  if (value === true || value === 1) return true;
  return typeof value === "string" && ["true", "1", "yes"].includes(value.trim().toLowerCase());
}

function checkName(value: unknown): string {
  const name = text(value) ?? "";
  if (name === "") refuse("name is required");
  if (name.length > 64) refuse("name exceeds 64 characters");
  if (!NAME_PATTERN.test(name)) {
    refuse(`invalid name "${name}". Use lowercase a-z, digits, dots, hyphens, underscores. Must start with a letter or digit.`);
  }
  return name;
}

/**
 * A supporting file's path inside the skill: below one of the four
 * subfolders, never at the top. A leading "/" is dropped by the split.
 * Answers the cleaned relative path.
 */
export function checkSupportPath(value: unknown): string {
  const path = text(value);
  if (path === undefined || path === "") refuse("file_path is required");
  if (path!.includes("..")) refuse('file_path must not contain ".." (path traversal rejected)');
  if (path!.includes("\\") || path!.includes("\0")) refuse('file_path must use "/" between its parts (no backslashes)');
  const parts = path!.split("/").filter((part) => part !== "");
  if (parts.length < 2) refuse(`file_path must be under a subdir (references/ | templates/ | scripts/ | assets/). Got: "${path}"`);
  if (!(SUPPORT_FOLDERS as readonly string[]).includes(parts[0])) {
    refuse(`file_path must be under one of: references, templates, scripts, assets. Got: "${parts[0]}"`);
  }
  return parts.join("/");
}

function resolveWorkspace(context: SkillManageContext): string {
  const workspace = context.workspacePath || useWorkspaceStore.getState().currentPath;
  if (!workspace) throw new Error(NO_WORKSPACE_TEXT);
  return workspace;
}

/** The skill as the workspace sees it now (another conversation may have changed the folders). */
async function findSkill(name: string, workspace: string): Promise<SkillDefinition | undefined> {
  await skillLoader.discoverSkills(workspace).catch(() => undefined);
  return skillLoader.getSkill(name);
}

async function rediscover(workspace: string): Promise<void> {
  await skillLoader.discoverSkills(workspace).catch(() => undefined);
}

const frontMatterBlock = /^---[ \t]*\n[\s\S]*\n---[ \t]*\n/;

/** The copy's front matter with the origin keys under "metadata", or the text unchanged when it has no front matter. */
export function withOriginMetadata(content: string, origin: { source: string; name: string; forkedAt: number }): string {
  const lines = content.split("\n");
  if (lines[0].trimEnd() !== "---") return content;
  const close = lines.findIndex((line, index) => index > 0 && line.trimEnd() === "---");
  if (close < 0) return content;
  const front = lines.slice(1, close);
  const keys = [
    `  tarvolen-origin-source: ${JSON.stringify(origin.source)}`,
    `  tarvolen-origin-name: ${JSON.stringify(origin.name)}`,
    `  tarvolen-forked-at: ${JSON.stringify(String(origin.forkedAt))}`,
  ];
  const at = front.findIndex((line) => /^metadata\s*:/.test(line));
  if (at < 0) front.push("metadata:", ...keys);
  else front.splice(at + 1, 0, ...keys);
  const body = lines
    .slice(close + 1)
    .join("\n")
    .replace(/^\n+/, "");
  return ["---", ...front, "---", "", body].join("\n");
}

/**
 * The folder an action changes: the skill's own for workspace and draft
 * skills, else its copy among the workspace's skills (made on first use).
 */
async function workingFolder(skill: SkillDefinition, workspace: string): Promise<string> {
  if (skill.source === "workspace-auto" || skill.source === "draft") return skill.skillDir;
  const target = joinPath(await workspaceSkillsDir(workspace), skill.name);
  if (skill.skillDir === target || (await fs.exists(target))) return target;
  await copyFolderFiles(skill.skillDir, target);
  const copy = joinPath(target, "SKILL.md");
  let content = "";
  try {
    content = await fs.readTextFile(copy);
  } catch {
    return target;
  }
  if (content !== "") {
    await atomicWriteText(copy, withOriginMetadata(content, { source: skill.source ?? "unknown", name: skill.name, forkedAt: Date.now() }));
  }
  return target;
}

/** A target that a link inside the skill's folder would carry outside it is refused. */
async function checkInside(folder: string, file: string): Promise<void> {
  const [realFolder, realFile] = await Promise.all([resolveRealPath(folder), resolveRealPath(file)]);
  if (realFolder && realFile && !isAtOrUnder(realFile, realFolder)) refuse("file_path resolves outside the skill folder");
}

function guardOn(): { on: boolean; bypass: string[] } {
  const safety = useSettingsStore.getState().safety;
  return { on: safety?.enableContentGuard !== false, bypass: safety?.bypass ?? [] };
}

function scanAnswer(scan: ScanResult): Answer {
  return {
    success: false,
    error: BLOCKED_TEXT,
    scan: {
      verdict: scan.verdict,
      findings: scan.findings.map((f) => ({
        pattern_id: f.patternId,
        severity: f.severity,
        category: f.category,
        line: f.line,
        match: f.match,
        description: f.description,
      })),
    },
  };
}

/** Writes with a backup of what was there; the new content must then pass the guard, or the write is undone. */
async function guardedWrite(file: string, content: string): Promise<string | null> {
  let backup: string | null;
  try {
    backup = (await atomicWriteWithBackup(file, content)).backupPath;
  } catch (error) {
    return refuse(`write failed: ${errorText(error)}`);
  }
  const guard = guardOn();
  if (guard.on) {
    const scan = scanContent(content, { bypass: guard.bypass });
    if (evaluate(scan, "skill-patch") === "block") {
      try {
        if (backup) await restoreFromBackup(file, backup);
        else await fs.remove(file);
      } catch (error) {
        console.error("[skill_manage] rollback failed after scan block:", error);
      }
      throw new Refusal(scanAnswer(scan));
    }
  }
  return backup;
}

async function afterChange(workspace: string, folder: string, entry: { op: "patch" | "write_file" | "edit"; files: HistoryFile[]; summary?: string }): Promise<void> {
  await rediscover(workspace);
  await appendSkillHistory(folder, { turnId: newTurnId(), ...entry }).catch(() => undefined);
}

const proactivityOf = (): Proactivity => useSettingsStore.getState().soul?.proactivity ?? "companion";

// ---------------------------------------------------------------- actions

async function create(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const content = text(input.content);
  if (content === undefined || content === "") refuse("create requires content (the SKILL.md body)");
  let given: unknown = input.frontmatter;
  if (typeof given === "string") {
    try {
      given = JSON.parse(given);
    } catch {
      given = undefined;
    }
  }
  const front: Record<string, unknown> = typeof given === "object" && given !== null && !Array.isArray(given) ? { ...(given as Answer) } : {};
  front.name = name;
  if (text(front.description) === undefined && text(input.description) !== undefined) front.description = input.description;
  if (text(front.trigger) === undefined && text(input.trigger) !== undefined) front.trigger = input.trigger;
  const description = text(front.description) ?? "";
  if (description.trim() === "") refuse("frontmatter.description is required");
  if (description.length > MAX_DESCRIPTION_CHARS) refuse(`frontmatter.description exceeds ${MAX_DESCRIPTION_CHARS} characters`);
  if (content!.length > MAX_CONTENT_CHARS) refuse(`content exceeds ${MAX_CONTENT_CHARS} chars`);

  const workspace = resolveWorkspace(context);
  const existing = await findSkill(name, workspace);
  if (existing && existing.source !== "draft") {
    refuse(`skill "${name}" already exists (source=${existing.source}). Use patch or edit to modify, or pick a different name.`);
  }

  const invocable = front["user-invocable"];
  const hint = text(front["argument-hint"]);
  const skillText = serializeSkillFile(
    {
      name,
      description,
      ...(text(front.trigger) !== undefined && { trigger: text(front.trigger) }),
      ...(typeof invocable === "boolean" && { userInvocable: invocable }),
      ...(hint !== undefined && { argumentHint: hint }),
    },
    content!,
  );

  const guard = guardOn();
  if (guard.on) {
    const scan = scanContent(skillText, { bypass: guard.bypass });
    if (evaluate(scan, "skill-create") === "block") return scanAnswer(scan);
  }

  if (lenientBoolean(input.agent_proposed)) {
    const triggerReason = text(input.trigger_reason) ?? "";
    const proactivity = proactivityOf();
    const draft = await writeDraft(name, skillText, { action: "create", proactivity, triggerReason }, workspace);
    await rediscover(workspace);
    await useSkillDraftsStore.getState().refresh(workspace);
    // The proposal stands in the chat either way; a notice that cannot be raised changes nothing.
    await notifyDraftProposal(name, proactivity).catch(() => undefined);
    return {
      success: true,
      status: "pending-user-approval",
      message: `草稿 "${name}" 已提议。用户可在聊天里直接采纳或拒绝；也可到「工具箱 → 技能」的草稿面板处理。路径：${draft.skillMdPath}。`,
      path: draft.skillMdPath,
      notice_card: {
        type: "skill-proposal",
        id: name,
        skillProposal: { skillName: name, description, triggerReason, draftPath: draft.skillMdPath, fullContent: skillText, workspacePath: workspace },
      },
    };
  }

  await trashDraft(name, workspace).catch(() => undefined);
  const written = await writeWorkspaceAutoSkill(name, skillText, workspace);
  await rediscover(workspace);
  await useDiscoveryStore.getState().refresh();
  await useSkillDraftsStore.getState().refresh();
  return { success: true, status: "applied", message: `技能 "${name}" 已创建，立即生效。路径：${written.skillMdPath}`, path: written.skillMdPath };
}

/** The existing skill of an editing action and its working folder. */
async function editableSkill(name: string, context: SkillManageContext, missing: string): Promise<{ workspace: string; folder: string }> {
  const workspace = resolveWorkspace(context);
  const skill = await findSkill(name, workspace);
  if (!skill) refuse(missing);
  return { workspace, folder: await workingFolder(skill!, workspace) };
}

async function patch(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const oldString = text(input.old_string);
  const newString = text(input.new_string);
  if (oldString === undefined) refuse("old_string is required");
  if (newString === undefined) refuse("new_string is required");
  if (input.scope === "user") refuse(USER_SCOPE_PATCH);
  const { workspace, folder } = await editableSkill(name, context, `skill "${name}" not found`);
  const relPath = input.file_path === undefined || input.file_path === null ? "SKILL.md" : checkSupportPath(input.file_path);
  const file = joinPath(folder, relPath);
  await checkInside(folder, file);
  let current: string;
  try {
    current = await fs.readTextFile(file);
  } catch {
    return refuse(`target file not found: ${relPath}`);
  }
  const outcome = fuzzyReplace(current, oldString!, newString!, lenientBoolean(input.replace_all));
  if (!outcome.ok) return refuse(outcome.error, patchFailureHints(current, oldString!));
  if (relPath === "SKILL.md" && !frontMatterBlock.test(outcome.text)) {
    refuse("Patch would break the SKILL.md frontmatter. Preserve the `---` delimiters and required fields.");
  }
  if (outcome.text.length > MAX_CONTENT_CHARS) refuse(`post-patch content exceeds ${MAX_CONTENT_CHARS} chars — consider splitting into supporting files.`);
  const backup = await guardedWrite(file, outcome.text);
  const summary = `${outcome.count} replacement${outcome.count > 1 ? "s" : ""} via ${outcome.strategy}`;
  await afterChange(workspace, folder, { op: "patch", files: [{ relPath, snapshotPath: backup, action: "modified" }], summary });
  return {
    success: true,
    status: "applied",
    message: `Patched ${relPath} in "${name}" (${outcome.count} replacement${outcome.count > 1 ? "s" : ""} via ${outcome.strategy} strategy).`,
    path: file,
    strategy: outcome.strategy,
    match_count: outcome.count,
  };
}

async function writeFile(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const relPath = checkSupportPath(input.file_path);
  const content = text(input.file_content);
  if (content === undefined) refuse("file_content is required");
  if (content!.length > MAX_CONTENT_CHARS) refuse(`file_content exceeds ${MAX_CONTENT_CHARS} chars`);
  if (input.scope === "user") refuse(USER_SCOPE_SHORT);
  const { workspace, folder } = await editableSkill(
    name,
    context,
    `skill "${name}" not found — write_file requires the skill to exist first. Use create to start a new skill.`,
  );
  const file = joinPath(folder, relPath);
  await checkInside(folder, file);
  const existed = await fs.exists(file);
  const backup = await guardedWrite(file, content!);
  await afterChange(workspace, folder, {
    op: "write_file",
    files: [existed && backup ? { relPath, snapshotPath: backup, action: "modified" } : { relPath, snapshotPath: null, action: "created" }],
  });
  return { success: true, status: "applied", message: `Wrote ${relPath} to "${name}".`, path: file };
}

async function edit(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const content = text(input.content);
  if (content === undefined) refuse("content is required");
  if (content!.length > MAX_CONTENT_CHARS) refuse(`content exceeds ${MAX_CONTENT_CHARS} chars`);
  if (input.scope === "user") refuse(USER_SCOPE_EDIT);
  const { workspace, folder } = await editableSkill(
    name,
    context,
    `skill "${name}" not found — edit requires the skill to exist first. Use create for a new skill.`,
  );
  const relPath = input.file_path === undefined || input.file_path === null ? "SKILL.md" : checkSupportPath(input.file_path);
  if (relPath === "SKILL.md" && !frontMatterBlock.test(content!)) {
    refuse("Edit would break SKILL.md frontmatter. Preserve the `---` delimiters and required fields (name, description).");
  }
  const file = joinPath(folder, relPath);
  await checkInside(folder, file);
  const existed = await fs.exists(file);
  const backup = await guardedWrite(file, content!);
  await afterChange(workspace, folder, {
    op: "edit",
    files: [existed && backup ? { relPath, snapshotPath: backup, action: "modified" } : { relPath, snapshotPath: null, action: "created" }],
  });
  return { success: true, status: "applied", message: `Edited ${relPath} in "${name}".`, path: file };
}

async function deleteSkill(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const workspace = resolveWorkspace(context);
  const skill = await findSkill(name, workspace);
  if (!skill) return refuse(`skill "${name}" not found`);
  if (skill.source !== "workspace-auto" && skill.source !== "draft") {
    refuse(
      `delete only supports workspace-auto and draft sources; "${name}" is source=${skill.source}. Users manage those scopes directly (via filesystem or git).`,
    );
  }
  const rescuable = skill.source === "draft";
  let removedAt: string;
  try {
    if (rescuable) {
      removedAt = (await trashDraft(name, workspace)).trashDir;
    } else {
      await fs.remove(skill.skillDir, { recursive: true });
      removedAt = skill.skillDir;
    }
  } catch (error) {
    return refuse(`delete failed: ${errorText(error)}`);
  }
  await rediscover(workspace);
  await useDiscoveryStore.getState().refresh();
  if (rescuable) await useSkillDraftsStore.getState().refresh(workspace);
  return {
    success: true,
    status: "applied",
    message: rescuable ? `Moved skill "${name}" to trash (7-day recovery).` : `Deleted skill "${name}" permanently.`,
    path: removedAt,
    notice_card: {
      type: "skill-deleted",
      id: `${name}@${Date.now()}`,
      skillDeleted: { skillName: name, skillDir: removedAt, source: skill.source, rescuable, workspacePath: workspace },
    },
  };
}

async function removeFile(input: Record<string, unknown>, context: SkillManageContext): Promise<Answer> {
  const name = checkName(input.name);
  const relPath = checkSupportPath(input.file_path);
  if (input.scope === "user") refuse(USER_SCOPE_SHORT);
  const { workspace, folder } = await editableSkill(name, context, `skill "${name}" not found`);
  const file = joinPath(folder, relPath);
  await checkInside(folder, file);
  if (!(await fs.exists(file))) refuse(`file not found: ${text(input.file_path)}`);
  const ts = Date.now();
  let tombstone: string | null = tombstonePath(folder, ts, relPath);
  try {
    await fs.mkdir(joinPath(folder, HISTORY_DIR, TOMBSTONES_DIR), { recursive: true });
    await fs.writeFile(tombstone, await fs.readFile(file));
  } catch {
    tombstone = null;
  }
  try {
    await fs.remove(file);
  } catch (error) {
    return refuse(`remove failed: ${errorText(error)}`);
  }
  await rediscover(workspace);
  await appendSkillHistory(folder, { turnId: newTurnId(), ts, op: "remove_file", files: [{ relPath, snapshotPath: tombstone, action: "removed" }] }).catch(
    () => undefined,
  );
  return { success: true, status: "applied", message: `Removed ${relPath} from "${name}".`, path: file };
}

const ACTIONS: Record<string, (input: Record<string, unknown>, context: SkillManageContext) => Promise<Answer>> = {
  create,
  patch,
  write_file: writeFile,
  edit,
  delete: deleteSkill,
  remove_file: removeFile,
};

/** Runs one call; the answer is always the result object as indented JSON. */
export async function runSkillManage(input: Record<string, unknown>, context: SkillManageContext = {}): Promise<string> {
  const action = text(input.action) ?? String(input.action);
  const run = Object.hasOwn(ACTIONS, action) ? ACTIONS[action] : undefined;
  let answer: Answer;
  if (!run) {
    answer = { success: false, error: `unknown action "${action}". Supported: create, patch, write_file, edit, delete, remove_file.` };
  } else {
    try {
      answer = await run(input, context);
    } catch (error) {
      answer = error instanceof Refusal ? error.answer : { success: false, error: `skill_manage failed: ${errorText(error)}` };
    }
  }
  return JSON.stringify(answer, null, 2);
}
