import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../conversations/records";
import { INTERRUPTED_TOOL_RESULT, NO_VISION_SCREENSHOT_NOTE, toNeutralTurns } from "./history";
import type { HistoryMessage, HistoryToolCall } from "./types";

const image = (data: string) => ({ type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data } });
const pdf = { type: "document" as const, source: { type: "base64" as const, media_type: "application/pdf", data: "JVBER" } };

let nextId = 0;
const user = (content: HistoryMessage["content"], extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
  id: `u${nextId++}`,
  role: "user",
  content,
  timestamp: 1,
  ...extra,
});
const assistant = (content: HistoryMessage["content"], extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
  id: `a${nextId++}`,
  role: "assistant",
  content,
  timestamp: 1,
  ...extra,
});
const call = (name: string, extra: Partial<HistoryToolCall> = {}): HistoryToolCall => ({ name, input: { q: name }, ...extra });

describe("toNeutralTurns", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps the user's blocks in order with vision, and replaces images by one note without it", () => {
    const history = [user([image("A"), { type: "text", text: "what is this?" }, image("B")])];
    expect(toNeutralTurns(history)).toEqual([
      {
        kind: "user",
        content: [
          { type: "image", mediaType: "image/png", data: "A" },
          { type: "text", text: "what is this?" },
          { type: "image", mediaType: "image/png", data: "B" },
        ],
      },
    ]);
    const [turn] = toNeutralTurns(history, { supportsVision: false });
    expect(turn).toMatchObject({ kind: "user", content: [{ type: "text", text: "what is this?" }, { type: "text" }] });
    const note = (turn as { content: { text: string }[] }).content[1]!.text;
    expect(note).toContain("用户上传了2张图片");
  });

  it("keeps documents with or without vision and drops unknown blocks", () => {
    for (const supportsVision of [true, false]) {
      const [turn] = toNeutralTurns([user([pdf, { type: "tool_reference" }])], { supportsVision });
      expect(turn).toEqual({ kind: "user", content: [{ type: "document", mediaType: "application/pdf", data: "JVBER" }] });
    }
  });

  it("sends no empty user text and no empty assistant turn", () => {
    // Servers refuse both on every later call.
    expect(toNeutralTurns([user(""), assistant("hello")])).toEqual([
      { kind: "assistant", text: "hello", toolCalls: [] },
    ]);
    expect(toNeutralTurns([user([{ type: "text", text: "" }, { type: "text", text: "hi" }])])).toEqual([
      { kind: "user", content: [{ type: "text", text: "hi" }] },
    ]);
    expect(toNeutralTurns([user("q"), assistant("", { thinking: "hmm" }), user("again")]).map((t) => t.kind)).toEqual([
      "user",
      "user",
    ]);
  });

  it("skips system messages but counts them in the call identifiers", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const history: HistoryMessage[] = [
      user("go"),
      { id: "s", role: "system", content: "note", timestamp: 1 },
      assistant("working", { toolCalls: [call("a", { result: "ok" }), call("b", { result: "ok" })] }),
    ];
    const turns = toNeutralTurns(history);
    expect(turns.map((t) => t.kind)).toEqual(["user", "assistant"]);
    const ids = (turns[1] as { toolCalls: { id: string }[] }).toolCalls.map((c) => c.id);
    const stamp = (1_000_000).toString(36);
    expect(ids).toEqual([`toolu_2_0_${stamp}`, `toolu_2_1_${stamp}`]);
  });

  it("makes fresh identifiers at every conversion", () => {
    vi.useFakeTimers({ now: 5000 });
    const history = [assistant("x", { toolCalls: [call("a", { result: "r" })] })];
    const first = toNeutralTurns(history);
    vi.advanceTimersByTime(1);
    const second = toNeutralTurns(history);
    expect(first[0]).not.toEqual(second[0]);
  });

  it("prefers toolCallsForContext, even an empty list, over toolCalls", () => {
    // Stored conversation records go in as they are.
    const stored: ChatMessage[] = [
      {
        id: "a",
        role: "assistant",
        content: "done",
        timestamp: 1,
        toolCalls: [
          { id: "t1", name: "a", input: {}, isExecuting: false, result: "1" },
          { id: "t2", name: "b", input: {}, isExecuting: false, result: "2" },
        ],
        toolCallsForContext: [],
      },
    ];
    const turns = toNeutralTurns(stored);
    expect(turns).toEqual([{ kind: "assistant", text: "done", toolCalls: [] }]);
  });

  it("sends calls without results as interrupted failures", () => {
    const [turn] = toNeutralTurns([assistant("", { toolCalls: [call("a"), call("b"), call("c")] })]);
    expect(turn).toMatchObject({
      kind: "assistant",
      text: "",
      toolCalls: [
        { name: "a", result: INTERRUPTED_TOOL_RESULT, isError: true },
        { name: "b", result: INTERRUPTED_TOOL_RESULT, isError: true },
        { name: "c", result: INTERRUPTED_TOOL_RESULT, isError: true },
      ],
    });
  });

  it("passes screenshots of tool results with vision, and a note instead without it", () => {
    const screenshot = call("computer", {
      result: "clicked",
      isError: false,
      resultContent: [{ type: "text", text: "clicked" }, image("PNG")],
    });
    const history = [assistant([{ type: "text", text: "looking" }], { toolCalls: [screenshot] })];
    const [withVision] = toNeutralTurns(history);
    expect(withVision).toMatchObject({
      text: "looking",
      toolCalls: [{ result: "clicked", resultImages: [{ mediaType: "image/png", data: "PNG" }], isError: false }],
    });
    const [without] = toNeutralTurns(history, { supportsVision: false });
    expect(without).toMatchObject({
      toolCalls: [{ result: `clicked\n${NO_VISION_SCREENSHOT_NOTE}`, resultImages: [], isError: false }],
    });
  });

  it("carries the thinking and its signature, and leaves the input list alone", () => {
    const history = [assistant("a", { thinking: "t", thinkingSignature: "sig", toolCalls: [call("x", { result: "r" })] })];
    const copy = structuredClone(history);
    const [turn] = toNeutralTurns(history);
    expect(turn).toMatchObject({ thinking: "t", thinkingSignature: "sig" });
    expect(history).toEqual(copy);
  });
});
