import { beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../settings";
import { agentLoader, skillLoader, type AgentDefinition, type SkillDefinition } from "../../skills";
import { routeInput, type InputRoute } from "./inputRouter";

const agent = (name: string, displayNames?: Record<string, string>): AgentDefinition => ({
  name,
  description: `${name} description`,
  memory: "session",
  background: false,
  systemPrompt: `${name} prompt`,
  filePath: "__builtin__",
  ...(displayNames && { displayNames }),
});

const AGENTS = [
  agent("tarvolen", { "en-US": "Tarvolen" }),
  agent("写作助手", { "en-US": "Writer" }),
  agent("数据分析师", { "en-US": "Data Analyst" }),
  agent("researcher"),
  agent("另一个作者", { "en-US": "writer" }),
];

const SKILL: SkillDefinition = {
  name: "pdf",
  description: "PDF tools",
  userInvocable: true,
  context: "inline",
  content: "Work with $ARGUMENTS",
  filePath: "/skills/pdf/SKILL.md",
  skillDir: "/skills/pdf",
  source: "user",
};

beforeEach(() => {
  vi.spyOn(agentLoader, "getAgent").mockImplementation((name) => AGENTS.find((a) => a.name === name));
  vi.spyOn(agentLoader, "getAvailableAgents").mockImplementation(() => AGENTS);
  vi.spyOn(skillLoader, "getSkill").mockImplementation((name) => (name === "pdf" ? SKILL : undefined));
  useSettingsStore.setState({ disabledAgents: ["researcher"] });
});

const general = (cleanInput: string): InputRoute => ({
  type: "general",
  name: "tarvolen",
  definition: AGENTS[0],
  cleanInput,
});

const delegate = (name: string, cleanInput: string): InputRoute => ({
  type: "delegate",
  name,
  delegateAgent: AGENTS.find((a) => a.name === name),
  cleanInput,
});

const skill = (args: string, cleanInput: string): InputRoute => ({
  type: "skill",
  name: "pdf",
  skill: SKILL,
  skillContent: SKILL.content,
  args,
  cleanInput,
});

describe("routeInput", () => {
  it.each<[string, string, InputRoute]>([
    ["plain text, trimmed", "  summarise this  ", general("summarise this")],
    ["an empty text", "   ", general("")],
    ["a slash alone", "/", general("/")],
    ["an agent by registry name", "@写作助手 写一封邮件", delegate("写作助手", "写一封邮件")],
    ["an agent by display name, any case, task words joined by one blank", "@WRITER  draft\n a  letter", delegate("写作助手", "draft a letter")],
    ["an agent with no task", "@写作助手", delegate("写作助手", "@写作助手")],
    ["a display name with a blank (the name ends at the blank)", "@Data Analyst look at sales", general("@Data Analyst look at sales")],
    ["the main agent", "@tarvolen hello", general("@tarvolen hello")],
    ["an unknown agent", "@nobody hello", general("@nobody hello")],
    ["an agent disabled in the settings", "@researcher find papers", general("@researcher find papers")],
    ["a skill with arguments", "/pdf merge  a.pdf b.pdf", skill("merge a.pdf b.pdf", "merge a.pdf b.pdf")],
    ["a skill alone", "/pdf", skill("", "执行 pdf 技能")],
    ["an unknown skill", "/nothing here", general("/nothing here")],
  ])("%s", (_name, text, expected) => {
    expect(routeInput(text)).toEqual(expected);
  });
});
