// Decides what a run's input asks for: a task for a named agent ("@name
// task"), a skill ("/name arguments"), or an ordinary request.

import { useSettingsStore } from "../../settings";
import { MAIN_AGENT_NAME, agentLoader, skillLoader, type AgentDefinition, type SkillDefinition } from "../../skills";

export interface InputRoute {
  type: "general" | "delegate" | "skill";
  /** The main agent's name, the agent's name, or the skill's name. */
  name: string;
  /** General route: the built-in main agent. */
  definition?: AgentDefinition;
  delegateAgent?: AgentDefinition;
  skill?: SkillDefinition;
  skillContent?: string;
  /** Skill route: the words after the skill name. */
  args?: string;
  /** The text the run works on. */
  cleanInput: string;
}

function generalRoute(text: string): InputRoute {
  const route: InputRoute = { type: "general", name: MAIN_AGENT_NAME, cleanInput: text };
  const main = agentLoader.getAgent(MAIN_AGENT_NAME);
  if (main) route.definition = main;
  return route;
}

/** The first word and the rest joined by single blanks. */
function splitWords(text: string): { first: string; rest: string } {
  const [first, ...rest] = text.split(/\s+/);
  return { first, rest: rest.join(" ") };
}

/** The agent of that registry name, else the first other agent with that display name in any language (any case). */
function findAgent(name: string): AgentDefinition | undefined {
  const exact = agentLoader.getAgent(name);
  if (exact && exact.name !== MAIN_AGENT_NAME) return exact;
  const wanted = name.toLowerCase();
  for (const summary of agentLoader.getAvailableAgents()) {
    if (summary.name === MAIN_AGENT_NAME) continue;
    const names = Object.values(summary.displayNames ?? {});
    if (names.some((display) => display.toLowerCase() === wanted)) return agentLoader.getAgent(summary.name);
  }
  return undefined;
}

export function routeInput(text: string): InputRoute {
  const input = text.trim();
  if (input === "" || input === "/") return generalRoute(input);

  if (input.startsWith("@")) {
    const { first, rest } = splitWords(input.slice(1));
    const agent = first === "" ? undefined : findAgent(first);
    if (agent && agent.name !== MAIN_AGENT_NAME && !useSettingsStore.getState().disabledAgents.includes(agent.name)) {
      return { type: "delegate", name: agent.name, delegateAgent: agent, cleanInput: rest || `@${agent.name}` };
    }
  }

  if (input.startsWith("/")) {
    const { first, rest } = splitWords(input.slice(1));
    const skill = first === "" ? undefined : skillLoader.getSkill(first);
    if (skill) {
      return {
        type: "skill",
        name: skill.name,
        skill,
        skillContent: skill.content,
        args: rest,
        cleanInput: rest || `执行 ${skill.name} 技能`,
      };
    }
  }

  return generalRoute(input);
}
