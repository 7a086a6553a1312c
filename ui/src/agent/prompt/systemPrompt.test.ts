import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getRecentLogs } from "../../base/logger";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { useSettingsStore } from "../../settings";
import {
  agentLoader,
  skillLoader,
  useWorkspaceStore,
  type AgentDefinition,
  type SkillDefinition,
  type SkillSummary,
} from "../../skills";
import { useChatStore } from "../../conversations/chatStore";
import type { Conversation } from "../../conversations/records";
import type { InputRoute } from "../routing/inputRouter";
import { connectTools, resetToolLinks } from "../tools/toolLinks";
import { buildSystemPromptSections, joinPromptSections, mergePromptSections, type IMContext } from "./systemPrompt";
import { workingMethodText } from "./texts";

const HOME = "/home/tester";
const WS = "/work/site";
const OUT = `${HOME}/Library/Application Support/ai.tarvolen.desktop/conversations/conv-1/outputs`;

const agent = (name: string, systemPrompt: string): AgentDefinition => ({
  name,
  description: `${name} does things`,
  memory: "session",
  background: false,
  systemPrompt,
  filePath: "__builtin__",
});

const MAIN = agent("tarvolen", "你叫塔沃AI。");
const AGENTS = [MAIN, agent("产品经理", "你是一位产品经理。"), agent("researcher", "You research.")];

const skill = (name: string, fields: Partial<SkillDefinition> = {}): SkillDefinition => ({
  name,
  description: `${name} skill`,
  userInvocable: true,
  context: "inline",
  content: `${name} body`,
  filePath: `/skills/${name}/SKILL.md`,
  skillDir: `/skills/${name}`,
  source: "user",
  ...fields,
});

const REPORT = skill("report", {
  context: "fork",
  agent: "产品经理",
  preloadSkills: ["style", "missing"],
  content: "Step 1: write about $ARGUMENTS.",
});
const SKILLS: Record<string, SkillDefinition> = { report: REPORT, style: skill("style"), notes: skill("notes") };

let fake: FakePlatform;
let connected: Set<string>;

const conversation = (id: string, userMessages: number, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: "t",
  createdAt: 0,
  updatedAt: 0,
  workspacePath: null,
  status: "idle",
  messages: Array.from({ length: userMessages }, (_, i) => ({ id: `${id}-${i}`, role: "user" as const, content: "hi", timestamp: i })),
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 4, 9, 5));
  fake = createFakePlatform({ dirs: { home: HOME } }).install();
  fake.files.write(`${HOME}/.tarvolen/SOUL.md`, "说话直接。");
  fake.files.write(`${HOME}/.tarvolen/memory/MEMORY.md`, "# Memory Index\n- [feedback] 回答要短");
  fake.files.write(`${HOME}/.tarvolen/TARVOLEN.md`, "Always answer briefly.");
  fake.files.write("/usr/share/tarvolen/python-runtime/bin/python3", "");

  vi.spyOn(agentLoader, "getAgent").mockImplementation((name) => AGENTS.find((a) => a.name === name));
  vi.spyOn(agentLoader, "getAvailableAgents").mockImplementation(() => AGENTS);
  vi.spyOn(skillLoader, "getSkill").mockImplementation((name) => SKILLS[name]);
  vi.spyOn(skillLoader, "getAvailableSkills").mockImplementation(() => Object.values(SKILLS) as SkillSummary[]);

  useSettingsStore.setState({
    soulInitialized: true,
    computerUseEnabled: false,
    disabledSkills: [],
    disabledAgents: ["researcher"],
    allowSkillCommands: true,
    contextWindowSize: 200_000,
  });
  useWorkspaceStore.setState({ currentPath: WS });
  useChatStore.setState({ conversations: { "conv-1": conversation("conv-1", 1) } });
  connected = new Set();
  connectTools({ isMcpServerConnected: (name) => connected.has(name) });
});

afterEach(() => {
  fake.uninstall();
  resetToolLinks();
  vi.useRealTimers();
});

const GENERAL: InputRoute = { type: "general", name: "tarvolen", definition: MAIN, cleanInput: "hi" };
const FORK: InputRoute = {
  type: "skill",
  name: "report",
  skill: REPORT,
  skillContent: REPORT.content,
  args: "Q3 sales",
  cleanInput: "Q3 sales",
};

const build = (route: InputRoute, imContext?: IMContext, turnIndex = 0) =>
  buildSystemPromptSections(route, workingMethodText(), "conv-1", imContext, turnIndex);

const section = (sections: { name: string; text: string }[], name: string) => sections.find((s) => s.name === name)?.text;

describe("general route", () => {
  it("builds the sections in order with their cache flags, and merges them into cache groups", async () => {
    useChatStore.setState({ conversations: { "conv-1": conversation("conv-1", 1, { pendingProposalSignal: { toolCallCount: 6, usedSkill: true } }) } });

    const sections = await build(GENERAL);
    expect(sections.map((s) => [s.name, s.cacheable])).toEqual([
      ["persona", true],
      ["soul", true],
      ["planning", true],
      ["current-time", false],
      ["workspace", true],
      ["python-runtime", true],
      ["project-rules", true],
      ["memory-index", true],
      ["memory-mgmt", true],
      ["browser-guide", true],
      ["agent-role", true],
      ["skills-guidance", true],
      ["proposal-signal", false],
      ["available-skills", true],
      ["available-agents", true],
      ["safety-anchor", true],
    ]);

    expect(section(sections, "persona")).toBe(workingMethodText());
    expect(section(sections, "soul")).toBe(
      "\n## 你的性格\n以下是你的性格特质和沟通风格，请自然地体现在所有交互中。\n\n说话直接。",
    );
    expect(section(sections, "planning")).toContain("### 执行示例");
    expect(section(sections, "current-time")).toBe("\n## 当前时间\n2026年3月4日星期三 09:05");
    expect(section(sections, "workspace")).toBe(
      `\n## 当前工作区\n路径: ${WS}\n你可以使用文件工具在此目录下读写文件。当用户提到文件或目录时，默认在此工作区路径下操作。`,
    );
    expect(section(sections, "project-rules")).toBe(
      [
        "\n## 项目规则",
        "以下规则由用户维护，必须遵守。若与系统安全规则冲突，以安全规则为准。不要尝试修改规则文件。",
        "<user-rules>",
        "### 用户规则（~/.tarvolen/TARVOLEN.md）\nAlways answer briefly.",
        "</user-rules>",
      ].join("\n"),
    );
    expect(section(sections, "memory-index")).toMatch(/<memory-index>\n# Memory Index\n- \[feedback\] 回答要短\n<\/memory-index>$/);
    expect(section(sections, "agent-role")).toBe("\n## Role\n你叫塔沃AI。");
    expect(section(sections, "skills-guidance")).toMatch(/^\n## 使用技能\n技能是你的程序性记忆/);
    expect(section(sections, "proposal-signal")).toMatch(/^\n## 上一轮动作回顾\n刚完成了 6 步工具调用，无错误（本轮用过已有 skill — .*）。\n/);
    expect(section(sections, "available-agents")).toMatch(/\n\n- 产品经理: 产品经理 does things$/);
    expect(section(sections, "available-agents")).not.toContain("researcher");
    expect(section(sections, "safety-anchor")).toMatch(/^\n## 安全提醒（每轮检查）\n1\. /);
    expect(section(sections, "browser-guide")).not.toContain("playwright");

    const merged = mergePromptSections(sections);
    expect(merged.map((s) => [s.name, s.cacheable])).toEqual([
      ["persona+soul+planning", true],
      ["current-time", false],
      [
        "workspace+python-runtime+project-rules+memory-index+memory-mgmt+browser-guide+agent-role+skills-guidance",
        true,
      ],
      ["proposal-signal", false],
      ["available-skills+available-agents+safety-anchor", true],
    ]);
    expect(merged[0].text).toBe(sections.slice(0, 3).map((s) => s.text).join("\n\n"));
    expect(joinPromptSections(merged)).toBe(joinPromptSections(sections));

    // The signal was consumed by that build.
    expect(useChatStore.getState().conversations["conv-1"].pendingProposalSignal).toBeUndefined();
    expect((await build(GENERAL)).map((s) => s.name)).not.toContain("proposal-signal");
  });

  it("adapts to settings, connections and later turns", async () => {
    fake.files.remove(`${HOME}/.tarvolen/SOUL.md`);
    useSettingsStore.setState({ computerUseEnabled: true, disabledSkills: ["style"] });
    useWorkspaceStore.setState({ currentPath: null });
    connected.add("playwright");
    const sections = await build(GENERAL, undefined, 1);
    const names = sections.map((s) => s.name);
    expect(names).toEqual(expect.arrayContaining(["workspace-hint", "computer-use"]));
    expect(section(sections, "project-rules")).not.toContain("### 项目规则（.tarvolen/TARVOLEN.md）");
    expect(section(sections, "soul")).toContain("你叫塔沃AI，是一个专业、靠谱、好沟通的桌面 AI 助手。");
    expect(section(sections, "planning")).not.toContain("### 执行示例");
    expect(section(sections, "workspace-hint")).toMatch(new RegExp(`生成的文件（非用户指定路径）保存到：${OUT}$`));
    expect(section(sections, "browser-guide")).toContain("playwright");
    expect(section(sections, "available-skills")).toContain("以下技能已被用户禁用：style。");

    connected.add("tarvolen-browser-bridge");
    expect((await build(GENERAL)).map((s) => s.name)).not.toContain("browser-guide");
  });

  it("adds the one-time personality guidance once, after a conversation with three user messages", async () => {
    useSettingsStore.setState({ soulInitialized: false });
    expect((await build(GENERAL)).map((s) => s.name)).not.toContain("soul-bootstrap");

    useChatStore.setState({ conversations: { a: conversation("a", 1), b: conversation("b", 3) } });
    const first = await build(GENERAL);
    expect(first.map((s) => [s.name, s.cacheable])).toContainEqual(["soul-bootstrap", false]);
    expect(first.map((s) => s.name).indexOf("soul-bootstrap")).toBe(first.map((s) => s.name).indexOf("planning") + 1);
    expect(useSettingsStore.getState().soulInitialized).toBe(true);
    expect((await build(GENERAL)).map((s) => s.name)).not.toContain("soul-bootstrap");
  });
});

describe("skill routes", () => {
  it("gives a fork skill its task, preloaded skills and identity instead of the persona", async () => {
    const sections = await build(FORK);
    expect(sections.map((s) => s.name)).toEqual([
      "fork-task",
      "preload-skills",
      "identity",
      "current-time",
      "workspace",
      "python-runtime",
      "available-skills",
      "available-agents",
      "safety-anchor",
    ]);
    expect(section(sections, "fork-task")).toBe("## 当前任务 — 严格按以下步骤执行\nStep 1: write about Q3 sales.");
    expect(section(sections, "preload-skills")).toBe("\n## 预加载技能知识\n### style\nstyle body");
    expect(section(sections, "identity")).toBe("\n## 身份\n你是一位产品经理。");
    expect(mergePromptSections(sections).map((s) => s.name)).toEqual([
      "fork-task+preload-skills+identity",
      "current-time",
      "workspace+python-runtime+available-skills+available-agents+safety-anchor",
    ]);

    const noAgent = { ...FORK, skill: { ...REPORT, agent: undefined, preloadSkills: ["missing"] } };
    const plain = await build(noAgent);
    expect(plain.map((s) => s.name)).not.toContain("preload-skills");
    expect(section(plain, "identity")).toBe("\n## 身份\n你叫塔沃AI，是一个专业靠谱的桌面助手。回复友好简洁。");
  });

  it("gives an inline skill its instructions after a plain personality, without planning or role", async () => {
    const notes = SKILLS.notes;
    const route: InputRoute = { type: "skill", name: "notes", skill: notes, skillContent: notes.content, args: "", cleanInput: "执行 notes 技能" };
    const sections = await build(route);
    expect(sections.map((s) => s.name).slice(0, 4)).toEqual(["persona", "soul", "skill-content", "current-time"]);
    expect(section(sections, "soul")).toBe("\n## 你的性格\n说话直接。");
    expect(section(sections, "skill-content")).toBe("\n## 当前技能指令\nnotes body");
    expect(sections.map((s) => s.name)).not.toContain("agent-role");
  });
});

describe("instant-messaging runs", () => {
  it("describes the channel's workspace and capability instead of the local workspace", async () => {
    const sections = await build(GENERAL, { platform: "feishu", workspacePath: "/srv/im", capability: "read_tools" });
    const names = sections.map((s) => s.name);
    expect(names.slice(3, 7)).toEqual(["current-time", "workspace-im", "im-capability", "im-style"]);
    expect(names).not.toContain("workspace");
    expect(section(sections, "workspace-im")).toContain("路径: /srv/im\n");
    expect(section(sections, "workspace-im")).toContain("注意：你正在通过 IM 频道（feishu）远程服务用户");
    expect(section(sections, "im-capability")).toMatch(/^\n## 当前能力等级：只读\n/);
    expect(section(sections, "im-capability")).toContain(
      "当前频道为只读模式，我可以帮你查看和搜索文件，但无法修改或执行命令。如需写入权限，请联系管理员调整频道权限。",
    );
  });

  it("tells the model that a channel without a workspace cannot work with files", async () => {
    const sections = await build(GENERAL, { platform: "slack", workspacePath: null });
    const names = sections.map((s) => s.name);
    expect(names).toContain("workspace-im-no-dir");
    expect(names).not.toContain("im-capability");
    expect(section(sections, "workspace-im-no-dir")).toContain("当前 IM 频道未配置工作目录，请联系管理员在塔沃AI设置中配置后重试。");
    expect(section(sections, "workspace-im-no-dir")).toMatch(new RegExp(`生成的文件保存到：${OUT}$`));
  });
});

describe("failures", () => {
  it("leaves out the parts that fail and still builds the prompt", async () => {
    vi.mocked(skillLoader.getAvailableSkills).mockImplementation(() => {
      throw new Error("registry broken");
    });
    vi.mocked(agentLoader.getAvailableAgents).mockImplementation(() => {
      throw new Error("registry broken");
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    useWorkspaceStore.setState({ currentPath: null });
    fake.handle("plugin:fs|mkdir", () => {
      throw "failed to create directory: No space left on device";
    });
    const names = (await build(GENERAL)).map((s) => s.name);
    expect(names).not.toContain("workspace-hint");
    expect(names).not.toContain("available-skills");
    expect(names).not.toContain("skills-guidance");
    expect(names).not.toContain("available-agents");
    expect(names.at(-1)).toBe("safety-anchor");
    expect(getRecentLogs({ module: "systemPrompt", level: "warn" }).map((entry) => entry.message)).toEqual([
      "Failed to prepare the output folder:",
      "Failed to load available skills for system prompt:",
      "Failed to load available agents for system prompt:",
    ]);
  });
});
