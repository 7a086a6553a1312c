import { describe, expect, it } from "vitest";
import { availableAgentsText, availableSkillsText, cutText, skillsListBudget, type ListedSkill } from "./catalogue";

const INTRO =
  '以下技能可 use_skill 调用。 仅在用户明确请求**可执行任务**且匹配 TRIGGER 时激活；用户只是问"能不能/会不会"时先用文字答。';

describe("cutText", () => {
  it.each([
    ["a short text, trimmed", "  short  ", 10, "short"],
    ["exactly the limit", "abcdefghij", 10, "abcdefghij"],
    ["a Chinese sentence end in the second half", "第一句话说完了。第二句很长很长", 10, "第一句话说完了。 …"],
    ["an English sentence end in the second half", "One two. Three four five", 12, "One two. …"],
    ["a sentence end in the first half", "Hi. this goes on and on", 12, "Hi. this goe…"],
    ["no sentence end", "abcdefghijklmnop", 10, "abcdefghij…"],
  ])("%s", (_name, text, n, expected) => {
    expect(cutText(text, n)).toBe(expected);
  });
});

describe("available skills", () => {
  it("writes trigger lines, plain lines and the disabled skills, leaving out skills the model may not call", () => {
    const skills: ListedSkill[] = [
      { name: "pdf", description: "Work with PDF files.", trigger: "user asks for a PDF", doNotTrigger: "only asks about PDFs" },
      { name: "notes", description: "Take notes" },
      { name: "hidden", description: "x", userInvocable: false },
      { name: "manual", description: "x", disableAutoInvoke: true },
      { name: "xlsx", description: "Spreadsheets" },
      { name: "docx", description: "Word files" },
    ];
    expect(availableSkillsText(skills, ["xlsx", "docx", "hidden"], undefined)).toBe(
      [
        "\n## 可用技能",
        INTRO,
        "",
        "- pdf: Work with PDF files.",
        "    TRIGGER: user asks for a PDF",
        "    DO NOT TRIGGER: only asks about PDFs",
        "- /notes — Take notes",
        "",
        "### 已禁用的技能",
        "以下技能已被用户禁用：xlsx、docx。",
        "如果用户的任务确实需要某个已禁用的技能，可以直接调用 use_skill，系统会自动启用该技能。无需让用户手动去设置中开启。",
      ].join("\n"),
    );
    expect(availableSkillsText([{ name: "hidden", description: "", userInvocable: false }], [], undefined)).toBe("");
  });

  it("stops at the budget with 500 skills and says how many are left out", () => {
    const skills: ListedSkill[] = Array.from({ length: 500 }, (_, i) => ({
      name: `skill-${String(i).padStart(3, "0")}`,
      description: `Does task number ${i} for the user in a reliable way.`,
      trigger: `the user asks for task ${i}`,
    }));
    // The lines that fit: the longest run whose lengths add up to no more than the budget.
    let fits = 0;
    for (let total = 0; fits < skills.length; fits++) {
      const s = skills[fits];
      total += `- ${s.name}: ${s.description}\n    TRIGGER: ${s.trigger}`.length;
      if (total > 16_000) break;
    }
    expect(fits).toBeGreaterThan(100);
    expect(fits).toBeLessThan(500);

    const text = availableSkillsText(skills, [], 200_000);
    const lines = text.split("\n\n")[1].split("\n");
    expect(lines.filter((line) => line.startsWith("- ")).length).toBe(fits);
    expect(lines.at(-2)).toBe(`    TRIGGER: the user asks for task ${fits - 1}`);
    expect(lines.at(-1)).toBe(`（还有 ${500 - fits} 个技能可通过 use_skill 调用）`);
    expect(text).toContain("以下技能可 use_skill 调用（部分列表）。 仅在");
    expect(availableSkillsText(skills, [], 2_000_000)).not.toContain("部分列表");
  });

  it.each([
    [undefined, 16_000],
    [200_000, 16_000],
    [1_000_000, 80_000],
    [50_000, 16_000],
  ])("gives a window of %s a budget of %i characters", (window, budget) => {
    expect(skillsListBudget(window)).toBe(budget);
  });
});

describe("available agents", () => {
  it("lists the agents under the delegation guidance", () => {
    expect(availableAgentsText([{ name: "产品经理", description: "写 PRD" }])).toBe(
      [
        "\n## 可用代理",
        "以下代理可通过 delegate_to_agent 工具进行任务委派。",
        "当用户的任务明显匹配某个代理的专长时，优先委派给专业代理处理。",
        "委派后等待结果返回，你负责汇总和呈现给用户。",
        "",
        "- 产品经理: 写 PRD",
      ].join("\n"),
    );
    expect(availableAgentsText([])).toBe("");
  });
});
