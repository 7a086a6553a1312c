// skill_manage: the agent's procedural memory. The actions themselves live
// with the skills; this is what the model is told and how a call reaches them.

import { runSkillManage } from "../../skills/manage/skillManage";
import { TOOL_NAMES, type ToolDefinition } from "./types";

const DESCRIPTION = [
  "管理 skills（agent 的程序性记忆）。6 个 action：",
  "- **create**：新建 skill（必填 name + content + frontmatter.description）",
  "- **patch**：原地改已有 skill，基于 fuzzy 查找替换（old_string → new_string）",
  "- **edit**：整文件替换（比 patch 更可靠——大段改动时用 edit，不要硬塞给 patch）",
  "- **write_file**：给 skill 加/覆盖 支撑文件（references / templates / scripts / assets）",
  "- **remove_file**：删除 skill 的一个支撑文件（SKILL.md 不可删，需整体 delete）",
  "- **delete**：删除整个 skill（仅限 workspace-auto 和 draft；draft 走 trash 7 天可恢复，workspace-auto 永久删）",
  "",
  '⚠️ create 必填参数：action="create" + name + content + frontmatter.description。漏任何一个会立即失败。最小示例：',
  '`skill_manage({ action:"create", name:"my-skill", frontmatter:{ description:"一句话说明这个 skill 干啥" }, content:"# My Skill\\n正文…" })`',
  "",
  "**create 的两种模式**（由 agent_proposed 区分）：",
  "- **省略 agent_proposed（默认）** = 用户明确要求建 → **直接生效**，立刻出现在主技能列表",
  "- **agent_proposed=true** = 你自发提议（用户没明说要建） → 进草稿区等用户审核采纳",
  "",
  "使用时机：完成 5+ 次工具调用的复杂任务、从错误恢复、用户纠正了做法、发现非直觉工作流，考虑 create 沉淀。使用 skill 时发现过时或错误，立即 patch 修正。",
  "",
  "**改动自动 Copy-on-Modify**：对非 workspace-auto / draft 的 skill（user / project / builtin 等），patch / edit / write_file / remove_file 会先把整个 skill 拷贝到 workspace-auto 再改，不动原 skill。",
  "",
  "scope 默认 workspace-auto（本项目 agent 自治区），建议 99% 情况都保持默认。scope=user（全局写入）在 MVP 暂不支持，需要等 Module I 的确认 UX。",
].join("\n");

export const skillManageTool: ToolDefinition = {
  name: TOOL_NAMES.SKILL_MANAGE,
  description: DESCRIPTION,
  inputSchema: {
    type: "object",
    properties: {
      action: {
        type: "string",
        enum: ["create", "patch", "write_file", "edit", "delete", "remove_file"],
        description: "create / patch / write_file / edit / delete / remove_file",
      },
      name: { type: "string", description: "skill 名（a-z / 0-9 / 点 / 连字符 / 下划线，首字母/数字开头，最长 64 字符）" },
      scope: { type: "string", enum: ["workspace-auto", "user"], description: "写入作用域，默认 workspace-auto。user scope 在 MVP 暂不支持。" },
      frontmatter: {
        type: "object",
        description: "[create] SKILL.md 前置 YAML。description 必填；trigger / user-invocable / argument-hint 可选。",
        properties: {
          description: { type: "string", description: '一句话说明这个 skill 的用途（必填，最长 1024 字符）。例如"按固定模板整理本周工作周报"' },
          trigger: { type: "string", description: '可选。自动触发条件，例如"用户要求做日报"。不填则 skill 只能被 /name 主动调用。' },
          "user-invocable": { type: "boolean", description: "可选，默认 true。是否允许用户通过 /name 主动调用。" },
          "argument-hint": { type: "string", description: '可选。/name 调用时的参数提示，例如"主题或关键词"。' },
        },
        required: ["description"],
      },
      content: { type: "string", description: "[create|edit] SKILL.md 正文（create 必填；edit 整文件替换，最多 100,000 字符）" },
      old_string: { type: "string", description: "[patch] 要查找替换的原字符串。支持 fuzzy 匹配（exact / line-trimmed / whitespace-normalized 三层）" },
      new_string: { type: "string", description: "[patch] 替换后的新字符串" },
      replace_all: { type: "boolean", description: "[patch] 是否替换所有匹配（默认 false，多匹配时拒绝）" },
      file_path: {
        type: "string",
        description:
          "[patch|write_file|edit|remove_file] 支撑文件相对路径，必须在 references/ | templates/ | scripts/ | assets/ 下。edit 省略则指向 SKILL.md；remove_file 必填（SKILL.md 根文件不可删，需改用 delete 整个 skill）。",
      },
      file_content: { type: "string", description: "[write_file] 文件内容" },
      trigger_reason: {
        type: "string",
        description: '[create] 可选。用一句话说明为什么在此刻提议这个 skill，例如"6 步数据导出任务成功"。仅在 agent_proposed=true 时会被用户在草稿面板看到；直写模式下忽略。',
      },
      agent_proposed: {
        type: "boolean",
        description:
          "[create] 默认省略（=false）= 直接生效到主技能列表。仅当你自发觉得值得沉淀、用户没明说要建时设 true，进草稿区等用户审核。不确定时省略（走直写）——用户可随时删；草稿误伤反而打扰用户。",
      },
    },
    required: ["action", "name"],
  },
  isConcurrencySafe: false,
  execute: (input, context) => runSkillManage(input, { workspacePath: context?.workspacePath }),
};
