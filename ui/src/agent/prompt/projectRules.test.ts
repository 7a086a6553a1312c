import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { cutRules, loadProjectRules } from "./projectRules";

const HOME = "/home/tester";
const WS = "/work/site";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform({ dirs: { home: HOME } }).install();
});

afterEach(() => {
  fake.uninstall();
});

/** Paragraphs of `size` characters separated by blank lines, `count` of them. */
const paragraphs = (count: number, size: number) =>
  Array.from({ length: count }, (_, i) => String(i % 10).repeat(size)).join("\n\n");

describe("cutRules", () => {
  it.each([
    ["at the last blank line before the limit when it lies beyond half", paragraphs(5, 998), 4000, 3998],
    ["at the limit when the last blank line lies in the first half", `${"a".repeat(1500)}\n\n${"b".repeat(3500)}`, 4000, 4000],
    ["at the limit when there is no blank line", "c".repeat(5000), 4000, 4000],
  ])("cuts %s", (_name, text, limit, end) => {
    expect(cutRules(text, limit, "NOTE")).toBe(`${text.slice(0, end)}\nNOTE`);
  });

  it("keeps a text of exactly the limit", () => {
    expect(cutRules("x".repeat(4000), 4000, "NOTE")).toBe("x".repeat(4000));
  });
});

describe("loadProjectRules", () => {
  it("puts the user's, the project's and the modular rules under their headings", async () => {
    fake.files.write(`${HOME}/.tarvolen/TARVOLEN.md`, "  Always answer in Chinese.\n");
    fake.files.write(`${WS}/.tarvolen/TARVOLEN.md`, "Use pnpm.");
    fake.files.write(`${WS}/.tarvolen/rules/b-style.md`, "Two spaces.");
    fake.files.write(`${WS}/.tarvolen/rules/a-tests.md`, "\nRun tests first.\n");
    fake.files.write(`${WS}/.tarvolen/rules/empty.md`, "   ");
    fake.files.write(`${WS}/.tarvolen/rules/notes.txt`, "not markdown");
    fake.files.mkdir(`${WS}/.tarvolen/rules/folder.md`);

    expect(await loadProjectRules(WS)).toBe(
      [
        "### 用户规则（~/.tarvolen/TARVOLEN.md）",
        "Always answer in Chinese.",
        "",
        "### 项目规则（.tarvolen/TARVOLEN.md）",
        "Use pnpm.",
        "",
        "### 模块化规则（.tarvolen/rules/）",
        "### a-tests.md",
        "Run tests first.",
        "",
        "### b-style.md",
        "Two spaces.",
      ].join("\n"),
    );
    expect(await loadProjectRules(null)).toBe("### 用户规则（~/.tarvolen/TARVOLEN.md）\nAlways answer in Chinese.");
  });

  it("cuts a long user rules file at a blank line with its note", async () => {
    const text = paragraphs(5, 998);
    fake.files.write(`${HOME}/.tarvolen/TARVOLEN.md`, text);
    expect(await loadProjectRules(null)).toBe(
      `### 用户规则（~/.tarvolen/TARVOLEN.md）\n${text.slice(0, 3998)}\n...(用户规则已截断)`,
    );
  });

  it("takes the first 20 modular rules files by name", async () => {
    for (let i = 1; i <= 25; i++) fake.files.write(`${WS}/.tarvolen/rules/r${String(i).padStart(2, "0")}.md`, `rule ${i}`);
    const rules = await loadProjectRules(WS);
    expect(rules).toContain("### r20.md\nrule 20");
    expect(rules).not.toContain("r21.md");
    expect(rules.match(/^### r\d\d\.md$/gm)).toHaveLength(20);
  });

  it("cuts the whole rules text at 12,000 characters with its own note", async () => {
    fake.files.write(`${WS}/.tarvolen/TARVOLEN.md`, paragraphs(15, 998));
    const rules = await loadProjectRules(WS);
    expect(rules.endsWith("\n...(规则已截断，请精简规则内容)")).toBe(true);
    expect(rules.length).toBeLessThanOrEqual(12_000 + "\n...(规则已截断，请精简规则内容)".length);
  });

  it("answers empty without rules and counts an unreadable file as empty", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await loadProjectRules(WS)).toBe("");
    fake.files.write(`${WS}/.tarvolen/TARVOLEN.md`, "Use pnpm.");
    fake.fail("plugin:fs|read_text_file", "failed to open file: Permission denied");
    expect(await loadProjectRules(WS)).toBe("");
  });
});
