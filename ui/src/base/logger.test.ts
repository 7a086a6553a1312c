import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const APP_DATA = "/home/tester/Library/Application Support/ai.tarvolen.desktop";
const LOGS = `${APP_DATA}/logs`;

/** A folder tree in memory with the platform file system's shape. */
const disk = vi.hoisted(() => {
  const files = new Map<string, string>();
  const dirs = new Set<string>();
  const parentOf = (p: string) => p.slice(0, p.lastIndexOf("/"));
  return {
    files,
    dirs,
    appDataDir: vi.fn(async () => "/home/tester/Library/Application Support/ai.tarvolen.desktop"),
    fs: {
      exists: vi.fn(async (p: string) => dirs.has(p) || files.has(p)),
      mkdir: vi.fn(async (p: string, _options?: { recursive?: boolean }) => void dirs.add(p)),
      writeTextFile: vi.fn(async (p: string, data: string, options?: { append?: boolean }) => {
        files.set(p, (options?.append ? (files.get(p) ?? "") : "") + data);
      }),
      readDir: vi.fn(async (dir: string) =>
        [...files.keys()]
          .filter((p) => parentOf(p) === dir)
          .map((p) => ({ name: p.slice(dir.length + 1), isDirectory: false, isFile: true })),
      ),
      remove: vi.fn(async (p: string) => void files.delete(p)),
    },
  };
});

vi.mock("../platform", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  fs: disk.fs,
  path: { appDataDir: disk.appDataDir },
}));

type LoggerModule = typeof import("./logger");

/** A fresh logger module (its ring, pending lines and folder are module state), after its start-up clean-up. */
async function freshLogger(): Promise<LoggerModule> {
  vi.resetModules();
  const module = await import("./logger");
  await vi.advanceTimersByTimeAsync(0);
  return module;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 14, 10, 0, 0));
  disk.files.clear();
  disk.dirs.clear();
  for (const f of [...Object.values(disk.fs), disk.appDataDir]) f.mockClear();
  for (const level of ["debug", "info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the ring", () => {
  it("keeps the last 500 entries, oldest first", async () => {
    const { createLogger, getRecentLogs } = await freshLogger();
    const log = createLogger("agentLoop");
    for (let i = 0; i <= 500; i++) log.debug(`m${i}`);
    const kept = getRecentLogs();
    expect(kept).toHaveLength(500);
    expect(kept[0].message).toBe("m1");
    expect(kept[499].message).toBe("m500");
  });

  it("filters by module, level and time", async () => {
    const { createLogger, getRecentLogs } = await freshLogger();
    createLogger("a").info("early");
    vi.setSystemTime(new Date(2025, 2, 14, 10, 0, 5));
    const since = Date.now();
    createLogger("a").warn("late a");
    createLogger("b").warn("late b");
    createLogger("a").info("late info");
    expect(getRecentLogs({ module: "a", level: "warn", since }).map((e) => e.message)).toEqual(["late a"]);
    expect(getRecentLogs({ since }).map((e) => e.message)).toEqual(["late a", "late b", "late info"]);
  });

  it("keeps data only when the caller gave some, as a JSON-safe copy", async () => {
    const { createLogger, getRecentLogs } = await freshLogger();
    const log = createLogger("m");
    const data = { n: 1 };
    log.info("without");
    log.info("with", data);
    data.n = 2;
    const [without, withData] = getRecentLogs();
    expect(without).not.toHaveProperty("data");
    expect(withData.data).toEqual({ n: 1 });
  });
});

describe("the log files", () => {
  it("appends ten warnings logged within 500 ms as one write of ten lines", async () => {
    const { createLogger } = await freshLogger();
    const log = createLogger("toolExecutor");
    for (let i = 0; i < 10; i++) {
      log.warn(`w${i}`);
      await vi.advanceTimersByTimeAsync(40);
    }
    log.info("info is not written");
    log.debug("nor debug");
    await vi.advanceTimersByTimeAsync(500);

    expect(disk.fs.writeTextFile).toHaveBeenCalledTimes(1);
    const [file, text, options] = disk.fs.writeTextFile.mock.calls[0];
    expect(file).toBe(`${LOGS}/2025-03-14.log`);
    expect(options).toEqual({ append: true });
    expect(text.split("\n")).toHaveLength(11);
    expect(text.endsWith("w9\n")).toBe(true);
    expect(disk.dirs.has(LOGS)).toBe(true);
  });

  it("writes the time, level, module, message and data of each line", async () => {
    const { createLogger } = await freshLogger();
    createLogger("mcp").error("connect failed", { server: "fs", code: 2 });
    createLogger("mcp").warn("no data");
    await vi.advanceTimersByTimeAsync(500);
    const iso = new Date(2025, 2, 14, 10, 0, 0).toISOString();
    expect(disk.files.get(`${LOGS}/2025-03-14.log`)).toBe(
      `${iso} [ERROR] [mcp] connect failed {"server":"fs","code":2}\n${iso} [WARN] [mcp] no data\n`,
    );
  });

  it("writes circular data and errors safely, keeping an error's message and stack", async () => {
    const { createLogger, getRecentLogs } = await freshLogger();
    const loop: Record<string, unknown> = { name: "loop" };
    loop.self = loop;
    const shared = { x: 1 };
    const failure = new Error("boom", { cause: new Error("root cause") });

    expect(() => createLogger("m").error("bad things", { loop, pair: [shared, shared], failure, big: 10n })).not.toThrow();
    await vi.advanceTimersByTimeAsync(500);

    const line = disk.files.get(`${LOGS}/2025-03-14.log`) ?? "";
    const data = JSON.parse(line.slice(line.indexOf("{")));
    expect(data.loop).toEqual({ name: "loop", self: "[Circular]" });
    expect(data.pair).toEqual([{ x: 1 }, { x: 1 }]);
    expect(data.failure).toMatchObject({ name: "Error", message: "boom", cause: { message: "root cause" } });
    expect(data.failure.stack).toContain("boom");
    expect(data.big).toBe("10");
    expect(getRecentLogs()[0].data).toEqual(data);
    expect(console.error).toHaveBeenCalledWith("[m]", "bad things", expect.objectContaining({ failure }));
  });

  it("puts entries from both sides of local midnight in two files", async () => {
    vi.setSystemTime(new Date(2025, 2, 14, 23, 59, 59, 900));
    const { createLogger } = await freshLogger();
    const log = createLogger("m");
    log.warn("before");
    await vi.advanceTimersByTimeAsync(200);
    log.warn("after");
    await vi.advanceTimersByTimeAsync(500);
    expect(disk.files.get(`${LOGS}/2025-03-14.log`)).toMatch(/ before\n$/);
    expect(disk.files.get(`${LOGS}/2025-03-15.log`)).toMatch(/ after\n$/);
  });

  it("never throws when the folder or the file cannot be had, and tries the folder again later", async () => {
    disk.appDataDir.mockRejectedValue("the page API (__TARVOLEN__) is not available in this page");
    const { createLogger, getLogDir } = await freshLogger();
    const log = createLogger("m");
    expect(() => log.error("lost")).not.toThrow();
    await vi.advanceTimersByTimeAsync(500);
    expect(disk.fs.writeTextFile).not.toHaveBeenCalled();
    expect(await getLogDir()).toBe("");
    expect(console.error).toHaveBeenCalledWith("[m]", "lost");

    disk.appDataDir.mockResolvedValue(APP_DATA);
    disk.fs.writeTextFile.mockRejectedValueOnce("disk full");
    log.error("also lost");
    await vi.advanceTimersByTimeAsync(500);
    log.error("kept");
    await vi.advanceTimersByTimeAsync(500);
    expect(await getLogDir()).toBe(LOGS);
    expect(disk.files.get(`${LOGS}/2025-03-14.log`)).toMatch(/\[m\] kept\n$/);
  });
});

describe("console output", () => {
  it.each([
    [undefined, ["[m]", "msg"]],
    [null, ["[m]", "msg"]],
    [{}, ["[m]", "msg"]],
    [[], ["[m]", "msg"]],
    ["", ["[m]", "msg"]],
    [{ a: 1 }, ["[m]", "msg", { a: 1 }]],
    [0, ["[m]", "msg", 0]],
  ])("with data %j prints %j at the entry's level", async (data, printed) => {
    const { createLogger } = await freshLogger();
    createLogger("m").info("msg", data);
    expect(console.info).toHaveBeenCalledWith(...printed);
  });
});

describe("clean-up at start", () => {
  it("deletes dated files older than 7 days and nothing else", async () => {
    vi.setSystemTime(new Date(2025, 2, 14, 10, 0, 0));
    disk.dirs.add(LOGS);
    for (const name of ["2025-03-06.log", "2025-03-07.log", "2025-03-08.log", "2025-03-14.log", "2020-01-01.txt", "notes.log", "2025-3-1.log"]) {
      disk.files.set(`${LOGS}/${name}`, "x\n");
    }
    await freshLogger();
    expect([...disk.files.keys()].map((p) => p.slice(LOGS.length + 1)).sort()).toEqual([
      "2020-01-01.txt",
      "2025-03-08.log",
      "2025-03-14.log",
      "2025-3-1.log",
      "notes.log",
    ]);
  });

  it("goes on past a file it cannot delete", async () => {
    disk.dirs.add(LOGS);
    disk.files.set(`${LOGS}/2024-01-01.log`, "");
    disk.files.set(`${LOGS}/2024-01-02.log`, "");
    disk.fs.remove.mockRejectedValueOnce("permission denied");
    await freshLogger();
    expect(disk.fs.remove).toHaveBeenCalledTimes(2);
    expect(disk.files.has(`${LOGS}/2024-01-02.log`)).toBe(false);
  });
});
