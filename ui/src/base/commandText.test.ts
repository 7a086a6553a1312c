import { describe, expect, it } from "vitest";
import { isErrorResult, splitCommandArgs } from "./commandText";

describe("splitCommandArgs", () => {
  it.each([
    [`word "two words" '' escaped\\ space`, ["word", "two words", "", "escaped space"]],
    [`cp -r "My Docs/a b.txt" ~/Desktop/`, ["cp", "-r", "My Docs/a b.txt", "~/Desktop/"]],
    [`echo 'it\\'s'`, ["echo", "it\\s"]],
    [`say "quote \\" inside"`, ["say", 'quote " inside']],
    [`a\t\tb   c`, ["a", "b", "c"]],
    [`"" x`, ["", "x"]],
    [`trailing\\`, ["trailing\\"]],
    [`mixed"quo"ted'parts'`, ["mixedquotedparts"]],
    [``, []],
  ])("%j", (text, expected) => {
    expect(splitCommandArgs(text)).toEqual(expected);
  });
});

describe("isErrorResult", () => {
  it.each([
    ["Error: no such file", true],
    ["  \nError executing command: boom", true],
    ["Errors were fixed", false],
    ["error: lower case", false],
    ["The Error: later", false],
    ["", false],
    [undefined, false],
  ])("%j → %s", (text, expected) => {
    expect(isErrorResult(text)).toBe(expected);
  });
});
