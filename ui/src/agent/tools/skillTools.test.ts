// The skill and agent tools over skills on a real file system (a temporary
// home folder); the hook commands run in a real shell.

import * as nodeFs from "node:fs";
import * as nodePath from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { llmCall } from "../../llm";
import { useSettingsStore } from "../../settings";
import { skillLoader } from "../../skills";
import { resetLifecycleHooks, runLifecycleHooks, type PreToolCallEvent } from "../../skills/lifecycleHooks";
import { releaseAllSkillHooks } from "../../skills/skillHooks";
import { installRealPlatform, type RealPlatform } from "./testing";
import {
  improveSkillDescriptionTool,
  readSkillFileTool,
  saveAgentTool,
  skillViewTool,
  testSkillTriggerTool,
  useSkillTool,
} from "./skillTools";

vi.mock("../../llm", async (original) => ({ ...(await original<typeof import("../../llm")>()), llmCall: vi.fn() }));
const mockedLlmCall = vi.mocked(llmCall);

let real: RealPlatform;
const initialSettings = useSettingsStore.getState();
const initialChat = useChatStore.getState();

function writeSkill(name: string, frontMatter: string, files: Record<string, string> = {}): void {
  const dir = real.at("home", ".tarvolen", "skills", name);
  nodeFs.mkdirSync(dir, { recursive: true });
  nodeFs.writeFileSync(nodePath.join(dir, "SKILL.md"), `---\nname: ${name}\n${frontMatter}\n---\n\nDo the ${name} thing.\n`);
  for (const [file, text] of Object.entries(files)) {
    nodeFs.mkdirSync(nodePath.dirname(nodePath.join(dir, file)), { recursive: true });
    nodeFs.writeFileSync(nodePath.join(dir, file), text);
  }
}

beforeEach(async () => {
  real = installRealPlatform();
  writeSkill(
    "guarded",
    [
      "description: Keeps commands in check",
      "trigger: the user asks for a careful run",
      "chain: [helper, missing-one]",
      "hooks:",
      "  PreToolUse:",
      "    - matcher: run_command",
      "      hooks:",
      "        - type: command",
      "          command: exit 3",
    ].join("\n"),
    { "reference.md": "# Reference", "templates/page.html": "<p>page</p>" },
  );
  writeSkill("helper", "description: Helps");
  await skillLoader.discoverSkills(null);
});

afterEach(() => {
  releaseAllSkillHooks();
  resetLifecycleHooks();
  mockedLlmCall.mockReset();
  useSettingsStore.setState(initialSettings, true);
  useChatStore.setState(initialChat, true);
  real.dispose();
});

function newConversation(): string {
  return useChatStore.getState().createConversation(null);
}

async function blocked(conversationId: string): Promise<boolean> {
  const event: PreToolCallEvent = { type: "preToolCall", timestamp: 0, conversationId, toolName: "run_command", toolInput: { command: "ls" } };
  return (await runLifecycleHooks(event)).blocked === true;
}

describe("use_skill", () => {
  it("activates the skill and its existing chain for the calling conversation, and its hooks watch only that one", async () => {
    const id = newConversation();
    const other = newConversation();
    const out = await useSkillTool.execute({ skill_name: "/guarded", context: "be careful" }, { conversationId: id });
    expect(out).toBe('已加载技能 "guarded": Keeps commands in check\n用户上下文: be careful\n技能指令已注入本轮系统提示，任务结束后自动释放。');
    const conversation = useChatStore.getState().conversations[id];
    expect(conversation.activeSkills).toEqual(["guarded", "helper"]);
    expect(conversation.activeSkillArgs).toEqual({ guarded: "be careful" });
    expect(await blocked(id)).toBe(true);
    expect(await blocked(other)).toBe(false);

    expect(await useSkillTool.execute({ skill_name: "guarded" }, { conversationId: id })).toBe(
      '技能 "guarded" 已在本对话激活，无需重复调用。直接根据已注入的技能指令继续工作。',
    );
  });

  it("enables a disabled skill, and names the available skills for an unknown one", async () => {
    useSettingsStore.setState({ disabledSkills: ["helper"] });
    await useSkillTool.execute({ skill_name: "helper" }, { conversationId: newConversation() });
    expect(useSettingsStore.getState().disabledSkills).not.toContain("helper");
    const out = (await useSkillTool.execute({ skill_name: "nope" })) as string;
    expect(out).toMatch(/^Error: Skill "nope" not found\. Available skills: /);
    expect(out).toContain("guarded");
  });
});

describe("reading a skill's files", () => {
  it.each([
    ["a path that climbs out", "../helper/SKILL.md", 'Error: Path must not contain ".." (path traversal not allowed).'],
    ["an absolute path", "/etc/passwd", "Error: Path must be relative to the skill directory (no absolute paths or backslashes)."],
    ["a backslash path", "templates\\page.html", "Error: Path must be relative to the skill directory (no absolute paths or backslashes)."],
  ])("read_skill_file refuses %s", async (_what, path, text) => {
    expect(await readSkillFileTool.execute({ skill_name: "guarded", path })).toBe(text);
  });

  it("read_skill_file reads a supporting file, and lists them for one that is missing", async () => {
    expect(await readSkillFileTool.execute({ skill_name: "guarded", path: "templates/page.html" })).toBe("<p>page</p>");
    expect(await readSkillFileTool.execute({ skill_name: "guarded", path: "nope.md" })).toBe(
      'Error: File "nope.md" not found in skill "guarded".\nAvailable files:\n- reference.md\n- templates/page.html',
    );
    expect(await readSkillFileTool.execute({ skill_name: "helper", path: "x" })).toBe(
      'Error: File "x" not found in skill "helper", or skill does not exist.',
    );
  });

  it("read_skill_file does not follow a link out of the skill's folder", async () => {
    nodeFs.writeFileSync(real.at("secret.txt"), "secret");
    nodeFs.symlinkSync(real.at("secret.txt"), real.at("home", ".tarvolen", "skills", "guarded", "leak.md"));
    expect(await readSkillFileTool.execute({ skill_name: "guarded", path: "leak.md" })).toMatch(/^Error: File "leak.md" not found/);
  });

  it("skill_view shows the record with its files, or one file, and refuses paths that leave the folder", async () => {
    const record = JSON.parse((await skillViewTool.execute({ name: "guarded" })) as string);
    expect(record).toEqual({
      name: "guarded",
      description: "Keeps commands in check",
      source: "user",
      trigger: "the user asks for a careful run",
      content: "Do the guarded thing.",
      supporting_files: ["reference.md", "templates/page.html"],
    });
    expect(await skillViewTool.execute({ name: "guarded", file_path: "reference.md" })).toBe("# Reference");
    expect(await skillViewTool.execute({ name: "guarded", file_path: "a/../../x" })).toBe(
      'Error: file_path must not contain "..". Use a path relative to the skill directory.',
    );
    expect(await skillViewTool.execute({ name: "helper", file_path: "x.md" })).toBe(
      'Error: file "x.md" not found in skill "helper" (skill has no supporting files).',
    );
    expect(await skillViewTool.execute({ name: "ghost" })).toBe('Error: skill "ghost" not found. Available (sample): guarded, helper');
  });
});

describe("save_agent", () => {
  const agentDir = () => real.at("home", ".tarvolen", "agents", "doc-writer");

  it("writes the definition and its supporting files, and lists them", async () => {
    const out = await saveAgentTool.execute({
      name: " doc-writer ",
      content: "---\nname: doc-writer\n---\nWrite docs.",
      files: [{ path: "scripts/run.sh", content: "echo hi" }],
    });
    expect(out).toBe(
      `✅ 代理「doc-writer」已保存到 ${agentDir()}/AGENT.md\n附属文件：\n  - scripts/run.sh\n\n你可以到「工具箱 → 代理」查看和管理此代理。`,
    );
    expect(nodeFs.readFileSync(nodePath.join(agentDir(), "scripts", "run.sh"), "utf8")).toBe("echo hi");
  });

  it.each([["Doc-Writer"], ["-doc"], ["doc writer"]])("refuses the name %j", async (name) => {
    expect(await saveAgentTool.execute({ name, content: "x" })).toBe(
      `Error: 代理名称不合法。仅允许小写字母、数字和连字符，且不能以连字符开头或结尾。收到: "${name.trim()}"`,
    );
  });

  it.each([["../escape.sh"], ["/etc/cron.d/x"], ["scripts\\run.sh"], ["link/out.sh"]])("writes nothing outside its folder for %j", async (path) => {
    nodeFs.mkdirSync(agentDir(), { recursive: true });
    nodeFs.mkdirSync(real.at("outside"));
    nodeFs.symlinkSync(real.at("outside"), nodePath.join(agentDir(), "link"));
    const out = await saveAgentTool.execute({ name: "doc-writer", content: "x", files: [{ path, content: "owned" }] });
    expect(out).toBe(`Error: 文件路径不安全: "${path}"。不允许 .. 或绝对路径。`);
    expect(nodeFs.readdirSync(real.at("outside"))).toEqual([]);
  });
});

describe("testing and improving a description", () => {
  const queries = [
    { query: "draft the release notes", should_trigger: "true" },
    { query: "what is 2+2", should_trigger: false },
    { query: "write a changelog", should_trigger: true },
  ];

  it("test_skill_trigger asks once per query with the tested description and reports each result", async () => {
    mockedLlmCall
      .mockResolvedValueOnce({ text: "", toolCalls: [{ name: "use_skill", input: { skill_name: "guarded" } }] })
      .mockResolvedValueOnce({ text: "", toolCalls: [{ name: "use_skill", input: { skill_name: "guarded" } }] })
      .mockRejectedValueOnce(new Error("overloaded"));
    const out = (await testSkillTriggerTool.execute({ skill_name: "guarded", skill_description: "Use for releases", queries })) as string;
    const system = mockedLlmCall.mock.calls[0][0].system!;
    expect(system).toContain("- **guarded**: Use for releases\n- **helper**: Helps");
    expect(mockedLlmCall.mock.calls[0][0]).toMatchObject({ maxTokens: 256, messages: [{ role: "user", content: "draft the release notes" }] });
    const [json, summary, lines] = out.split("\n\n");
    expect(JSON.parse(json).summary).toEqual({ total: 3, passed: 1, failed: 2, pass_rate: "33%" });
    expect(summary).toBe("概览: 1/3 通过 (33%)");
    expect(lines.split("\n")).toEqual([
      '✅ PASS | should trigger | triggered | "draft the release notes"',
      '❌ FAIL | should NOT trigger | triggered | "what is 2+2"',
      '❌ FAIL | should trigger | not triggered | "write a changelog"',
    ]);
    expect(await testSkillTriggerTool.execute({ skill_name: "x", skill_description: "d", queries: [] })).toBe("Error: 至少需要一条测试查询。");
  });

  it("improve_skill_description refuses the whole report, and rewrites from the JSON part alone", async () => {
    const results = {
      results: [
        { query: "write a changelog", should_trigger: true, did_trigger: false, pass: false },
        { query: "what is 2+2", should_trigger: false, did_trigger: true, pass: false },
        { query: "release notes", should_trigger: true, did_trigger: true, pass: true },
      ],
    };
    const whole = `${JSON.stringify(results, null, 2)}\n\n概览: 1/3 通过 (33%)`;
    const args = { skill_name: "guarded", current_description: "Old", skill_content: "Body" };
    expect(await improveSkillDescriptionTool.execute({ ...args, eval_results: whole })).toBe(
      "Error: eval_results 不是有效的 JSON。请传入 test_skill_trigger 的返回结果。",
    );
    mockedLlmCall.mockResolvedValueOnce({ text: '  "Use this skill when release notes are wanted."\n', toolCalls: [] });
    const out = JSON.parse((await improveSkillDescriptionTool.execute({ ...args, eval_results: JSON.stringify(results) })) as string);
    expect(out).toEqual({
      original_description: "Old",
      improved_description: "Use this skill when release notes are wanted.",
      char_count: 45,
      over_limit: false,
    });
    const prompt = mockedLlmCall.mock.calls[0][0].messages[0].content as string;
    expect(prompt).toContain('未触发（应该触发但没触发）：\n  - "write a changelog"\n\n误触发（不应该触发但触发了）：\n  - "what is 2+2"\n\n技能内容（供参考）：\nBody');
  });

  it("improve_skill_description needs no call when every query passed", async () => {
    const out = await improveSkillDescriptionTool.execute({
      skill_name: "g",
      current_description: "Fine",
      eval_results: JSON.stringify({ results: [{ query: "q", should_trigger: true, pass: true }] }),
    });
    expect(out).toBe("当前描述已经 100% 通过测试，无需优化。\n\n当前描述：Fine");
    expect(mockedLlmCall).not.toHaveBeenCalled();
  });
});
