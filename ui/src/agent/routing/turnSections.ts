// The per-turn prompt sections about tools: the connected MCP tools offered
// in full, the instructions of the conversation's active skills, and the
// deferred tools with one line each.

import { joinPath } from "../../base/pathUtils";
import { expandSkillArguments, skillLoader } from "../../skills";
import {
  ACTIVE_SKILLS_HEADING,
  DEFERRED_TOOLS_HEADER,
  MCP_CAPABILITIES_HEADING,
  REFERENCE_FILES_LINE,
} from "../prompt/texts";
import type { ToolDefinition } from "../tools/types";

const DEFERRED_DESCRIPTION_CHARS = 80;

/** One line per MCP server of the tools given, listing its tools; empty when there are none. */
export function mcpCapabilitiesText(tools: readonly Pick<ToolDefinition, "name">[]): string {
  const byServer = new Map<string, string[]>();
  for (const { name } of tools) {
    const at = name.indexOf("__");
    if (at < 0) continue;
    const server = name.slice(0, at);
    const list = byServer.get(server) ?? [];
    list.push(name.slice(at + 2));
    byServer.set(server, list);
  }
  if (byServer.size === 0) return "";
  const lines = [...byServer].map(([server, names]) => `- ${server}: ${names.join(", ")}`);
  return [MCP_CAPABILITIES_HEADING, ...lines].join("\n");
}

/**
 * The instructions of each active skill found in the registry, its
 * arguments filled in, with its supporting files listed. Inline commands are
 * not run here: they ran once, when the skill was invoked.
 */
export async function activeSkillsText(
  skillNames: readonly string[],
  skillArgs: Readonly<Record<string, string>> | undefined,
  conversationId: string,
): Promise<string> {
  const blocks: string[] = [];
  for (const name of skillNames) {
    const skill = skillLoader.getSkill(name);
    if (!skill) continue;
    const args = skillArgs && Object.hasOwn(skillArgs, name) ? skillArgs[name] : "";
    let block = `### ${name}\n${expandSkillArguments(skill.content, args, skill.skillDir, conversationId)}`;
    const files = await skillLoader.listSupportingFiles(name);
    if (files.length > 0) {
      const lines = files.map((file) =>
        file.startsWith("scripts/") ? `- ${file} (path: ${joinPath(skill.skillDir, file)})` : `- ${file}`,
      );
      block += `\n\n${REFERENCE_FILES_LINE}\n${lines.join("\n")}`;
    }
    blocks.push(block);
  }
  return blocks.length === 0 ? "" : `${ACTIVE_SKILLS_HEADING}\n\n${blocks.join("\n\n")}`;
}

/** The first sentence of a description (up to "。" or a line break), at most 80 characters. */
function firstSentence(description: string): string {
  const end = description.search(/[。\n]/);
  return (end < 0 ? description : description.slice(0, end)).trim().slice(0, DEFERRED_DESCRIPTION_CHARS);
}

export function deferredToolsText(tools: readonly Pick<ToolDefinition, "name" | "description">[]): string {
  if (tools.length === 0) return "";
  const lines = tools.map((tool) => `- ${tool.name} — ${firstSentence(tool.description ?? "")}`);
  return [DEFERRED_TOOLS_HEADER, ...lines].join("\n");
}
