// The lists of skills and agents the model may call on. The skills list has
// a budget that grows with the context window: with hundreds of skills only
// the first ones are listed, and a count says how many more exist.

import {
  AVAILABLE_AGENTS_HEADER,
  AVAILABLE_SKILLS_HEADING,
  AVAILABLE_SKILLS_INTRO,
  AVAILABLE_SKILLS_INTRO_PARTIAL,
  AVAILABLE_SKILLS_WHEN,
  disabledSkillsText,
  moreSkillsLine,
} from "./texts";

export interface ListedSkill {
  name: string;
  description: string;
  trigger?: string;
  doNotTrigger?: string;
  userInvocable?: boolean;
  disableAutoInvoke?: boolean;
}

export interface ListedAgent {
  name: string;
  description: string;
}

export const DEFAULT_CONTEXT_WINDOW = 200_000;

/** Characters the skills list may take: 2% of the window's tokens at 4 characters each, at least 16,000. */
export function skillsListBudget(contextWindow: number | undefined): number {
  return Math.max(16_000, Math.floor((contextWindow || DEFAULT_CONTEXT_WINDOW) * 4 * 0.02));
}

/**
 * A text cut to `n` characters: trimmed; when longer, its first `n`
 * characters, ended at the last sentence mark ("。" or ". ") when that lies in
 * the second half, followed by " …", else followed by "…".
 */
export function cutText(text: string, n: number): string {
  const trimmed = text.trim();
  if (trimmed.length <= n) return trimmed;
  const head = trimmed.slice(0, n);
  const mark = Math.max(head.lastIndexOf("。"), head.lastIndexOf(". "));
  return mark > n / 2 ? `${head.slice(0, mark + 1)} …` : `${head}…`;
}

/** Skills that are listed at all: callable by the user and not kept from being called by the model. */
export function isListedSkill(skill: ListedSkill): boolean {
  return skill.userInvocable !== false && !skill.disableAutoInvoke;
}

function skillLine(skill: ListedSkill): string {
  const description = cutText(skill.description ?? "", 100);
  if (!skill.trigger) return `- /${skill.name} — ${description}`;
  let line = `- ${skill.name}: ${description}\n    TRIGGER: ${cutText(skill.trigger, 150)}`;
  if (skill.doNotTrigger) line += `\n    DO NOT TRIGGER: ${cutText(skill.doNotTrigger, 120)}`;
  return line;
}

/**
 * The "available-skills" section: the enabled skills in registry order
 * within the budget, then the names of the disabled ones. Empty when no
 * skill is listed.
 */
export function availableSkillsText(
  skills: readonly ListedSkill[],
  disabledNames: readonly string[],
  contextWindow: number | undefined,
): string {
  const listed = skills.filter(isListedSkill);
  if (listed.length === 0) return "";
  const disabled = new Set(disabledNames);
  const enabled = listed.filter((skill) => !disabled.has(skill.name));
  const disabledListed = listed.filter((skill) => disabled.has(skill.name));

  const budget = skillsListBudget(contextWindow);
  const lines: string[] = [];
  let total = 0;
  let cut = false;
  for (const [i, skill] of enabled.entries()) {
    const line = skillLine(skill);
    if (total + line.length > budget) {
      lines.push(moreSkillsLine(enabled.length - i));
      cut = true;
      break;
    }
    lines.push(line);
    total += line.length;
  }

  const intro = (cut ? AVAILABLE_SKILLS_INTRO_PARTIAL : AVAILABLE_SKILLS_INTRO) + AVAILABLE_SKILLS_WHEN;
  let text = `${AVAILABLE_SKILLS_HEADING}\n${intro}\n\n${lines.join("\n")}`;
  if (disabledListed.length > 0) text += `\n\n${disabledSkillsText(disabledListed.map((skill) => skill.name))}`;
  return text;
}

/** The "available-agents" section for the agents given; empty when there are none. */
export function availableAgentsText(agents: readonly ListedAgent[]): string {
  if (agents.length === 0) return "";
  const lines = agents.map((agent) => `- ${agent.name}: ${agent.description}`);
  return `${AVAILABLE_AGENTS_HEADER}\n\n${lines.join("\n")}`;
}
