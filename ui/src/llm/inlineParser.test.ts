import { describe, expect, it } from "vitest";
import { InlineParser } from "./inlineParser";

/** Feeds `pieces` and flushes; gives what came out, neighbouring pieces of one kind joined. */
function parse(pieces: string[]) {
  const out: { kind: "text" | "thinking"; text: string }[] = [];
  const add = (kind: "text" | "thinking") => (text: string) => {
    const last = out[out.length - 1];
    if (last?.kind === kind) last.text += text;
    else out.push({ kind, text });
  };
  const parser = new InlineParser(add("text"), add("thinking"));
  for (const piece of pieces) parser.feed(piece);
  parser.flush();
  return { out, calls: parser.takeCalls().map(({ name, input }) => ({ name, input })) };
}

const oneByOne = (text: string) => [...text];

describe("InlineParser", () => {
  it.each([
    ["whole", (s: string) => [s]],
    ["one character at a time", oneByOne],
    ["tags cut after their third and fourth characters", () => ["Plan: <th", "ink>weigh it</th", "ink>Answer."]],
  ])("separates reasoning from text (%s)", (_name, split) => {
    const { out } = parse(split("Plan: <think>weigh it</think>Answer."));
    expect(out).toEqual([
      { kind: "text", text: "Plan: " },
      { kind: "thinking", text: "weigh it" },
      { kind: "text", text: "Answer." },
    ]);
  });

  it("never lets a piece of a tag out as text while it may still be a tag", () => {
    const seen: string[] = [];
    const parser = new InlineParser((t) => seen.push(t), () => undefined);
    parser.feed("a <");
    parser.feed("tool_ca");
    expect(seen.join("")).toBe("a ");
    parser.feed("ll>{\"name\":\"x\"}</tool_call>b");
    parser.flush();
    expect(seen.join("")).toBe("a b");
    // and a "<" that turns out to be text is given back
    const plain = parse(["1 <", " 2"]);
    expect(plain.out).toEqual([{ kind: "text", text: "1 < 2" }]);
  });

  it("reads a <tool_call> whose arguments are JSON text, one character at a time", () => {
    const text = 'Let me look.<tool_call>{"name":"read_file","arguments":"{\\"path\\":\\"a.txt\\"}"}</tool_call>Done.';
    const { out, calls } = parse(oneByOne(text));
    expect(out).toEqual([{ kind: "text", text: "Let me look.Done." }]);
    expect(calls).toEqual([{ name: "read_file", input: { path: "a.txt" } }]);
  });

  it("reads a call written as one element with attributes", () => {
    const { out, calls } = parse(['<tool_call><read_file path="notes/a b.md" limit="20"/></tool_call>']);
    expect(out).toEqual([]);
    expect(calls).toEqual([{ name: "read_file", input: { path: "notes/a b.md", limit: "20" } }]);
  });

  it("gives back a <tool_call> that holds neither JSON nor an element, tags included", () => {
    const { out, calls } = parse(["x<tool_call>just words</tool_call>y"]);
    expect(out).toEqual([{ kind: "text", text: "x<tool_call>just words</tool_call>y" }]);
    expect(calls).toEqual([]);
  });

  it("reads one call or a list between the function-call markers, and gives back what is not JSON", () => {
    const list = parse([
      '<|FunctionCallBegin|>[{"name":"a","parameters":{"n":1}},{"name":"b","arguments":"{\\"m\\":2}"}]<|FunctionCallEnd|>',
    ]);
    expect(list.calls).toEqual([
      { name: "a", input: { n: 1 } },
      { name: "b", input: { m: 2 } },
    ]);
    const bad = parse(["<|FunctionCallBegin|>oops<|FunctionCallEnd|>"]);
    expect(bad.out).toEqual([{ kind: "text", text: "<|FunctionCallBegin|>oops<|FunctionCallEnd|>" }]);
  });

  it.each([
    ["open reasoning", ["<think>still going"], [{ kind: "thinking", text: "still going" }]],
    ["open call", ['<tool_call>{"name":'], [{ kind: "text", text: '<tool_call>{"name":' }]],
    ["open marker", ["<|FunctionCallBegin|>[{"], [{ kind: "text", text: "<|FunctionCallBegin|>[{" }]],
    ["held-back ending", ["answer <thi"], [{ kind: "text", text: "answer <thi" }]],
  ])("flushes an unfinished answer (%s)", (_name, pieces, expected) => {
    expect(parse(pieces).out).toEqual(expected);
  });
});
