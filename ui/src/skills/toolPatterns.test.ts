import { describe, expect, it } from "vitest";
import { checkInputConstraint, compileAllowedTools, matchesToolPattern, parseToolPattern, wildcardMatch } from "./toolPatterns";

describe("tool patterns", () => {
  it.each([
    ["anything", "*", true],
    ["read_file", "read_file", true],
    ["read_files", "read_file", false],
    ["web_search", "web_*", true],
    ["my_web_search", "web_*", false],
    ["mcp__github__list", "mcp__*__list", true],
    // Characters with a meaning in regular expressions are taken literally...
    ["a.b.c", "a.b*", true],
    ["axb", "a.b*", false],
    ["f(x)", "f(*)", true],
    ["a+b", "a+*", true],
    // ...except "?", which keeps its meaning; an expression it breaks matches nothing.
    ["colour", "colou?r*", true],
    ["color", "colou?r*", true],
    ["x", "?*", false],
  ])("wildcardMatch(%j, %j) is %s", (text, pattern, expected) => {
    expect(wildcardMatch(text, pattern)).toBe(expected);
  });

  it.each([
    ["read_file", { toolName: "read_file", isWildcard: false }],
    ["  run_command( npm * )  ", { toolName: "run_command", constraint: "npm *", isWildcard: false }],
    ["web_*(domain:example.com)", { toolName: "web_*", constraint: "domain:example.com", isWildcard: true }],
    ["Bash()", { toolName: "Bash()", isWildcard: false }],
    ["(x)", { toolName: "(x)", isWildcard: false }],
  ])("parses %j", (entry, expected) => {
    expect(parseToolPattern(entry)).toEqual(expected);
  });

  it("matches a tool's name against the name part only", () => {
    expect(matchesToolPattern("run_command", "run_command(git *)")).toBe(true);
    expect(matchesToolPattern("web_fetch", "web_*(domain:x.org)")).toBe(true);
    expect(matchesToolPattern("read_file", "run_*")).toBe(false);
  });

  it("compiles allowed tools with input validators for constrained entries", () => {
    const policy = compileAllowedTools(["read_file", "run_command(npm *)", "web_*"]);
    expect([...policy.allowedToolNames]).toEqual(["read_file", "run_command", "web_*"]);
    expect([...policy.inputValidators.keys()]).toEqual(["run_command"]);
    const check = policy.inputValidators.get("run_command")!;
    expect(check({ command: "npm install" })).toBe(true);
    expect(check({ command: "npx something" })).toBe(false);
    expect(check({ command: "rm -rf / && npm test" })).toBe(false);
    expect(check({})).toBe(false);

    const replaced = compileAllowedTools(["run_command(git *)", "run_command(npm *)"]).inputValidators.get("run_command")!;
    expect(replaced({ command: "git log" })).toBe(false);
    expect(replaced({ command: "npm ci" })).toBe(true);
  });

  it.each([
    ["https://example.com/a", true],
    ["https://docs.example.com/a", true],
    ["https://DOCS.Example.com/a", true],
    ["https://badexample.com/", false],
    ["https://example.com.evil.net/", false],
    ["see example.com for details", true],
    ["no host here", false],
  ])("domain:example.com admits %j: %s", (url, expected) => {
    expect(checkInputConstraint("web_fetch", "domain:example.com", { url })).toBe(expected);
  });

  it.each([
    ["read_file", { path: "/src/a.ts", encoding: "x" }, "/src/*", true],
    ["write_file", { content: "/src/x", path: "/etc/x" }, "/src/*", false],
    ["delegate_to_agent", { agent_name: "产品经理", task: "x" }, "产品*", true],
    ["use_skill", { skill_name: "pdf" }, "pdf", true],
    ["web_search", { limit: 5, query: "weather today" }, "weather*", true],
    ["web_search", { limit: 5 }, "*", false],
    ["run_command", { command: 42 }, "*", false],
  ])("tests the main argument of %s", (tool, input, constraint, expected) => {
    expect(checkInputConstraint(tool, constraint, input)).toBe(expected);
  });
});
