// The toast shown when the sandbox stopped a command from writing: it names
// the folder the command tried to write and offers to authorise it.

import { errorText, path as platformPath } from "../../platform";
import { getMessages, useSettingsStore } from "../../settings";
import { grantPathAccess } from "../../skills/pathGuard";
import { createLogger } from "../../base/logger";
import { addToast } from "../../base/toastStore";

const log = createLogger("sandbox");

const QUOTED_OR_BARE = `(?:"([^"]+)"|'([^']+)'|([^\\s"';|&>]+))`;

const TARGET_PATTERNS: readonly RegExp[] = [
  // cp / mv [options] SOURCE DESTINATION
  new RegExp(`(?:^|[\\s;&|(])(?:cp|mv)\\s+(?:-\\S+\\s+)*(?:"[^"]*"|'[^']*'|[^\\s"']+)\\s+${QUOTED_OR_BARE}`),
  // something.save("path"); quotes may come escaped for the shell
  /\.save\(\s*\\?(?:"([^"]+?)\\?"|'([^']+?)\\?')/,
  // writeFile("path") / writeFileSync('path')
  /\bwriteFile(?:Sync)?\(\s*\\?(?:"([^"]+?)\\?"|'([^']+?)\\?')/,
  // tee PATH, > PATH, >> PATH (absolute or home-relative)
  /(?:\btee\s+(?:-\S+\s+)*|>\s*)(?:"([/~][^"]*)"|'([/~][^']*)'|([/~][^\s"';|&>]*))/,
];

/**
 * The folder a blocked command tried to write into: the target of a copy or
 * move, a save or file-write call, or a tee or redirection, without its last
 * segment. Null when no target can be read from the command.
 */
export function blockedWriteDirectory(command: string): string | null {
  for (const pattern of TARGET_PATTERNS) {
    const match = pattern.exec(command);
    if (!match) continue;
    const target = match.slice(1).find((group) => group !== undefined);
    if (!target) continue;
    const normalised = target.replace(/\\/g, "/");
    const cut = normalised.lastIndexOf("/");
    return cut < 0 ? normalised : normalised.slice(0, cut);
  }
  return null;
}

/** A folder the user may be offered to authorise: never the whole disk, never nothing. */
export function isGrantableDirectory(dir: string | null): dir is string {
  if (dir === null) return false;
  const trimmed = dir.trim();
  return trimmed !== "" && trimmed.replace(/\/+$/, "") !== "";
}

/** "~" and "~/…" made absolute with the home folder; other paths as they are. */
export async function expandHome(dir: string): Promise<string> {
  if (dir !== "~" && !dir.startsWith("~/")) return dir;
  const home = (await platformPath.homeDir()).replace(/\/+$/, "");
  return home + dir.slice(1);
}

function openSandboxSettings(): void {
  useSettingsStore.getState().openSystemSettings("sandbox");
}

/** Shows the write-blocked toast for a command the sandbox stopped. */
export function showSandboxWriteBlockedToast(command: string): void {
  const t = getMessages();
  const dir = blockedWriteDirectory(command);
  const goToSettings = { label: t.sandbox.goToSettings, onClick: openSandboxSettings };
  if (!isGrantableDirectory(dir)) {
    addToast({ type: "warning", title: t.sandbox.writeBlocked, message: t.sandbox.writeBlockedGeneric, actions: [goToSettings] });
    return;
  }
  const authorize = async () => {
    try {
      const absolute = await expandHome(dir);
      grantPathAccess(absolute, ["read", "write"]);
      const now = getMessages();
      addToast({ type: "success", title: now.sandbox.pathAuthorized, message: now.sandbox.retryHint });
    } catch (error) {
      log.warn("Authorizing the directory failed:", errorText(error));
      addToast({ type: "error", title: getMessages().sandbox.authorizePath, message: errorText(error) });
    }
  };
  addToast({
    type: "warning",
    title: t.sandbox.writeBlocked,
    message: `${t.sandbox.writeBlockedDir}: ${dir}`,
    actions: [{ label: t.sandbox.authorizePath, onClick: () => void authorize() }, goToSettings],
  });
}
