import { describe, expect, it } from "vitest";
import { limitToolResult, truncateMiddle } from "./resultLimits";

/** n numbered lines of `width` characters each. */
function lines(n: number, width: number): string {
  return Array.from({ length: n }, (_, i) => `${i + 1}`.padEnd(width, "x")).join("\n");
}

describe("limitToolResult", () => {
  it("keeps the first and last lines of a long read_file result, then cuts the middle if still too long", () => {
    const text = lines(400, 49); // 400 lines, 19,999 characters
    const out = limitToolResult("read_file", text, 30);
    const kept = out.split("\n");
    expect(kept.slice(0, 150)).toEqual(text.split("\n").slice(0, 150));
    expect(out).toContain("\n\n[... 230 lines omitted ...]\n\n");
    expect(kept.slice(-20)).toEqual(text.split("\n").slice(-20));
    expect(out.length).toBeLessThanOrEqual(15_000);
  });

  it("keeps less the fuller the context is", () => {
    const text = lines(400, 49);
    const out = limitToolResult("read_file", text, 90);
    expect(out.length).toBeLessThanOrEqual(3_750);
    expect(out).toBe(
      [...text.split("\n").slice(0, 37), "\n[... 358 lines omitted ...]\n", ...text.split("\n").slice(-5)].join("\n"),
    );
  });

  it("cuts a web_search result by lines once the context is 75 % full", () => {
    const text = lines(300, 30);
    const out = limitToolResult("web_search", text, 75);
    expect(out).toContain("[... 275 lines omitted ...]");
    expect(out.split("\n").slice(0, 20)).toEqual(text.split("\n").slice(0, 20));
    expect(out.length).toBeLessThanOrEqual(3_200);
  });

  it("keeps the beginning and end of a long result of a tool without line limits", () => {
    const text = "a".repeat(3_000) + "b".repeat(2_000);
    const out = limitToolResult("http_fetch", text);
    expect(out).toBe(`${"a".repeat(2_950)}\n\n[... 1550 characters omitted ...]\n\n${"b".repeat(500)}`);
  });

  it.each([
    ["read_file", 15_000],
    ["list_directory", 8_000],
    ["some_mcp__tool", 3_500],
  ])("leaves a %s result of exactly its maximum unchanged", (tool, max) => {
    const text = "z".repeat(max);
    expect(limitToolResult(tool, text)).toBe(text);
    expect(limitToolResult(tool, text + "z")).not.toBe(text + "z");
  });

  it("leaves an empty result alone", () => {
    expect(limitToolResult("read_file", "", 99)).toBe("");
  });

  it("never cuts skill_manage's answer, whose JSON carries the proposal card", () => {
    const answer = JSON.stringify({ success: true, notice_card: { type: "skill-proposal", skillProposal: { fullContent: "x".repeat(20_000) } } }, null, 2);
    expect(limitToolResult("skill_manage", answer, 90)).toBe(answer);
  });
});

describe("truncateMiddle", () => {
  it("names how many characters it left out", () => {
    const out = truncateMiddle("0123456789".repeat(100), 200);
    // tail = 30, head = 200 - 30 - 50 = 120
    expect(out).toBe(`${"0123456789".repeat(12)}\n\n[... 850 characters omitted ...]\n\n${"0123456789".repeat(3)}`);
  });
});
