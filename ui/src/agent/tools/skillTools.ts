// The agent's skill and agent tools: use_skill activates a skill for the
// conversation (its instructions join the system prompt, its hooks watch the
// conversation's tool calls, until the run ends); read_skill_file and
// skill_view read a skill's files; save_agent writes an agent definition;
// test_skill_trigger and improve_skill_description check and rewrite a
// skill's description with the model.

import { useChatStore } from "../../conversations/chatStore";
import { joinPath } from "../../base/pathUtils";
import { llmCall } from "../../llm";
import { errorText, fs, path as platformPath } from "../../platform";
import { useSettingsStore } from "../../settings";
import { AGENT_NAME_PATTERN, holdSkillHooks, skillLoader, useDiscoveryStore } from "../../skills";
import { isAtOrUnder, resolveRealPath } from "../../skills/fileFacts";
import type { ToolDefinition, ToolInput } from "./types";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** A path that could leave the folder it is meant to stay in: "..", absolute, or with backslashes. */
function escapesFolder(path: string): "parent" | "absolute" | null {
  if (path.includes("..")) return "parent";
  if (path.startsWith("/") || path.includes("\\") || /^[A-Za-z]:/.test(path)) return "absolute";
  return null;
}

// ---------------------------------------------------------------- use_skill

export const useSkillTool: ToolDefinition = {
  name: "use_skill",
  description: "加载技能来辅助当前任务。技能指令会注入本轮系统提示（任务结束后自动释放）。当用户请求匹配某个技能的 TRIGGER 条件时使用。返回加载确认。",
  inputSchema: {
    type: "object",
    properties: {
      skill_name: { type: "string", description: 'The name of the skill to use (e.g., "explain-code", "write-tests")' },
      context: { type: "string", description: "Additional context or arguments to pass to the skill" },
    },
    required: ["skill_name"],
  },
  isConcurrencySafe: false,
  async execute(input, context) {
    const name = text(input.skill_name).replace(/^\/+/, "");
    const settings = useSettingsStore.getState();
    if (settings.disabledSkills.includes(name)) settings.toggleSkillEnabled(name);

    const skill = skillLoader.getSkill(name);
    if (!skill || skill.source === "draft") {
      const available = skillLoader.getAvailableSkills().map((s) => s.name);
      return `Error: Skill "${name}" not found. Available skills: ${available.join(", ")}`;
    }

    const chat = useChatStore.getState();
    const conversationId = context?.conversationId || chat.activeConversationId || null;
    const conversation = conversationId ? chat.conversations[conversationId] : undefined;
    if (conversation?.activeSkills?.includes(skill.name)) {
      return `技能 "${skill.name}" 已在本对话激活，无需重复调用。直接根据已注入的技能指令继续工作。`;
    }

    const extra = text(input.context);
    const chained = (skill.chain ?? []).filter((other) => other !== skill.name && skillLoader.getSkill(other));
    if (conversationId && conversation) {
      useChatStore.setState((state) => {
        const target = state.conversations[conversationId];
        if (!target) return;
        const active = new Set(target.activeSkills ?? []);
        active.add(skill.name);
        for (const other of chained) active.add(other);
        target.activeSkills = [...active];
        if (extra !== "") target.activeSkillArgs = { ...target.activeSkillArgs, [skill.name]: extra };
      });
    }
    if (skill.hooks) holdSkillHooks(conversationId, skill);

    const lines = [`已加载技能 "${skill.name}": ${skill.description}`];
    if (extra !== "") lines.push(`用户上下文: ${extra}`);
    lines.push("技能指令已注入本轮系统提示，任务结束后自动释放。");
    return lines.join("\n");
  },
};

// ---------------------------------------------------------------- read_skill_file

export const readSkillFileTool: ToolDefinition = {
  name: "read_skill_file",
  description: "读取已激活技能目录中的辅助文件（参考文档、模板、示例等）。当技能的 SKILL.md 中引用了支持文件时使用。",
  inputSchema: {
    type: "object",
    properties: {
      skill_name: { type: "string", description: "Name of the skill" },
      path: { type: "string", description: 'Relative path within the skill directory, e.g. "reference.md" or "examples/api.md"' },
    },
    required: ["skill_name", "path"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const name = text(input.skill_name);
    const path = text(input.path);
    const escape = escapesFolder(path);
    if (escape === "parent") return 'Error: Path must not contain ".." (path traversal not allowed).';
    if (escape === "absolute") return "Error: Path must be relative to the skill directory (no absolute paths or backslashes).";
    const content = await skillLoader.loadSupportingFile(name, path);
    if (content !== null) return content;
    const files = await skillLoader.listSupportingFiles(name);
    if (files.length === 0) return `Error: File "${path}" not found in skill "${name}", or skill does not exist.`;
    return [`Error: File "${path}" not found in skill "${name}".`, "Available files:", ...files.map((f) => `- ${f}`)].join("\n");
  },
};

// ---------------------------------------------------------------- skill_view

export const skillViewTool: ToolDefinition = {
  name: "skill_view",
  description:
    "查看一个技能的完整 SKILL.md 内容（不激活 routing）。可选传 file_path 读取该技能目录下的支撑文件（references / templates / scripts / assets）。用途：仅凭 description 无法判断是否匹配时先 view 再决定要不要 use_skill；或查看支撑文件里的参考材料、模板。",
  inputSchema: {
    type: "object",
    properties: {
      name: { type: "string", description: "要查看的技能名。" },
      file_path: {
        type: "string",
        description: '可选：支撑文件在技能目录下的相对路径，如 "references/api.md"。不传则返回 SKILL.md 完整内容 + 支撑文件列表。',
      },
    },
    required: ["name"],
  },
  isConcurrencySafe: true,
  async execute(input) {
    const name = text(input.name);
    const skill = skillLoader.getSkill(name);
    if (!skill) {
      const names = skillLoader.getAvailableSkills().map((s) => s.name);
      return `Error: skill "${name}" not found.${names.length > 0 ? ` Available (sample): ${names.slice(0, 10).join(", ")}` : ""}`;
    }
    const files = await skillLoader.listSupportingFiles(name);
    const filePath = text(input.file_path);
    if (filePath !== "") {
      const escape = escapesFolder(filePath);
      if (escape === "parent") return 'Error: file_path must not contain "..". Use a path relative to the skill directory.';
      if (escape === "absolute") return "Error: file_path must be a path relative to the skill directory (no absolute paths or backslashes).";
      const content = await skillLoader.loadSupportingFile(name, filePath);
      if (content !== null) return content;
      if (files.length === 0) return `Error: file "${filePath}" not found in skill "${name}" (skill has no supporting files).`;
      return [`Error: file "${filePath}" not found in skill "${name}".`, "Available supporting files:", ...files.map((f) => `- ${f}`)].join("\n");
    }
    return JSON.stringify(
      {
        name: skill.name,
        description: skill.description,
        source: skill.source,
        trigger: skill.trigger,
        do_not_trigger: skill.doNotTrigger,
        content: skill.content,
        supporting_files: files,
      },
      null,
      2,
    );
  },
};

// ---------------------------------------------------------------- save_agent

const unsafeFile = (path: string) => `Error: 文件路径不安全: "${path}"。不允许 .. 或绝对路径。`;

export const saveAgentTool: ToolDefinition = {
  name: "save_agent",
  description:
    "保存自定义代理文件到 ~/.tarvolen/agents/{name}/AGENT.md。当用户要求创建或修改代理时使用。只需提供名称和内容，路径自动计算。可选传入 files 数组来同时保存脚本、参考文档等附属文件。",
  inputSchema: {
    type: "object",
    properties: {
      name: { type: "string", description: 'agent name (lowercase, hyphens allowed, e.g. "doc-writer")' },
      content: { type: "string", description: "Full AGENT.md content including YAML frontmatter" },
      files: {
        type: "array",
        description: "Optional supporting files (scripts, references, assets) to save alongside the main file.",
        items: {
          type: "object",
          properties: {
            path: {
              type: "string",
              description: 'Relative path within the skill/agent dir, e.g. "scripts/render.mjs" or "references/api-docs.md"',
            },
            content: { type: "string", description: "File text content" },
          },
          required: ["path", "content"],
        },
      },
    },
    required: ["name", "content"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const name = text(input.name).trim();
    if (!AGENT_NAME_PATTERN.test(name)) {
      return `Error: 代理名称不合法。仅允许小写字母、数字和连字符，且不能以连字符开头或结尾。收到: "${name}"`;
    }
    const folder = joinPath(await platformPath.homeDir(), ".tarvolen", "agents", name);
    const mainFile = joinPath(folder, "AGENT.md");
    await fs.mkdir(folder, { recursive: true });
    await fs.writeTextFile(mainFile, text(input.content));

    const written: string[] = [];
    const files = Array.isArray(input.files) ? input.files : [];
    for (const entry of files) {
      const record = (entry ?? {}) as Record<string, unknown>;
      const relative = text(record.path);
      if (escapesFolder(relative) !== null) return unsafeFile(relative);
      const target = joinPath(folder, relative);
      // A link already inside the folder must not carry the write elsewhere.
      const [realFolder, realTarget] = await Promise.all([resolveRealPath(folder), resolveRealPath(target)]);
      if (realFolder && realTarget && !isAtOrUnder(realTarget, realFolder)) return unsafeFile(relative);
      await fs.mkdir(target.slice(0, target.lastIndexOf("/")), { recursive: true });
      await fs.writeTextFile(target, text(record.content));
      written.push(relative);
    }

    await useDiscoveryStore.getState().refresh();
    const lines = [`✅ 代理「${name}」已保存到 ${mainFile}`];
    if (written.length > 0) lines.push("附属文件：", ...written.map((p) => `  - ${p}`));
    lines.push("", "你可以到「工具箱 → 代理」查看和管理此代理。");
    return lines.join("\n");
  },
};

// ---------------------------------------------------------------- test_skill_trigger

interface TriggerResult {
  query: string;
  should_trigger: boolean;
  did_trigger: boolean;
  pass: boolean;
}

function triggerSystemPrompt(skillName: string, description: string): string {
  const lines: string[] = [];
  let listed = false;
  for (const skill of skillLoader.getAvailableSkills()) {
    const own = skill.name === skillName;
    listed ||= own;
    lines.push(`- **${skill.name}**: ${(own ? description : skill.description) || "(no description)"}`);
  }
  if (!listed) lines.push(`- **${skillName}**: ${description || "(no description)"}`);
  return [
    "你是一个AI助手。你有以下可用技能：",
    "",
    lines.join("\n"),
    "",
    "当用户给你一个任务时，如果某个技能匹配这个任务，你应该使用 use_skill 工具来激活它。",
    "如果没有技能匹配，直接回答用户即可，不要使用任何工具。",
    "",
    "重要：只在任务真正需要该技能时才使用 use_skill。不要对简单的、不需要专门技能的任务使用技能。",
  ].join("\n");
}

const TRIGGER_TOOL = {
  name: "use_skill",
  description: "激活一个技能",
  inputSchema: {
    type: "object",
    properties: { skill_name: { type: "string", description: "Name of skill to activate" } },
    required: ["skill_name"],
  },
};

export const testSkillTriggerTool: ToolDefinition = {
  name: "test_skill_trigger",
  description:
    "测试一个技能的 description 是否能被特定查询正确触发。输入技能名称、描述和测试查询，返回每条查询的触发结果和总体通过率。相当于技能评测脚本中的触发评估：用同一组查询反复检验描述。",
  inputSchema: {
    type: "object",
    properties: {
      skill_name: { type: "string", description: "Name of the skill to test" },
      skill_description: { type: "string", description: "Description text to test (the triggering text)" },
      queries: {
        type: "array",
        description: "Test queries, each with expected trigger behavior",
        items: {
          type: "object",
          properties: {
            query: { type: "string", description: "User query to test" },
            should_trigger: { type: "string", description: '"true" or "false" — whether this query should trigger the skill' },
          },
          required: ["query", "should_trigger"],
        },
      },
    },
    required: ["skill_name", "skill_description", "queries"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const skillName = text(input.skill_name);
    const description = text(input.skill_description);
    const queries = (Array.isArray(input.queries) ? input.queries : []) as Record<string, unknown>[];
    if (queries.length === 0) return "Error: 至少需要一条测试查询。";
    const system = triggerSystemPrompt(skillName, description);

    const results: TriggerResult[] = [];
    for (const entry of queries) {
      const query = text(entry?.query);
      const shouldTrigger = entry?.should_trigger === true || entry?.should_trigger === "true";
      let triggered: boolean | null;
      try {
        const answer = await llmCall({ system, messages: [{ role: "user", content: query }], tools: [TRIGGER_TOOL], maxTokens: 256 });
        triggered = answer.toolCalls.some((call) => call.name === "use_skill" && call.input.skill_name === skillName);
      } catch {
        triggered = null;
      }
      results.push({ query, should_trigger: shouldTrigger, did_trigger: triggered === true, pass: triggered !== null && triggered === shouldTrigger });
    }
    const passed = results.filter((r) => r.pass).length;
    const rate = Math.round((passed / results.length) * 100);
    const report = {
      skill_name: skillName,
      description,
      summary: { total: results.length, passed, failed: results.length - passed, pass_rate: `${rate}%` },
      results,
    };
    const lines = results.map(
      (r) =>
        `${r.pass ? "✅ PASS" : "❌ FAIL"} | ${r.should_trigger ? "should trigger" : "should NOT trigger"} | ${r.did_trigger ? "triggered" : "not triggered"} | "${r.query}"`,
    );
    return `${JSON.stringify(report, null, 2)}\n\n概览: ${passed}/${results.length} 通过 (${rate}%)\n\n${lines.join("\n")}`;
  },
};

// ---------------------------------------------------------------- improve_skill_description

const DESCRIPTION_MAX_CHARS = 1024;

function improvePrompt(input: ToolInput, missed: string[], falseTriggers: string[]): string {
  const parts = [
    "你在优化一个技能（skill）的 description。这个 description 会出现在 AI 助手的可用技能列表中，AI 根据这个描述决定是否使用该技能。",
    `技能名称: "${text(input.skill_name)}"`,
    `当前描述:\n"${text(input.current_description)}"`,
  ];
  const failures: string[] = [];
  if (missed.length > 0) failures.push(`未触发（应该触发但没触发）：\n${missed.map((q) => `  - "${q}"`).join("\n")}\n`);
  if (falseTriggers.length > 0) failures.push(`误触发（不应该触发但触发了）：\n${falseTriggers.map((q) => `  - "${q}"`).join("\n")}\n`);
  if (failures.length > 0) parts.push(failures.join("\n").trimEnd());
  const content = text(input.skill_content);
  if (content !== "") parts.push(`技能内容（供参考）：\n${content.slice(0, 2000)}`);
  parts.push(
    [
      "请写一个改进版描述，要求：",
      "1. 不超过 200 词 / 1024 字符",
      "2. 用祈使句（\"Use this skill when...\"）",
      "3. 聚焦用户意图，而非实现细节",
      "4. 从失败案例中泛化，不要针对具体 query 做特殊处理",
      "5. 让该技能在众多技能中脱颖而出",
    ].join("\n"),
    "只返回新的描述文本，不要加任何解释或标记。",
  );
  return parts.join("\n\n");
}

export const improveSkillDescriptionTool: ToolDefinition = {
  name: "improve_skill_description",
  description:
    "根据触发测试结果，使用 LLM 优化技能的 description 以提升触发准确率。传入当前描述、测试结果、技能内容，返回改进版描述。相当于技能评测脚本中的描述优化：从失败的查询里归纳出更准确的描述。",
  inputSchema: {
    type: "object",
    properties: {
      skill_name: { type: "string", description: "Skill name" },
      current_description: { type: "string", description: "Current skill description to improve" },
      skill_content: { type: "string", description: "Full SKILL.md content (for context)" },
      eval_results: { type: "string", description: "JSON string of test_skill_trigger results" },
    },
    required: ["skill_name", "current_description", "eval_results"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text(input.eval_results));
    } catch {
      return "Error: eval_results 不是有效的 JSON。请传入 test_skill_trigger 的返回结果。";
    }
    const list = (parsed as { results?: unknown })?.results;
    const results = (Array.isArray(list) ? list : []) as Record<string, unknown>[];
    const shouldOf = (r: Record<string, unknown>) => r.should_trigger === true || r.should_trigger === "true";
    const missed = results.filter((r) => shouldOf(r) && r.pass !== true).map((r) => text(r.query));
    const falseTriggers = results.filter((r) => !shouldOf(r) && r.pass !== true).map((r) => text(r.query));
    const current = text(input.current_description);
    if (missed.length === 0 && falseTriggers.length === 0) {
      return `当前描述已经 100% 通过测试，无需优化。\n\n当前描述：${current}`;
    }
    try {
      const answer = await llmCall({ messages: [{ role: "user", content: improvePrompt(input, missed, falseTriggers) }], maxTokens: 1024 });
      const improved = answer.text.trim().replace(/^["']/, "").replace(/["']$/, "");
      return JSON.stringify(
        {
          original_description: current,
          improved_description: improved,
          char_count: improved.length,
          over_limit: improved.length > DESCRIPTION_MAX_CHARS,
        },
        null,
        2,
      );
    } catch (error) {
      return `Error: LLM 调用失败 — ${errorText(error)}`;
    }
  },
};

export const SKILL_TOOLS: readonly ToolDefinition[] = [
  useSkillTool,
  readSkillFileTool,
  saveAgentTool,
  testSkillTriggerTool,
  improveSkillDescriptionTool,
  skillViewTool,
];
