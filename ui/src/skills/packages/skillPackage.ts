// Skill packages: a skill folder packed as a zip archive (".askill"; ".zip"
// is read too). Export packs a folder; import checks a package and unpacks it
// into the user's skill folder under the name its SKILL.md gives.

import { strFromU8, zipSync } from "fflate";
import { joinPath } from "../../base/pathUtils";
import { fs } from "../../platform";
import { walkFiles } from "../skillFiles";
import { readSkillName } from "../skillNames";
import { InvalidZip, readZip, type ZipEntry } from "./archives";

export const MAX_ARCHIVE_BYTES = 50 * 1024 * 1024;
export const MAX_FILE_BYTES = 10 * 1024 * 1024;
const MB = (bytes: number) => bytes / (1024 * 1024);

/** Dot-names, node_modules and __pycache__ folders and Thumbs.db files never travel in a package. */
export function isSkippedName(name: string, isDirectory: boolean): boolean {
  if (name.startsWith(".")) return true;
  if (isDirectory) return name === "node_modules" || name === "__pycache__";
  return name === "Thumbs.db";
}

/** A path inside an archive that could land outside the skill's folder. */
export function isUnsafeEntryPath(name: string): boolean {
  return name.includes("..") || name.startsWith("/") || name.includes("\\") || name.includes("\0");
}

export interface SkillPackageProblem {
  code: "ARCHIVE_TOO_LARGE" | "INVALID_ZIP" | "NO_SKILL_MD" | "PATH_TRAVERSAL" | "FILE_TOO_LARGE" | "NO_NAME";
  message: string;
}

export class ConflictError extends Error {
  constructor(
    readonly skillName: string,
    readonly targetDir: string,
  ) {
    super(`Skill "${skillName}" already exists`);
    this.name = "ConflictError";
  }
}

export interface PackageImportResult {
  name: string;
  files: string[];
  targetDir: string;
}

const isSkillFile = (name: string) => name === "SKILL.md" || name.endsWith("/SKILL.md");

/** Packs a skill folder: every file not skipped, by its "/"-separated path, deflated at level 6. */
export async function exportSkillPackage(skillDir: string): Promise<Uint8Array> {
  const files = await walkFiles(skillDir, isSkippedName);
  const zippable: Record<string, Uint8Array> = {};
  for (const file of files) zippable[file] = await fs.readFile(joinPath(skillDir, file));
  return zipSync(zippable, { level: 6 });
}

interface CheckedPackage {
  entries: ZipEntry[];
  skillFile: ZipEntry;
  name: string;
}

function check(bytes: Uint8Array): CheckedPackage | SkillPackageProblem {
  if (bytes.length > MAX_ARCHIVE_BYTES) return { code: "ARCHIVE_TOO_LARGE", message: `Archive exceeds ${MB(MAX_ARCHIVE_BYTES)}MB limit` };
  let entries: ZipEntry[];
  try {
    entries = readZip(bytes);
  } catch {
    return { code: "INVALID_ZIP", message: "File is not a valid zip archive" };
  }
  const skillFile = entries.find((entry) => isSkillFile(entry.name));
  if (!skillFile) return { code: "NO_SKILL_MD", message: "Archive does not contain SKILL.md" };
  // The sizes the archive declares are checked before anything is inflated;
  // inflation itself never goes past them.
  let total = 0;
  for (const entry of entries) {
    if (isUnsafeEntryPath(entry.name)) return { code: "PATH_TRAVERSAL", message: `Unsafe path detected: ${entry.name}` };
    if (entry.size > MAX_FILE_BYTES) return { code: "FILE_TOO_LARGE", message: `File "${entry.name}" exceeds ${MB(MAX_FILE_BYTES)}MB limit` };
    total += entry.size;
  }
  if (total > MAX_ARCHIVE_BYTES) return { code: "ARCHIVE_TOO_LARGE", message: `Archive exceeds ${MB(MAX_ARCHIVE_BYTES)}MB limit` };
  let name: string | null;
  try {
    name = readSkillName(strFromU8(skillFile.data()));
  } catch {
    return { code: "INVALID_ZIP", message: "File is not a valid zip archive" };
  }
  if (name === null) return { code: "NO_NAME", message: 'SKILL.md is missing a valid "name" field in frontmatter' };
  return { entries, skillFile, name };
}

/** Nothing when the package can be imported; else what is wrong with it. */
export function validateSkillPackage(bytes: Uint8Array): SkillPackageProblem | undefined {
  const checked = check(bytes);
  return "code" in checked ? checked : undefined;
}

/**
 * Unpacks a package into `base`/<name>. The folder that holds SKILL.md in the
 * archive becomes the skill's folder: its prefix comes off the front of every
 * entry name. Skipped names are not written. Throws `ConflictError` when the
 * skill exists and `overwrite` is not set (files of an existing folder that
 * the package does not hold stay), and an Error with the problem's message
 * for a package that fails the checks.
 */
export async function importSkillPackage(bytes: Uint8Array, base: string, options: { overwrite?: boolean } = {}): Promise<PackageImportResult> {
  const checked = check(bytes);
  if ("code" in checked) throw new Error(checked.message);
  const { entries, skillFile, name } = checked;
  const prefix = skillFile.name.slice(0, skillFile.name.length - "SKILL.md".length);
  const targetDir = joinPath(base, name);
  if (options.overwrite !== true && (await fs.exists(targetDir))) throw new ConflictError(name, targetDir);

  // Everything is inflated before the first write, so a damaged archive leaves nothing behind.
  const planned: { relative: string; parts: string[]; data: Uint8Array }[] = [];
  for (const entry of entries) {
    const relative = prefix !== "" && entry.name.startsWith(prefix) ? entry.name.slice(prefix.length) : entry.name;
    if (relative === "" || relative.endsWith("/")) continue;
    const parts = relative.split("/");
    if (parts.some((part, i) => isSkippedName(part, i < parts.length - 1))) continue;
    try {
      planned.push({ relative, parts, data: entry.data() });
    } catch (error) {
      throw new Error(error instanceof InvalidZip ? "File is not a valid zip archive" : String(error));
    }
  }
  const files: string[] = [];
  for (const { relative, parts, data } of planned) {
    await fs.mkdir(joinPath(targetDir, ...parts.slice(0, -1)), { recursive: true });
    await fs.writeFile(joinPath(targetDir, relative), data);
    files.push(relative);
  }
  return { name, files, targetDir };
}
