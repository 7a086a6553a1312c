// The system prompt of a run as named sections. The static sections are
// built once when a run starts; the loop appends its per-turn sections, then
// the list is folded into cache groups and joined into one text. Whatever
// cannot be read leaves its section out: a prompt is always built.

import { os } from "../../platform";
import { createLogger } from "../../base/logger";
import { loadMemoryIndex } from "../../conversations/memory/scan";
import { loadSoul } from "../../conversations/memory/soul";
import { useSettingsStore } from "../../settings";
import { MAIN_AGENT_NAME, agentLoader, expandInvokedSkill, skillLoader, useWorkspaceStore } from "../../skills";
import { renderProposalSignalSection, type ProposalSignal } from "../../skills/drafts/proposalSignal";
import { useChatStore } from "../../conversations/chatStore";
import type { SystemPromptSection } from "../../llm/types";
import type { InputRoute } from "../routing/inputRouter";
import { hasEmbeddedPython } from "../sandbox";
import { BROWSER_BRIDGE_SERVER } from "../tools/registry";
import { toolLinks } from "../tools/toolLinks";
import { availableAgentsText, availableSkillsText, isListedSkill } from "./catalogue";
import { loadProjectRules } from "./projectRules";
import { getSessionOutputDir } from "../../conversations/sessionOutputs";
import {
  BROWSER_GUIDE,
  BROWSER_GUIDE_PLAYWRIGHT,
  computerUseText,
  CURRENT_TIME_HEADING,
  FORK_TASK_HEADING,
  IDENTITY_HEADING,
  IM_STYLE,
  MEMORY_MANAGEMENT,
  PLANNING_EXAMPLES,
  planningRulesText,
  PRELOAD_SKILLS_HEADING,
  PYTHON_RUNTIME,
  SAFETY_ANCHOR,
  SHORT_IDENTITY,
  SKILL_CONTENT_HEADING,
  SOUL_BOOTSTRAP,
  SOUL_HEADING,
  SOUL_INTRO,
  AGENT_ROLE_HEADING,
  defaultPersonaText,
  imCapabilityText,
  imNoWorkspaceText,
  imWorkspaceText,
  memoryIndexText,
  projectRulesText,
  skillsGuidanceText,
  workspaceHintText,
  workspaceText,
} from "./texts";

export type { SystemPromptSection };

/** Set when a request comes from an instant-messaging channel. */
export interface IMContext {
  platform: string;
  /** The channel's workspace folder; null when none is configured. */
  workspacePath: string | null;
  capability?: "chat_only" | "read_tools" | "safe_tools" | "full";
}

const log = createLogger("systemPrompt");

const PLAYWRIGHT_SERVER = "playwright";
const SOUL_BOOTSTRAP_USER_MESSAGES = 3;

/** Date and time as the model reads them: "2026年3月4日星期三 09:05". */
export function formatPromptTime(now: Date): string {
  const date = new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "long", day: "numeric", weekday: "long" }).format(
    now,
  );
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date} ${pad(now.getHours())}:${pad(now.getMinutes())}`;
}

function someConversationHasUserMessages(count: number): boolean {
  return Object.values(useChatStore.getState().conversations).some(
    (conversation) => conversation.messages.filter((message) => message.role === "user").length >= count,
  );
}

async function skillText(route: InputRoute, conversationId: string): Promise<string> {
  const content = route.skillContent ?? "";
  if (!route.skill) return content;
  try {
    // Arguments are filled in first and only the skill's own inline commands
    // run (when the setting allows them), never a command an argument brings.
    return await expandInvokedSkill(content, route.args ?? "", route.skill.skillDir, conversationId);
  } catch (reason) {
    log.warn("Failed to expand skill content:", reason);
    return content;
  }
}

/**
 * The static sections of a run, in their fixed order. `personaText` is the
 * working-method text when the agent loop builds the prompt; `turnIndex` 0
 * adds the worked examples to the planning rules.
 */
export async function buildSystemPromptSections(
  route: InputRoute,
  personaText: string,
  conversationId: string,
  imContext: IMContext | null | undefined,
  turnIndex: number,
): Promise<SystemPromptSection[]> {
  const settings = useSettingsStore.getState();
  const sections: SystemPromptSection[] = [];
  const add = (name: string, text: string, cacheable = true) => sections.push({ name, text, cacheable });

  const isSkillRoute = route.type === "skill" && !!route.skillContent;
  const skill = isSkillRoute ? route.skill : undefined;
  const isFork = skill?.context === "fork";
  const skillBody = isSkillRoute ? await skillText(route, conversationId) : "";

  if (isFork && skill) {
    add("fork-task", `${FORK_TASK_HEADING}\n${skillBody}`);
    const preloaded = (skill.preloadSkills ?? [])
      .map((name) => skillLoader.getSkill(name))
      .filter((found) => found !== undefined);
    if (preloaded.length > 0) {
      const blocks = preloaded.map((found) => `### ${found.name}\n${found.content}`);
      add("preload-skills", `${PRELOAD_SKILLS_HEADING}\n${blocks.join("\n\n")}`);
    }
    const agent = skill.agent ? agentLoader.getAgent(skill.agent) : undefined;
    add("identity", `${IDENTITY_HEADING}\n${agent?.systemPrompt || SHORT_IDENTITY}`);
  } else {
    add("persona", personaText);
    const personality = (await loadSoul()) || defaultPersonaText();
    add("soul", isSkillRoute ? `${SOUL_HEADING}\n${personality}` : `${SOUL_HEADING}\n${SOUL_INTRO}\n\n${personality}`);
    if (isSkillRoute) add("skill-content", `${SKILL_CONTENT_HEADING}\n${skillBody}`);
  }

  if (!isSkillRoute) {
    add("planning", turnIndex === 0 ? `${planningRulesText(os.platform())}\n\n${PLANNING_EXAMPLES}` : planningRulesText(os.platform()));
    if (!settings.soulInitialized && someConversationHasUserMessages(SOUL_BOOTSTRAP_USER_MESSAGES)) {
      // Switched on as soon as it is shown, so the guidance reaches one run only.
      settings.setSoulInitialized(true);
      add("soul-bootstrap", SOUL_BOOTSTRAP, false);
    }
  }

  add("current-time", `${CURRENT_TIME_HEADING}\n${formatPromptTime(new Date())}`, false);

  const currentFolder = useWorkspaceStore.getState().currentPath;
  const workspace = imContext ? imContext.workspacePath : currentFolder;
  /** Adds a section that names the conversation's output folder; left out when the folder cannot be made. */
  const addWithOutputDir = async (name: string, text: (outputDir: string) => string) => {
    try {
      add(name, text(await getSessionOutputDir(conversationId)));
    } catch (reason) {
      log.warn("Failed to prepare the output folder:", reason);
    }
  };
  if (imContext) {
    if (imContext.workspacePath) {
      add("workspace-im", imWorkspaceText(imContext.workspacePath, imContext.platform));
    } else {
      await addWithOutputDir("workspace-im-no-dir", (dir) => imNoWorkspaceText(imContext.platform, dir));
    }
    const capability = imContext.capability ? imCapabilityText(imContext.capability) : "";
    if (capability !== "") add("im-capability", `\n${capability}`);
    add("im-style", IM_STYLE);
  } else if (currentFolder) {
    add("workspace", workspaceText(currentFolder));
  } else {
    await addWithOutputDir("workspace-hint", workspaceHintText);
  }

  if (await hasEmbeddedPython()) add("python-runtime", PYTHON_RUNTIME);

  if (!isFork) {
    try {
      const rules = await loadProjectRules(workspace);
      if (rules !== "") add("project-rules", projectRulesText(rules));
    } catch (reason) {
      log.warn("Failed to load project rules:", reason);
    }

    try {
      const indexes = [await loadMemoryIndex(null)];
      if (workspace) indexes.push(await loadMemoryIndex(workspace));
      const index = indexes.join("\n").trim();
      if (index !== "") {
        add("memory-index", memoryIndexText(index));
        add("memory-mgmt", MEMORY_MANAGEMENT);
      }
    } catch (reason) {
      log.warn("Failed to load memories:", reason);
    }

    if (settings.computerUseEnabled) add("computer-use", computerUseText(os.platform()));

    const mcp = toolLinks();
    if (!mcp.isMcpServerConnected(BROWSER_BRIDGE_SERVER)) {
      add(
        "browser-guide",
        mcp.isMcpServerConnected(PLAYWRIGHT_SERVER) ? `${BROWSER_GUIDE}\n${BROWSER_GUIDE_PLAYWRIGHT}` : BROWSER_GUIDE,
      );
    }

    const role = route.definition?.systemPrompt;
    if (role) add("agent-role", `${AGENT_ROLE_HEADING}\n${role}`);
  }

  try {
    const skills = skillLoader.getAvailableSkills();
    if (skills.some(isListedSkill)) {
      if (!isFork) {
        add("skills-guidance", `\n${skillsGuidanceText(settings.soul?.proactivity)}`);
        const conversation = conversationId ? useChatStore.getState().conversations[conversationId] : undefined;
        const signal = conversation?.pendingProposalSignal as ProposalSignal | undefined;
        if (signal) {
          // Consumed by this build: the next run no longer sees it.
          useChatStore.getState().setPendingProposalSignal(conversationId, undefined);
          add("proposal-signal", `\n${renderProposalSignalSection(signal)}`, false);
        }
      }
      add("available-skills", availableSkillsText(skills, settings.disabledSkills, settings.contextWindowSize));
    }
  } catch (reason) {
    log.warn("Failed to load available skills for system prompt:", reason);
  }

  try {
    const disabled = new Set(settings.disabledAgents);
    const agents = agentLoader
      .getAvailableAgents()
      .filter((agent) => agent.name !== MAIN_AGENT_NAME && !disabled.has(agent.name));
    if (agents.length > 0) add("available-agents", availableAgentsText(agents));
  } catch (reason) {
    log.warn("Failed to load available agents for system prompt:", reason);
  }

  add("safety-anchor", SAFETY_ANCHOR);
  return sections;
}

/**
 * Folds adjacent sections with the same cacheable flag into one: texts
 * joined with a blank line, names with "+".
 */
export function mergePromptSections(sections: readonly SystemPromptSection[]): SystemPromptSection[] {
  const merged: SystemPromptSection[] = [];
  for (const section of sections) {
    const last = merged[merged.length - 1];
    if (last && last.cacheable === section.cacheable) {
      merged[merged.length - 1] = {
        name: `${last.name}+${section.name}`,
        text: `${last.text}\n\n${section.text}`,
        cacheable: last.cacheable,
      };
    } else {
      merged.push({ ...section });
    }
  }
  return merged;
}

/** The whole system prompt: the section texts joined with a blank line. */
export function joinPromptSections(sections: readonly SystemPromptSection[]): string {
  return sections.map((section) => section.text).join("\n\n");
}
