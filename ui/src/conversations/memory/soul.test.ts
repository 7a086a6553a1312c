import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WRITE, installDisk, type Disk } from "../testing";
import { HOME } from "./testing";
import { getDefaultSoulTemplate, loadSoul, projectInstructionsPath, saveSoul } from ".";

const SOUL = `${HOME}/.tarvolen/SOUL.md`;
const NOTE = "...(性格设定已截断，请精简内容)";

let disk: Disk;
beforeEach(() => {
  disk = installDisk(HOME);
});
afterEach(() => disk.uninstall());

/** A text of `length` characters with one blank line starting at `blankAt`. */
const withBlankAt = (length: number, blankAt: number) => `${"a".repeat(blankAt)}\n\n${"b".repeat(length - blankAt - 2)}`;

describe("loadSoul", () => {
  it.each([
    ["2,000 characters stay whole", "x".repeat(2000), "x".repeat(2000)],
    ["a blank line at 1,500 is where 2,500 characters are cut", withBlankAt(2500, 1500), `${"a".repeat(1500)}\n${NOTE}`],
    ["a blank line at 800 is too early: cut at 2,000", withBlankAt(2500, 800), `${withBlankAt(2500, 800).slice(0, 2000)}\n${NOTE}`],
    ["a blank line after 2,000 does not count", withBlankAt(2500, 2100), `${"a".repeat(2000)}\n${NOTE}`],
    ["white space around the text is dropped first", `\n\n  ${"x".repeat(2000)}  \n`, "x".repeat(2000)],
  ])("%s", async (_name, stored, loaded) => {
    disk.put(SOUL, stored);
    expect(await loadSoul()).toBe(loaded);
  });

  it.each([
    ["missing", undefined],
    ["blank", "  \n "],
  ])("gives the empty text when the file is %s", async (_name, stored) => {
    if (stored !== undefined) disk.put(SOUL, stored);
    expect(await loadSoul()).toBe("");
  });

  it("gives the empty text when the file cannot be read", async () => {
    disk.put(SOUL, "x");
    disk.fail("plugin:fs|read_text_file", "SOUL.md");
    expect(await loadSoul()).toBe("");
  });
});

describe("saveSoul", () => {
  it("writes the trimmed text with a line break, creating the folder", async () => {
    await saveSoul("  # 语气\n简洁  \n\n");
    expect(disk.read(SOUL)).toBe("# 语气\n简洁\n");
  });

  it("leaves an empty file for white space only", async () => {
    disk.put(SOUL, "old");
    await saveSoul(" \n\t ");
    expect(disk.read(SOUL)).toBe("");
    expect(await loadSoul()).toBe("");
  });

  it("passes a failed write on", async () => {
    disk.fail(WRITE, "SOUL.md", 1, "disk full");
    await expect(saveSoul("x")).rejects.toBe("disk full");
  });
});

describe("personality template and project instructions", () => {
  it("has the four sections of the default personality", () => {
    const lines = getDefaultSoulTemplate().split("\n");
    expect(lines).toHaveLength(13);
    expect(lines.filter((l) => l.startsWith("# "))).toEqual(["# 语气", "# 称呼", "# 回复风格", "# 边界"]);
    expect(lines[1]).toBe('你说话简洁直接，像一个靠谱的朋友在帮忙。不用敬语，不用"您"。');
    expect(lines[12]).toBe("（在这里写不希望塔沃AI做的事）");
  });

  it("keeps project instructions in the workspace's .tarvolen folder", () => {
    expect(projectInstructionsPath("/Users/me/shop/")).toBe("/Users/me/shop/.tarvolen/TARVOLEN.md");
  });
});
