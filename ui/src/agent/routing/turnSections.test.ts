import { beforeEach, describe, expect, it, vi } from "vitest";
import { skillLoader, type SkillDefinition } from "../../skills";
import { activeSkillsText, deferredToolsText, mcpCapabilitiesText } from "./turnSections";

const skill = (name: string, content: string): SkillDefinition => ({
  name,
  description: "",
  userInvocable: true,
  context: "inline",
  content,
  filePath: `/skills/${name}/SKILL.md`,
  skillDir: `/skills/${name}`,
  source: "user",
});

const SKILLS: Record<string, SkillDefinition> = {
  report: skill("report", "Write the report about $ARGUMENTS for ${TARVOLEN_SESSION_ID}."),
  plain: skill("plain", "Plain steps."),
};

const FILES: Record<string, string[]> = {
  report: ["references/style.md", "scripts/build.py"],
};

beforeEach(() => {
  vi.spyOn(skillLoader, "getSkill").mockImplementation((name) => SKILLS[name]);
  vi.spyOn(skillLoader, "listSupportingFiles").mockImplementation(async (name) => FILES[name] ?? []);
});

describe("per-turn tool sections", () => {
  it("lists each MCP server once with its tools, in order of first appearance", () => {
    const tools = [{ name: "files__search" }, { name: "read_file" }, { name: "git__log" }, { name: "files__create" }];
    expect(mcpCapabilitiesText(tools)).toBe(
      ["## 当前已连接的 MCP 工具", "- files: search, create", "- git: log"].join("\n"),
    );
    expect(mcpCapabilitiesText([{ name: "read_file" }])).toBe("");
  });

  it("gives each deferred tool the first sentence of its description, at most 80 characters", () => {
    const tools = [
      { name: "recall", description: "搜索记忆。还能做别的。" },
      { name: "clipboard_read", description: "Read the clipboard\nSecond line" },
      { name: "wide", description: "w".repeat(100) },
    ];
    expect(deferredToolsText(tools)).toBe(
      [
        "## 延迟加载工具",
        "以下工具可用，但需要先通过 tool_search 获取完整参数后才能调用：",
        "- recall — 搜索记忆",
        "- clipboard_read — Read the clipboard",
        `- wide — ${"w".repeat(80)}`,
      ].join("\n"),
    );
    expect(deferredToolsText([])).toBe("");
  });

  it("expands each active skill with its stored arguments and lists its reference files", async () => {
    const text = await activeSkillsText(["report", "gone", "plain"], { report: "Q3 sales" }, "conv-9");
    expect(text).toBe(
      [
        "## Active Skill Instructions",
        "",
        "### report",
        "Write the report about Q3 sales for conv-9.",
        "",
        "**Available reference files** (use `read_skill_file` tool to load when needed):",
        "- references/style.md",
        "- scripts/build.py (path: /skills/report/scripts/build.py)",
        "",
        "### plain",
        "Plain steps.",
      ].join("\n"),
    );
    expect(await activeSkillsText(["gone"], undefined, "c")).toBe("");
  });
});
