import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installDisk, type Disk } from "../testing";
import { HOME } from "./testing";
import { getMemoryDir, isMemoryFileName, isMemoryFilePath, memoryFileName, projectKeyForPath } from ".";

describe("projectKeyForPath", () => {
  it.each([
    ["/Users/me/Projects/demo", "-Users-me-Projects-demo"],
    ["C:\\Users\\me\\项目", "C--Users-me---"],
    ["/a b/c.d_e", "-a-b-c-d-e"],
  ])("%s gives %s", (path, key) => {
    expect(projectKeyForPath(path)).toBe(key);
  });

  it("cuts a long path to 200 characters and adds its hash in base 36", () => {
    const path = `/Users/me/${"a".repeat(240)}`;
    expect(projectKeyForPath(path)).toBe(`-Users-me-${"a".repeat(190)}-72unkq`);
    expect(projectKeyForPath(`${path}b`)).not.toBe(projectKeyForPath(path));
  });
});

describe("memoryFileName", () => {
  it.each([
    ["feedback", "Don't use echo!", "feedback_don_t_use_echo.md"],
    ["user", "  称呼：小王 ", "user_称呼_小王.md"],
    ["project", "Q3 -- Roadmap__v2", "project_q3_roadmap_v2.md"],
    ["reference", "x".repeat(70), `reference_${"x".repeat(60)}.md`],
  ])("%s + %j gives %s", (type, name, file) => {
    expect(memoryFileName(type, name)).toBe(file);
  });

  it("gives a random slug to a name of punctuation only", () => {
    expect(memoryFileName("user", "?!…")).toMatch(/^user_[0-9a-z]{9,}\.md$/);
  });
});

describe("file names and paths from outside", () => {
  it.each([
    ["user_a.md", true],
    ["a.md", true],
    ["MEMORY.md", false],
    [".md", false],
    ["a.txt", false],
    ["../a.md", false],
    ["a/b.md", false],
    ["a\\b.md", false],
    ["a..b.md", false],
    ["a\0.md", false],
    [42, false],
  ])("%j is a memory file name: %s", (name, ok) => {
    expect(isMemoryFileName(name)).toBe(ok);
  });

  describe("with a home folder", () => {
    let disk: Disk;
    beforeEach(() => {
      disk = installDisk(HOME);
    });
    afterEach(() => disk.uninstall());

    it("places the directories under ~/.tarvolen", async () => {
      expect(await getMemoryDir(null)).toBe(`${HOME}/.tarvolen/memory`);
      expect(await getMemoryDir("/w/x")).toBe(`${HOME}/.tarvolen/projects/-w-x/memory`);
    });

    it.each([
      [`${HOME}/.tarvolen/memory/a.md`, true],
      [`${HOME}/.tarvolen/projects/-w-x/memory/a.md`, true],
      [`${HOME}/.tarvolen/memory/MEMORY.md`, false],
      [`${HOME}/.tarvolen/SOUL.md`, false],
      [`${HOME}/.tarvolen/memory/sub/a.md`, false],
      [`${HOME}/.tarvolen/projects/../memory/a.md`, false],
      [`${HOME}/.tarvolen/projects/x/skills/a.md`, false],
      [`/etc/.tarvolen/memory/a.md`, false],
    ])("%s is a memory file path: %s", async (path, ok) => {
      expect(await isMemoryFilePath(path)).toBe(ok);
    });
  });
});
