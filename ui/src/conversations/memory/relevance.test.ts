import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installDisk, type Disk } from "../testing";
import { GLOBAL_DIR, HOME, projectDir, putMemory } from "./testing";
import {
  _resetScanCache,
  extractQueryText,
  findRelevantMemories,
  formatRelevantMemoriesSection,
  isMemoryStale,
  memoryAgeLabel,
  memoryStalenessNote,
  scoreMemory,
  type RelevantMemory,
} from ".";

const DAY = 86_400_000;
const NOW = Date.UTC(2025, 5, 15, 12);

describe("extractQueryText", () => {
  it.each([
    ["hi", null],
    ["天气", null],
    ["hello", null],
    ["  help me  ", "help me"],
    ["deployment", "deployment"],
    ["今天天气", "今天天气"],
    ["abc", null],
  ])("%j gives %j", (text, query) => {
    expect(extractQueryText(text)).toBe(query);
  });
});

describe("scoreMemory", () => {
  const memory = (name: string, description: string, ageDays: number) => ({ name, description, updated: NOW - ageDays * DAY });
  it.each([
    ["name and description, updated a moment ago", memory("Deploy steps", "how we deploy", 0), ["deploy"], 4],
    ["name and description, a day old", memory("Deploy steps", "how we deploy", 1), ["deploy"], 3.5],
    ["name only, three days old", memory("Deploy", "other", 3), ["deploy"], 2.25],
    ["two tokens in the description", memory("x", "pnpm over npm", 0), ["pnpm", "npm"], 3],
    ["no token found", memory("x", "y", 0), ["deploy"], 0],
    ["no tokens at all", memory("deploy", "deploy", 0), [], 0],
    ["updated in the future counts as now", memory("deploy", "", -2), ["deploy"], 3],
  ])("%s scores %s", (_name, header, tokens, score) => {
    expect(scoreMemory(header, tokens, NOW)).toBeCloseTo(score, 10);
  });
});

describe("memory age", () => {
  it.each([
    [0, "今天"],
    [1, "昨天"],
    [29, "29 天前"],
    [45, "1 个月前"],
    [359, "11 个月前"],
    [360, "1 年前"],
    [729, "1 年前"],
    [730, "2 年前"],
  ])("%s days is %s", (days, label) => {
    expect(memoryAgeLabel(NOW - days * DAY - 1000, NOW)).toBe(label);
  });

  it("is stale after 60 days", () => {
    expect([isMemoryStale(NOW - 60 * DAY, NOW), isMemoryStale(NOW - 61 * DAY, NOW)]).toEqual([false, true]);
    expect(memoryStalenessNote(NOW - 60 * DAY, NOW)).toBe("");
    expect(memoryStalenessNote(NOW - 61 * DAY, NOW)).toBe(
      "这条记忆已 61 天未更新，可能已过时。如果涉及对当前现状的判断（如用户角色、项目状态），请向用户确认；引用前请验证仍然适用。",
    );
  });
});

describe("findRelevantMemories", () => {
  let disk: Disk;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(NOW);
    _resetScanCache();
    disk = installDisk(HOME);
  });
  afterEach(() => {
    disk.uninstall();
    vi.useRealTimers();
  });

  const put = (dir: string, file: string, name: string, ageDays: number, extra: Record<string, unknown> = {}) =>
    putMemory(disk, dir, file, { name, description: "", updated: NOW - ageDays * DAY, content: `content of ${file}`, ...extra });

  it("keeps the 5 best of global and project memories, never private ones", async () => {
    put(GLOBAL_DIR, "g1.md", "deploy checklist", 5);
    put(GLOBAL_DIR, "g2.md", "deploy keys", 0, { private: true });
    put(GLOBAL_DIR, "g3.md", "lunch", 0);
    for (let i = 1; i <= 5; i++) put(projectDir("/w"), `p${i}.md`, `deploy step ${i}`, i);
    const found = await findRelevantMemories("deploy please", "/w");
    expect(found.map((m) => m.filename)).toEqual(["p1.md", "p2.md", "p3.md", "p4.md", "g1.md"]);
    expect(found[0]).toEqual({
      filename: "p1.md",
      filePath: `${projectDir("/w")}/p1.md`,
      type: "project",
      name: "deploy step 1",
      content: "content of p1.md",
      updated: NOW - DAY,
      truncated: false,
    });
  });

  it("fills up to 3 with the newest memories when the request refers back and too few score", async () => {
    put(GLOBAL_DIR, "a.md", "alpha", 3);
    put(GLOBAL_DIR, "b.md", "beta", 1);
    put(GLOBAL_DIR, "c.md", "gamma", 2);
    put(GLOBAL_DIR, "d.md", "delta", 0, { private: true });
    put(GLOBAL_DIR, "e.md", "epsilon", 9);
    expect((await findRelevantMemories("还记得我们的计划吗", null)).map((m) => m.filename)).toEqual(["b.md", "c.md", "a.md"]);
    expect((await findRelevantMemories("epsilon 还记得吗", null)).map((m) => m.filename)).toEqual(["e.md", "b.md", "c.md"]);
    expect(await findRelevantMemories("what about plans", null)).toEqual([]);
  });

  it("cuts a long memory to 4,096 characters, at a late line break when there is one", async () => {
    put(GLOBAL_DIR, "flat.md", "topic flat", 0, { content: "x".repeat(5000) });
    put(GLOBAL_DIR, "lines.md", "topic lines", 1, { content: `${"y".repeat(3000)}\n${"z".repeat(2000)}` });
    const [flat, lines] = await findRelevantMemories("topic", null);
    expect(flat!.content).toBe(`${"x".repeat(4096)}\n\n[内容已截断 — 完整内容可调 read_memory 拉取]`);
    expect(flat!.truncated).toBe(true);
    expect(lines!.content).toBe(`${"y".repeat(3000)}\n\n[内容已截断 — 完整内容可调 read_memory 拉取]`);
  });

  it("drops the memory that would take the total past 20,480 characters", async () => {
    for (let i = 1; i <= 5; i++) put(GLOBAL_DIR, `m${i}.md`, `topic ${i}`, i, { content: "w".repeat(5000) });
    // Each is cut to 4,096 characters plus the note (4,132): four make 16,528, a fifth would make 20,660.
    const found = await findRelevantMemories("topic", null);
    expect(found.map((m) => m.filename)).toEqual(["m1.md", "m2.md", "m3.md", "m4.md"]);
    expect(found.every((m) => m.truncated)).toBe(true);
  });
});

describe("formatRelevantMemoriesSection", () => {
  const memory = (filename: string, ageDays: number): RelevantMemory => ({
    filename,
    filePath: `/m/${filename}`,
    type: "feedback",
    name: filename,
    content: `content of ${filename}`,
    updated: NOW - ageDays * DAY,
    truncated: false,
  });

  it("is empty for no memories", () => {
    expect(formatRelevantMemoriesSection([], NOW)).toBe("");
  });

  it("lists each memory as an element, with the staleness note only past 60 days", () => {
    expect(formatRelevantMemoriesSection([memory("a.md", 61), memory("b.md", 60)], NOW)).toBe(
      [
        "",
        "## 当前对话相关记忆",
        "以下是与本轮对话最相关的非私密记忆（按相关度排序）。优先使用这里的内容回答，无需重复调用 read_memory。",
        "",
        '<memory filename="a.md" type="feedback" updated="2025-04-15">',
        `[${memoryStalenessNote(NOW - 61 * DAY, NOW)}]`,
        "",
        "content of a.md",
        "</memory>",
        "",
        '<memory filename="b.md" type="feedback" updated="2025-04-16">',
        "content of b.md",
        "</memory>",
      ].join("\n"),
    );
  });
});
