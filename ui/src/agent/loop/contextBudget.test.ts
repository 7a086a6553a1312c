import { afterEach, describe, expect, it } from "vitest";
import type { ChatMessage, ToolCallRecord } from "../../conversations/records";
import {
  ageToolResults,
  calibrate,
  computeUsagePercent,
  estimateMessagesTokens,
  estimateTokens,
  getCalibrationFactor,
  groupByUserTurn,
  hardTruncate,
  pruneScreenshots,
  resetCalibration,
  setCalibrationKey,
  usageLevel,
} from "./contextBudget";

afterEach(() => resetCalibration());

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const user = (id: string, content: string, timestamp = NOW): ChatMessage => ({ id, role: "user", content, timestamp });
const assistant = (id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: "assistant",
  content,
  timestamp: NOW,
  ...extra,
});
const call = (name: string, extra: Partial<ToolCallRecord> = {}): ToolCallRecord => ({ id: name, name, input: {}, isExecuting: false, ...extra });
const screenshot = (n: number): ToolCallRecord =>
  call(`shot${n}`, {
    result: `shot ${n}`,
    resultContent: [
      { type: "text", text: `shot ${n}` },
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AAAA" } },
    ],
  });

describe("token estimate and calibration", () => {
  it.each([
    ["", 0],
    ["你好abcde", 3], // ceil(2 / 1.5 + 5 / 4)
    ["abcd", 1],
    ["。，", 2], // CJK punctuation counts as CJK
  ])("estimates %j as %i", (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });

  it("moves the factor of the current model towards the reported count, and only that model's", () => {
    setCalibrationKey("model-a");
    calibrate(1000, 1500);
    expect(getCalibrationFactor("model-a")).toBeCloseTo(1.15);
    expect(estimateTokens("a".repeat(400))).toBe(115);
    calibrate(0, 100);
    calibrate(100, -1);
    expect(getCalibrationFactor("model-a")).toBeCloseTo(1.15);
    setCalibrationKey("model-b");
    expect(estimateTokens("a".repeat(400))).toBe(100);
  });

  it("counts images, thinking and both tool-call lists of a message", () => {
    const message = assistant("a", "abcd", {
      thinking: "abcd",
      toolCalls: [call("ab", { input: {}, result: "abcd" })],
      toolCallsForContext: [{ name: "ab", input: {}, result: "abcd" }],
    });
    const picture: ChatMessage = {
      id: "u",
      role: "user",
      content: [
        { type: "image", source: { type: "base64", media_type: "image/png", data: "x" } },
        { type: "text", text: "abcd" },
      ],
      timestamp: NOW,
    };
    // text 1 + thinking 1 + (name 1 + "{}" 1 + result 1) twice + overhead 4
    expect(estimateMessagesTokens([message])).toBe(12);
    expect(estimateMessagesTokens([picture])).toBe(1600 + 1 + 4);
  });
});

describe("levels and groups", () => {
  it.each([
    [59, 100, 0],
    [60, 100, 1],
    [75, 100, 2],
    [85, 100, 3],
    [50, 0, 0],
  ])("usage %i of %i is level %i", (estimated, budget, level) => {
    expect(usageLevel(estimated, budget)).toBe(level);
  });

  it("rounds the usage percent half up and gives 0 without a budget", () => {
    expect(computeUsagePercent(125, 1000)).toBe(13);
    expect(computeUsagePercent(5, 0)).toBe(0);
  });

  it("opens a group at every user message, notes included; what comes before the first is a group", () => {
    const groups = groupByUserTurn([assistant("a0", "x"), user("u1", "q"), assistant("a1", "x"), { ...user("n", "note"), isSystem: true }]);
    expect(groups.map((group) => group.map((m) => m.id))).toEqual([["a0"], ["u1", "a1"], ["n"]]);
  });
});

describe("screenshots", () => {
  const history = (count: number) => [user("u", "look"), assistant("a", "", { toolCalls: Array.from({ length: count }, (_, i) => screenshot(i)) })];
  const imagesLeft = (messages: ChatMessage[]) =>
    messages[1].toolCalls!.map((c) => c.resultContent!.filter((b) => b.type === "image").length);

  it.each([
    [30, [0, 1, 1, 1, 1]],
    [50, [0, 0, 1, 1, 1]],
    [65, [0, 0, 0, 1, 1]],
  ])("at %i%% keeps the images of the latest results only", (percent, expected) => {
    const messages = history(5);
    const pruned = pruneScreenshots(messages, percent);
    expect(imagesLeft(pruned)).toEqual(expected);
    expect(pruned[1].toolCalls![0].resultContent).toEqual([
      { type: "text", text: "shot 0" },
      { type: "text", text: "[1 screenshot(s) removed from history to save context]" },
    ]);
    expect(imagesLeft(messages)).toEqual([1, 1, 1, 1, 1]);
  });

  it("also strips the images from the context the model is shown", () => {
    const messages = history(5);
    messages[1] = { ...messages[1], toolCallsForContext: messages[1].toolCalls!.map((c) => ({ name: c.name, input: {}, result: c.result!, resultContent: c.resultContent })) };
    const pruned = pruneScreenshots(messages, 65);
    expect(pruned[1].toolCallsForContext![0].resultContent).toEqual([
      { type: "text", text: "shot 0" },
      { type: "text", text: "[screenshot removed from history]" },
    ]);
    expect(pruned[1].toolCallsForContext![4].resultContent).toEqual(messages[1].toolCallsForContext![4].resultContent);
  });
});

describe("ageing tool results", () => {
  const long = "x".repeat(1000) + "y".repeat(5000) + "z".repeat(1000);
  it("shortens long results of older messages, except exempt tools and the latest exchanges", () => {
    const messages = [
      user("u1", "q"),
      assistant("a1", "", { toolCalls: [call("read_file", { result: long }), call("todo_write", { result: long })] }),
      user("u2", "q"),
      assistant("a2", "x"),
      user("u3", "q"),
      assistant("a3", "", { toolCalls: [call("read_file", { result: long })] }),
    ];
    const aged = ageToolResults(messages);
    const [readFile, todo] = aged[1].toolCallsForContext!;
    expect(readFile.result).toBe(
      `${long.slice(0, 1500)}\n\n[... 5000 characters truncated for context management. Call the tool again if you need the full content ...]\n\n${long.slice(-500)}`,
    );
    expect(todo.result).toBe(long);
    expect(aged[5]).toBe(messages[5]);
    expect(messages[1].toolCallsForContext).toBeUndefined();
  });
});

describe("hard truncation", () => {
  // A turn is about 212 tokens: a short question and an 800-character answer with thinking.
  const turn = (i: number, timestamp = NOW) => [user(`u${i}`, `question ${i}`, timestamp), assistant(`a${i}`, `${i}`.repeat(800), { thinking: "t" })];
  const conversation = (firstAt = NOW) => [0, 1, 2, 3, 4, 5, 6].flatMap((i) => turn(i, i === 0 ? firstAt : NOW));
  const ids = (messages: ChatMessage[]) => messages.map((m) => m.id);

  it("leaves a history that fits untouched", () => {
    const messages = conversation();
    expect(hardTruncate(messages, "", 100_000, 1000, 0, NOW)).toEqual(messages);
  });

  it("condenses the middle turns when that is enough, keeping the first turn and the last four", () => {
    const out = hardTruncate(conversation(), "", 1500, 200, 0, NOW);
    expect(ids(out)).toEqual(ids(conversation()));
    expect(out[1].content).toBe("0".repeat(800));
    expect(out[3].content).toBe(`${"1".repeat(200)}...`);
    expect(out[13].content).toBe("6".repeat(800));
    // Thinking stays only on the last answer that has it.
    expect(out.filter((m) => m.thinking !== undefined).map((m) => m.id)).toEqual(["a6"]);
  });

  it("drops the middle when condensing is not enough", () => {
    expect(ids(hardTruncate(conversation(), "", 1300, 200, 0, NOW))).toEqual(["u0", "a0", "u3", "a3", "u4", "a4", "u5", "a5", "u6", "a6"]);
  });

  it("condenses the first turn with the middle when it is 8 days old", () => {
    const out = hardTruncate(conversation(NOW - 8 * DAY), "", 1300, 200, 0, NOW);
    expect(ids(out)).toEqual(ids(conversation()));
    expect(out[1].content).toBe(`${"0".repeat(200)}...`);
  });

  it("keeps the first question and the last two turns in the end, even over the budget", () => {
    expect(ids(hardTruncate(conversation(), "", 200, 100, 0, NOW))).toEqual(["u0", "u5", "a5", "u6", "a6"]);
  });

  it("says so in a kept answer whose calls all lost their results", () => {
    const messages = [0, 1, 2, 3, 4].flatMap((i) => turn(i)).concat(user("u5", "q"), assistant("a5", "", { toolCalls: [call("read_file"), call("run_command")] }));
    const out = hardTruncate(messages, "", 1200, 200, 0, NOW);
    const lost = out.find((m) => m.id === "a5")!;
    expect(lost.content).toBe("[read_file], [run_command] [tool results lost during context compression]");
    expect(lost.toolCalls).toBeUndefined();
  });
});
