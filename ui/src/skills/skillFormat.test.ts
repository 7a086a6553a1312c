import { describe, expect, it } from "vitest";
import agentFile from "./__fixtures__/agent/AGENT.md?raw";
import agentSerialized from "./__fixtures__/agent.serialized.md?raw";
import everyKeyParsed from "./__fixtures__/every-key.parsed.json";
import everyKeySerialized from "./__fixtures__/every-key.serialized.md?raw";
import everyKeyFile from "./__fixtures__/every-key/SKILL.md?raw";
import { parseAgentFile, parseSkillFile, serializeAgentFile, serializeSkillFile } from "./skillFormat";

const FILE = "/home/tester/.tarvolen/skills/release-notes/SKILL.md";

const skillText = (frontMatter: string, body = "Body") => `---\n${frontMatter}\n---\n${body}`;

describe("SKILL.md", () => {
  it("reads every kebab-case key into its camelCase field", () => {
    expect(parseSkillFile(everyKeyFile, FILE, "user")).toEqual(everyKeyParsed);
  });

  it("writes the keys in their fixed order, leaving out blocked tools and the chain", () => {
    const skill = parseSkillFile(everyKeyFile, FILE, "user")!;
    const text = serializeSkillFile(skill, skill.content);
    expect(text).toBe(everyKeySerialized);

    const again = parseSkillFile(text, FILE, "user")!;
    const { blockedTools: _blocked, chain: _chain, ...kept } = everyKeyParsed;
    expect(again).toEqual(kept);
  });

  it.each([
    ["the closing line is the last one, without a line break", "---\nname: x\n---"],
    ["the name is a number", skillText("name: 42")],
    ["the name is missing", skillText("description: d")],
    ["the front matter is not valid YAML", skillText("name: [x")],
    ["the front matter is a list", skillText("- name: x")],
    ["there is no front matter", "name: x\n\nBody"],
  ])("is unreadable when %s", (_case, text) => {
    expect(parseSkillFile(text, FILE)).toBeNull();
  });

  it("takes Windows line breaks and trims the body", () => {
    const skill = parseSkillFile("---\r\nname: crlf\r\n---\r\n\r\n  Do it.  \r\n", FILE)!;
    expect(skill.name).toBe("crlf");
    expect(skill.content).toBe("Do it.");
  });

  it.each([
    ["allowed-tools: Read Bash(git log:*) Write", ["Read", "Bash(git log:*)", "Write"]],
    ["allowed-tools: Bash(git diff:*) Read", ["Bash(git diff:*)", "Read"]],
    ["allowed-tools: a) b", ["a)", "b"]],
    ["allowed-tools: []", []],
    ["allowed-tools: [Read, 3, {x: 1}]", ["Read"]],
    ['allowed-tools: ""', undefined],
    ["allowed-tools: 7", undefined],
  ])("reads the tool list of %s", (line, expected) => {
    expect(parseSkillFile(skillText(`name: t\n${line}`), FILE)!.allowedTools).toEqual(expected);
  });

  it.each([
    ["user-invocable: no", true],
    ["user-invocable: false", false],
    ["user-invocable: 0", true],
    ["", true],
  ])("reads %j as userInvocable %s", (line, expected) => {
    expect(parseSkillFile(skillText(`name: t\n${line}`), FILE)!.userInvocable).toBe(expected);
  });

  it("fills in defaults and ignores values of the wrong kind", () => {
    const skill = parseSkillFile(skillText("name: t\nmax-turns: '5'\nskills: one\ndisable-auto-invoke: yes"), "SKILL.md")!;
    expect(skill).toMatchObject({ description: "", context: "inline", userInvocable: true, skillDir: "/" });
    expect(skill.maxTurns).toBeUndefined();
    expect(skill.preloadSkills).toBeUndefined();
    expect(skill.disableAutoInvoke).toBeUndefined();
  });

  it("keeps hook lists as given and drops items that are not objects", () => {
    const hooks = (yaml: string) => parseSkillFile(skillText(`name: t\nhooks:\n${yaml}`), FILE)!.hooks;
    expect(hooks("  PreToolUse: []")).toEqual({ PreToolUse: [] });
    expect(hooks("  PreToolUse:\n    - text\n    - matcher: read_*\n      hooks: [x, {}]")).toEqual({
      PreToolUse: [{ matcher: "read_*", hooks: [{ type: "command", command: "" }] }],
    });
    expect(hooks("  Stop:\n    - matcher: x")).toBeUndefined();
  });

  it("writes userInvocable whenever it is set and leaves empty values out", () => {
    const text = serializeSkillFile(
      { name: "n", description: "", userInvocable: true, tags: [], disableAutoInvoke: false, blockedTools: ["x"] },
      "Body",
    );
    expect(text).toBe("---\nname: n\nuser-invocable: true\n---\n\nBody");
  });
});

describe("AGENT.md", () => {
  it("reads and writes every key", () => {
    const agent = parseAgentFile(agentFile, "/a/reviewer/AGENT.md")!;
    expect(agent).toEqual({
      name: "reviewer",
      description: "Reviews pull requests",
      avatar: "🔍",
      model: "inherit",
      maxTurns: 20,
      tools: ["read_file", "run_command"],
      disallowedTools: ["write_file"],
      skills: ["code-style"],
      memory: "project",
      background: true,
      intro: "I read diffs carefully.",
      expertise: ["Go", "TypeScript"],
      samplePrompts: ["Review my branch"],
      category: "tech-engineering",
      tags: ["review"],
      systemPrompt: "You review code.",
      filePath: "/a/reviewer/AGENT.md",
    });
    expect(serializeAgentFile(agent, agent.systemPrompt)).toBe(agentSerialized);
  });

  it("defaults memory to session and background to false", () => {
    expect(parseAgentFile("---\nname: a\nbackground: 'true'\n---\nPrompt", "/x")).toMatchObject({
      memory: "session",
      background: false,
      description: "",
    });
  });
});
