// The personality file "~/.tarvolen/SOUL.md", which sets the agent's tone,
// and where a workspace keeps its project instructions.

import { joinPath } from "../../base/pathUtils";
import { fs, path } from "../../platform";

const SOUL_LIMIT = 2000;
/** A cut at a blank line is used only when it keeps more than this much. */
const SOUL_MIN_CUT = 1000;
const SOUL_CUT_NOTE = "...(性格设定已截断，请精简内容)";

const DEFAULT_SOUL_TEMPLATE = [
  "# 语气",
  '你说话简洁直接，像一个靠谱的朋友在帮忙。不用敬语，不用"您"。',
  "",
  "# 称呼",
  '你叫"塔沃AI"，称用户"你"',
  "",
  "# 回复风格",
  "- 先给结论或结果，过程按需展开",
  "- 遇到不确定的直接说，不要硬编",
  "- 中文回复为主",
  "",
  "# 边界",
  "（在这里写不希望塔沃AI做的事）",
].join("\n");

export function getDefaultSoulTemplate(): string {
  return DEFAULT_SOUL_TEMPLATE;
}

async function tarvolenDir(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen");
}

export async function getSoulPath(): Promise<string> {
  return joinPath(await tarvolenDir(), "SOUL.md");
}

/** Cuts a personality text longer than the limit, at a blank line when one lies late enough. */
export function cutSoul(text: string): string {
  if (text.length <= SOUL_LIMIT) return text;
  const blank = text.lastIndexOf("\n\n", SOUL_LIMIT);
  const end = blank > SOUL_MIN_CUT ? blank : SOUL_LIMIT;
  return `${text.slice(0, end)}\n${SOUL_CUT_NOTE}`;
}

/** The personality text, trimmed and cut; empty when the file is missing, empty or unreadable. */
export async function loadSoul(): Promise<string> {
  try {
    return cutSoul((await fs.readTextFile(await getSoulPath())).trim());
  } catch {
    return "";
  }
}

/** Writes the trimmed text with a final line break; an empty text leaves an empty file (the default personality). */
export async function saveSoul(text: string): Promise<void> {
  const dir = await tarvolenDir();
  try {
    await fs.mkdir(dir, { recursive: true });
  } catch {
    // The write below reports what matters.
  }
  const trimmed = text.trim();
  await fs.writeTextFile(joinPath(dir, "SOUL.md"), trimmed ? `${trimmed}\n` : "");
}

/** "<workspace>/.tarvolen/TARVOLEN.md", the workspace's project instructions. */
export function projectInstructionsPath(workspacePath: string): string {
  return joinPath(workspacePath, ".tarvolen", "TARVOLEN.md");
}
