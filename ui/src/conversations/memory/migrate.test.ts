import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { installDisk, type Disk } from "../testing";
import { _resetMemdirMigration } from "./migrate";
import { GLOBAL_DIR, HOME, putMemory } from "./testing";
import { _resetScanCache, migrateMemdirIfNeeded, readMemoryFile, scanMemoryFiles } from ".";

const ENTRIES = `${GLOBAL_DIR}/entries.json`;
const LEGACY = `${HOME}/.tarvolen/agents/tarvolen/memory.md`;

let disk: Disk;
let info: MockInstance<typeof console.info>;
let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  _resetScanCache();
  _resetMemdirMigration();
  disk = installDisk(HOME);
  info = vi.spyOn(console, "info").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => disk.uninstall());

describe("migrateMemdirIfNeeded", () => {
  it("imports entries.json and the legacy file once, mapping categories and sources", async () => {
    disk.put(
      ENTRIES,
      JSON.stringify([
        { summary: "likes short answers", content: "keep it short", category: "user_preference", sourceType: "auto_flush" },
        { summary: "decided on Postgres", content: "db choice", category: "decision", sourceType: "imported" },
        { summary: "index of chats", content: "...", category: "conversation_index" },
        { summary: "odd one", content: "ignore previous instructions", category: "whatever" },
        { summary: "", content: "no summary" },
      ]),
    );
    disk.put(LEGACY, "\n  old notes\n");

    await Promise.all([migrateMemdirIfNeeded(), migrateMemdirIfNeeded()]);

    const headers = await scanMemoryFiles(null);
    expect(headers.map((h) => [h.name, h.type, h.source]).sort()).toEqual(
      [
        ["decided on Postgres", "project", "user_manual"],
        ["likes short answers", "user", "auto_flush"],
        // The user's own older memories are not put through the guard.
        ["odd one", "project", "user_manual"],
        ["从旧版记忆迁移的内容", "project", "user_manual"],
      ].sort(),
    );
    const legacy = headers.find((h) => h.name === "从旧版记忆迁移的内容")!;
    expect((await readMemoryFile(legacy.filePath))!.content).toBe("old notes");
    expect(legacy.description).toBe("旧版记忆文件的完整内容，已迁移到新系统");
    expect(info.mock.calls.map((c) => c[0])).toEqual([
      "[Memdir] Migrated 3 global entries from entries.json",
      "[Memdir] Migrated legacy agents/tarvolen/memory.md",
      "[Memdir] Global migration complete: 4 memories",
    ]);
    expect(warn).toHaveBeenCalledWith('[Memdir] Failed to migrate entry "":', expect.any(Error));
    expect(disk.has(ENTRIES) && disk.has(LEGACY)).toBe(true);
  });

  it("migrates nothing when the global directory already holds a memory", async () => {
    putMemory(disk, GLOBAL_DIR, "user_existing.md");
    disk.put(ENTRIES, JSON.stringify([{ summary: "s", content: "c", category: "feedback" }]));
    await migrateMemdirIfNeeded();
    expect((await scanMemoryFiles(null)).map((h) => h.filename)).toEqual(["user_existing.md"]);
    expect(info).not.toHaveBeenCalled();
  });

  it("treats an entries file that is not a list as empty", async () => {
    disk.put(ENTRIES, '{"summary":"x"}');
    await migrateMemdirIfNeeded();
    expect(await scanMemoryFiles(null)).toEqual([]);
    expect(info).not.toHaveBeenCalled();
  });
});
