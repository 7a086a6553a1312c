// The path guard: before the agent reads, writes or lists a path it asks here.
// The answer is allowed, refused with a reason the tools show unchanged, or a
// request to ask the user for a grant on a chosen folder. Grants live in
// memory for the page's life.
//
// Paths are compared on whole components ("/tmpx" is not inside "/tmp"), and
// where a path really leads (every link followed) is checked as well as the
// path itself, so a link to a sensitive folder is refused like the folder.

import { path as platformPath } from "../platform";
import { isAtOrUnder, isSymbolicLink, resolveRealPath } from "./fileFacts";

export type PathCapability = "read" | "write";

export interface PathAccessResult {
  allowed: boolean;
  reason?: string;
  needsPermission?: true;
  /** The folder to ask the user for. */
  permissionPath?: string;
  capability?: PathCapability;
}

// Relative to the home folder. An entry starting with "." and holding no "/"
// is refused by name in any folder (".env" anywhere).
const SENSITIVE_HOME_ENTRIES = [
  ".ssh",
  ".aws",
  ".config/gcloud",
  ".azure",
  ".kube",
  ".netrc",
  ".npmrc",
  ".pypirc",
  ".docker/config.json",
  ".bashrc",
  ".bash_profile",
  ".zshrc",
  ".zprofile",
  ".profile",
  ".zshenv",
  ".git-credentials",
  ".gitconfig",
  ".gnupg",
  ".password-store",
  "Library/Keychains",
  "Library/Application Support/Google/Chrome/Default/Login Data",
  "Library/Application Support/Firefox/Profiles",
  ".env",
  ".env.local",
  ".env.production",
  // The same secrets where a Linux desktop keeps them.
  ".local/share/keyrings",
  ".config/google-chrome",
  ".config/chromium",
  ".mozilla/firefox",
];

const SENSITIVE_SYSTEM_FILES = [
  "/etc/shadow",
  "/etc/master.passwd",
  "/private/etc/shadow",
  "/private/etc/master.passwd",
  "/etc/shadow-",
  "/etc/gshadow",
  "/etc/gshadow-",
  "/etc/sudoers",
  "/etc/sudoers.d",
];

const SYSTEM_FOLDERS = [
  "/etc",
  "/usr",
  "/bin",
  "/sbin",
  "/System",
  "/Library",
  "/var",
  "/private/etc",
  "/private/var",
  "/boot",
  "/root",
  "/proc",
  "/sys",
  "/dev",
  "/run",
  "/lib",
  "/lib32",
  "/lib64",
  "/libx32",
];

const ALWAYS_OPEN = ["/tmp", "/var/tmp", "/private/tmp", "/Applications"];

const COMMON_HOME_FOLDERS = [
  "Desktop",
  "Documents",
  "Downloads",
  "Pictures",
  "Music",
  "Movies",
  "Videos",
  "Projects",
  "Development",
  "dev",
  "src",
  "code",
  "workspace",
  "work",
];

const NEVER_OFFERED = ["Library", ".Trash"];

const REASON_UNC = "UNC network paths are not supported";
const REASON_LINK_READ = "检测到符号链接，出于安全原因拒绝访问。请使用实际路径。";
const REASON_LINK_WRITE = "检测到符号链接，出于安全原因拒绝写入。请使用实际路径。";

const ALLOWED: PathAccessResult = { allowed: true };

function refused(reason: string): PathAccessResult {
  return { allowed: false, reason };
}

function needs(permissionPath: string, capability: PathCapability): PathAccessResult {
  return { allowed: false, needsPermission: true, permissionPath, capability };
}

/**
 * The path in one canonical form: "/" separators, no "." or "..", no repeated
 * or trailing slashes, a leading "/" (or an upper-case drive letter and ":").
 */
export function normalizeGuardPath(input: string): string {
  let p = input;
  if (p.startsWith("\\\\?\\") || p.startsWith("//?/")) p = p.slice(4);
  p = p.replace(/\\/g, "/");
  let prefix = "";
  const drive = /^([A-Za-z]):\//.exec(p);
  if (drive) {
    prefix = `${drive[1].toUpperCase()}:`;
    p = p.slice(2);
  }
  const parts: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `${prefix}/${parts.join("/")}`;
}

/** Grant keys: backslashes become "/", trailing slashes go (the root stays "/"). */
function grantKey(input: string): string {
  const p = input.replace(/\\/g, "/").replace(/\/+$/, "");
  return p === "" && input !== "" ? "/" : p;
}

const grants = new Map<string, Set<PathCapability>>();

/** Adds capabilities to the folder's grant (created at the end of the table when new). */
export function grantPathAccess(path: string, capabilities: PathCapability[] = ["read", "write"]): void {
  const key = grantKey(path);
  // An empty key would read as a prefix of every absolute path.
  if (key === "") return;
  const existing = grants.get(key);
  if (existing) for (const c of capabilities) existing.add(c);
  else grants.set(key, new Set(capabilities));
}

export function revokePathAccess(path: string): void {
  grants.delete(grantKey(path));
}

/** Removes the folder's grant whatever it held. */
export function revokeAuthorizedPath(path: string): void {
  revokePathAccess(path);
}

export function getGrantedPaths(): string[] {
  return [...grants.keys()];
}

/** The granted folders that may be written, in the order they were granted. */
export function getWritableGrantPaths(): string[] {
  return [...grants].filter(([, caps]) => caps.has("write")).map(([key]) => key);
}

/** The folders the user authorised for writing, in the order they were granted. */
export function listWriteAuthorizedPaths(): string[] {
  return getWritableGrantPaths();
}

/** The first grant covering the path decides, even when a later one would say more. */
export function hasPathGrant(p: string, capability: PathCapability): boolean {
  for (const [key, caps] of grants) {
    if (isAtOrUnder(p, key)) return caps.has(capability);
  }
  return false;
}

let homeFolder: Promise<{ home: string; realHome: string | null }> | null = null;

/** The home folder (asked once) and where it really lies. */
function homeFolders(): Promise<{ home: string; realHome: string | null }> {
  homeFolder ??= (async () => {
    const home = normalizeGuardPath(await platformPath.homeDir());
    const real = await resolveRealPath(home);
    return { home, realHome: real && real !== home ? normalizeGuardPath(real) : null };
  })();
  homeFolder.catch(() => {
    homeFolder = null;
  });
  return homeFolder;
}

function firstComponentBelow(p: string, root: string): string | null {
  if (!isAtOrUnder(p, root) || p === root) return null;
  const rest = p.slice(root === "/" ? 1 : root.length + 1);
  return rest.split("/")[0];
}

function joinUnder(root: string, name: string): string {
  return root === "/" ? `/${name}` : `${root}/${name}`;
}

/** The refusal reason for a sensitive file or folder; null when the path is none. */
export function checkSensitivePath(p: string, home: string): string | null {
  for (const file of SENSITIVE_SYSTEM_FILES) {
    if (isAtOrUnder(p, normalizeGuardPath(file))) return `访问系统敏感文件被禁止: ${file}`;
  }
  const last = p.slice(p.lastIndexOf("/") + 1);
  for (const entry of SENSITIVE_HOME_ENTRIES) {
    if (isAtOrUnder(p, normalizeGuardPath(joinUnder(home, entry)))) return `访问敏感配置文件被禁止: ~/${entry}`;
    if (entry.startsWith(".") && !entry.includes("/") && last === entry) return `访问敏感文件被禁止: ${entry}`;
  }
  return null;
}

/** The global memory folder, a project's memory folder, or anything below them. */
export function isMemoryPath(p: string, home: string): boolean {
  const base = joinUnder(home, ".tarvolen");
  if (isAtOrUnder(p, `${base}/memory`)) return true;
  const projects = `${base}/projects`;
  if (!isAtOrUnder(p, projects) || p === projects) return false;
  return p.slice(projects.length + 1).split("/")[1] === "memory";
}

/** The common home folder the path lies in (or the home folder itself). */
export function homeFolderRoot(p: string, home: string): string | null {
  if (p === home) return home;
  const first = firstComponentBelow(p, home);
  return first !== null && COMMON_HOME_FOLDERS.includes(first) ? joinUnder(home, first) : null;
}

/** The visible top folder below home the path lies in; none for hidden ones, Library and .Trash. */
export function homeTopLevelRoot(p: string, home: string): string | null {
  const first = firstComponentBelow(p, home);
  if (first === null || first.startsWith(".") || NEVER_OFFERED.includes(first)) return null;
  return joinUnder(home, first);
}

function isUnc(path: string): boolean {
  const slashed = path.replace(/\\/g, "/");
  return slashed.startsWith("//") && !slashed.startsWith("//?/");
}

/**
 * The system folders closed to writing. A folder that holds the home folder
 * (a user whose home is /root, or a system that keeps homes under /var) is
 * left out, or nothing at home could be written.
 */
function closedSystemFolder(p: string, homes: string[]): string | null {
  for (const folder of SYSTEM_FOLDERS) {
    if (homes.some((h) => isAtOrUnder(h, folder))) continue;
    if (isAtOrUnder(p, folder)) return folder;
  }
  return null;
}

interface Facts {
  p: string;
  home: string;
  homes: string[];
  /** Where the path really leads, when that differs from `p`. */
  real: string | null;
}

async function facts(path: string): Promise<Facts> {
  const { home, realHome } = await homeFolders();
  const p = normalizeGuardPath(path);
  const resolved = await resolveRealPath(path.replace(/\\/g, "/"));
  const real = resolved === null ? null : normalizeGuardPath(resolved);
  return { p, home, homes: realHome ? [home, realHome] : [home], real: real !== p ? real : null };
}

/** The refusal that where the path really leads earns, if any. */
function realPathRefusal(f: Facts, writing: boolean): PathAccessResult | null {
  if (f.real === null) return null;
  for (const h of f.homes) {
    const reason = checkSensitivePath(f.real, h);
    if (reason) return refused(reason);
  }
  if (writing) {
    const folder = closedSystemFolder(f.real, f.homes);
    if (folder) return refused(`禁止写入系统目录: ${folder}`);
  }
  return null;
}

async function checkAccess(path: string, capability: PathCapability): Promise<PathAccessResult> {
  if (isUnc(path)) return refused(REASON_UNC);
  const f = await facts(path);
  const { p, home } = f;
  const sensitive = checkSensitivePath(p, home);
  if (sensitive) return refused(sensitive);
  if (await isSymbolicLink(path)) return refused(capability === "write" ? REASON_LINK_WRITE : REASON_LINK_READ);
  if (capability === "write") {
    const folder = closedSystemFolder(p, f.homes);
    if (folder) return refused(`禁止写入系统目录: ${folder}`);
  }
  const viaLink = realPathRefusal(f, capability === "write");
  if (viaLink) return viaLink;
  if (hasPathGrant(p, capability)) return ALLOWED;
  if (isMemoryPath(p, home)) return ALLOWED;
  if (ALWAYS_OPEN.some((prefix) => isAtOrUnder(p, prefix))) return ALLOWED;
  const root = homeFolderRoot(p, home) ?? homeTopLevelRoot(p, home);
  return needs(root ?? p, capability);
}

/** May the agent read this path? */
export function checkReadAccess(path: string): Promise<PathAccessResult> {
  return checkAccess(path, "read");
}

/** May the agent write this path? System folders are closed whatever was granted. */
export function checkWriteAccess(path: string): Promise<PathAccessResult> {
  return checkAccess(path, "write");
}

/** May the agent list this folder? The home folder's Library and .Trash are never listed. */
export async function checkListAccess(path: string): Promise<PathAccessResult> {
  if (isUnc(path)) return refused(REASON_UNC);
  const f = await facts(path);
  const { p, home } = f;
  const sensitive = checkSensitivePath(p, home);
  if (sensitive) return refused(sensitive);
  const viaLink = realPathRefusal(f, false);
  if (viaLink) return viaLink;
  if (hasPathGrant(p, "read")) return ALLOWED;
  if (ALWAYS_OPEN.some((prefix) => isAtOrUnder(p, prefix))) return ALLOWED;
  if (isAtOrUnder(p, home)) {
    for (const hidden of [".Trash", "Library"]) {
      if (isAtOrUnder(p, joinUnder(home, hidden))) return refused(`禁止列出目录: ~/${hidden}`);
    }
    const first = firstComponentBelow(p, home);
    return needs(first === null ? home : joinUnder(home, first), "read");
  }
  return needs(p, "read");
}

/** Forgets every grant and the home folder (tests). */
export function resetPathGuard(): void {
  grants.clear();
  homeFolder = null;
}
