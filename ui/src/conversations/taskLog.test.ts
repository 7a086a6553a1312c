import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TaskLogEntry } from "./taskLog";
import { READ, installDisk, type Disk } from "./testing";

const FILE = "/home/tester/.tarvolen/task-log.json";

let taskLog: typeof import("./taskLog");
let disk: Disk;

const entry = (n: number): TaskLogEntry => ({
  id: `id${n}`,
  summary: `task ${n}`,
  category: "coding",
  toolsUsed: [],
  skillUsed: null,
  agentUsed: null,
  success: true,
  timestamp: n,
});

beforeEach(async () => {
  vi.resetModules();
  disk = installDisk();
  taskLog = await import("./taskLog");
});

afterEach(() => disk.uninstall());

describe("task log", () => {
  it("reads a missing file as empty; the first append creates the folder and the file", async () => {
    expect(await taskLog.readTaskLog()).toEqual([]);
    await taskLog.appendTaskLog(entry(1));
    expect(disk.has("/home/tester/.tarvolen")).toBe(true);
    expect(disk.read(FILE)).toBe(JSON.stringify([entry(1)], null, 2));
    expect(await taskLog.readTaskLog()).toEqual([entry(1)]);
  });

  it("keeps the last 500 entries", async () => {
    disk.put(FILE, JSON.stringify(Array.from({ length: 500 }, (_, i) => entry(i + 1))));
    await taskLog.appendTaskLog(entry(501));
    const stored = await taskLog.readTaskLog();
    expect(stored).toHaveLength(500);
    expect([stored[0].id, stored[499].id]).toEqual(["id2", "id501"]);
  });

  it.each([
    ["JSON other than a list", '{"a":1}', { a: 1 }, "rejects"],
    ["text that is not JSON", "garbage", [], "replaces"],
  ])("with %s, reads as it is and the append %s", async (_name, content, read, outcome) => {
    disk.put(FILE, content);
    expect(await taskLog.readTaskLog()).toEqual(read);
    const append = taskLog.appendTaskLog(entry(1));
    if (outcome === "rejects") {
      await expect(append).rejects.toThrow();
      expect(disk.read(FILE)).toBe(content);
    } else {
      await append;
      expect(await taskLog.readTaskLog()).toEqual([entry(1)]);
    }
  });

  it("fails an append when the existing file cannot be read, leaving it as it was", async () => {
    const content = JSON.stringify([entry(1), entry(2)]);
    disk.put(FILE, content);
    disk.fail(READ, "task-log.json", 1, "permission denied");
    await expect(taskLog.appendTaskLog(entry(3))).rejects.toBe("permission denied");
    expect(disk.read(FILE)).toBe(content);
  });
});
