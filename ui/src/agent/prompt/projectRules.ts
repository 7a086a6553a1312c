// The rules the user keeps for the agent: "~/.tarvolen/TARVOLEN.md" for every
// task, and in a workspace its ".tarvolen/TARVOLEN.md" and the Markdown files
// of ".tarvolen/rules". Limits keep a long rules file from crowding out the
// rest of the prompt.

import { joinPath } from "../../base/pathUtils";
import { createLogger } from "../../base/logger";
import { fs, path } from "../../platform";
import {
  MODULAR_RULES_HEADING,
  PROJECT_RULES_HEADING,
  RULES_CUT_NOTE,
  USER_RULES_CUT_NOTE,
  USER_RULES_HEADING,
} from "./texts";

const log = createLogger("systemPrompt");

export const USER_RULES_LIMIT = 4000;
export const RULES_LIMIT = 12000;
export const MODULAR_RULES_MAX_FILES = 20;

let homeDir: Promise<string> | null = null;

function home(): Promise<string> {
  homeDir ??= path.homeDir().catch((reason: unknown) => {
    homeDir = null;
    throw reason;
  });
  return homeDir;
}

/**
 * Cuts a text longer than `limit`: at the last blank line before the limit
 * when that lies beyond half of it, else at the limit; a line break and the
 * note follow.
 */
export function cutRules(text: string, limit: number, note: string): string {
  if (text.length <= limit) return text;
  const blank = text.slice(0, limit).lastIndexOf("\n\n");
  const end = blank > limit / 2 ? blank : limit;
  return `${text.slice(0, end)}\n${note}`;
}

/** A file's text; empty when it does not exist. Other failures reach the caller. */
async function readIfPresent(file: string): Promise<string> {
  if (!(await fs.exists(file))) return "";
  return fs.readTextFile(file);
}

async function part(failure: string, load: () => Promise<string>): Promise<string> {
  try {
    return (await load()).trim();
  } catch (reason) {
    log.warn(failure, reason);
    return "";
  }
}

async function modularRules(rulesDir: string): Promise<string> {
  if (!(await fs.exists(rulesDir))) return "";
  const names = (await fs.readDir(rulesDir))
    .filter((entry) => !entry.isDirectory && entry.name.endsWith(".md"))
    .map((entry) => entry.name)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .slice(0, MODULAR_RULES_MAX_FILES);
  const blocks: string[] = [];
  for (const name of names) {
    let text = "";
    try {
      text = (await fs.readTextFile(joinPath(rulesDir, name))).trim();
    } catch {
      // An unreadable rules file counts as empty.
    }
    if (text !== "") blocks.push(`### ${name}\n${text}`);
  }
  return blocks.join("\n\n");
}

/** The rules text of the prompt; empty when there are none. */
export async function loadProjectRules(workspace?: string | null): Promise<string> {
  const user = await part("Failed to load user rules:", async () => {
    const text = (await readIfPresent(joinPath(await home(), ".tarvolen", "TARVOLEN.md"))).trim();
    return cutRules(text, USER_RULES_LIMIT, USER_RULES_CUT_NOTE);
  });
  let project = "";
  let modular = "";
  if (workspace) {
    project = await part("Failed to load project rules:", () =>
      readIfPresent(joinPath(workspace, ".tarvolen", "TARVOLEN.md")),
    );
    modular = await part("Failed to load modular rules:", () => modularRules(joinPath(workspace, ".tarvolen", "rules")));
  }
  const parts: string[] = [];
  if (user !== "") parts.push(`${USER_RULES_HEADING}\n${user}`);
  if (project !== "") parts.push(`${PROJECT_RULES_HEADING}\n${project}`);
  if (modular !== "") parts.push(`${MODULAR_RULES_HEADING}\n${modular}`);
  return cutRules(parts.join("\n\n"), RULES_LIMIT, RULES_CUT_NOTE);
}
