import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ConversationIndexEntry } from "./records";
import { APPEND, ATOMIC, READ, READ_MESSAGES, appDataFor, installDisk, type Disk } from "./testing";

const DATA = appDataFor();
const CONVERSATIONS = `${DATA}/conversations`;
const INDEX = `${CONVERSATIONS}/index.json`;
const fileOf = (id: string) => `${CONVERSATIONS}/${id}/messages.jsonl`;
const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);

let storage: typeof import("./conversationStorage");
let disk: Disk;

const message = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: "user",
  content: `text of ${id}`,
  timestamp: 1,
  ...extra,
});
const line = (m: ChatMessage) => JSON.stringify(m);
const fileLines = (id: string) => (disk.read(fileOf(id)) ?? "").split("\n").filter(Boolean);
const idsInFile = (id: string) => fileLines(id).map((l) => JSON.parse(l).id);
const messageWrites = (id: string) => disk.atomicWrites.filter((w) => w.path === fileOf(id));
const messageAppends = (id: string) => disk.appends.filter((w) => w.path === fileOf(id));
const entry = (id: string, extra: Partial<ConversationIndexEntry> = {}): ConversationIndexEntry => ({
  id,
  title: `title ${id}`,
  createdAt: 1,
  updatedAt: 2,
  messageCount: 0,
  workspacePath: null,
  ...extra,
});

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW });
  vi.resetModules();
  disk = installDisk();
  storage = await import("./conversationStorage");
});

afterEach(() => {
  disk.uninstall();
  vi.useRealTimers();
});

describe("appending messages", () => {
  it("gathers appends for 100 ms into one append, once per message id, never rewriting the file", async () => {
    const [a, b, c] = [message("a"), message("b", { role: "assistant" }), message("c")];
    const done = [storage.appendMessage("c1", a), storage.appendMessage("c1", b), storage.appendMessage("c1", c)];
    done.push(storage.appendMessage("c1", a));
    await vi.advanceTimersByTimeAsync(99);
    expect(messageAppends("c1")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await Promise.all(done);
    expect(messageAppends("c1")).toEqual([{ path: fileOf("c1"), content: `${line(a)}\n${line(b)}\n${line(c)}\n` }]);

    const d = message("d");
    const appended = storage.appendMessage("c1", d);
    await vi.advanceTimersByTimeAsync(100);
    await appended;
    expect(messageAppends("c1")[1].content).toBe(`${line(d)}\n`);
    expect(idsInFile("c1")).toEqual(["a", "b", "c", "d"]);
    expect(messageWrites("c1")).toHaveLength(0);
  });

  it("stores image blocks without data and never as streaming, leaving the message itself alone", async () => {
    const image = { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "AAAA" }, filePath: "/tmp/cat.png" };
    const shot = { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "BBBB" } };
    const m = message("m", {
      content: [{ type: "text", text: "look" }, image],
      isStreaming: true,
      toolCalls: [{ id: "t1", name: "computer", input: {}, isExecuting: false, result: "ok", resultContent: [shot] }],
    });
    const done = storage.appendMessage("c1", m);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    const stored = JSON.parse(fileLines("c1")[0]);
    expect(stored.content[1]).toEqual({ ...image, source: { ...image.source, data: "" } });
    expect(stored.isStreaming).toBe(false);
    expect(stored.toolCalls[0].resultContent[0].source.data).toBe("BBBB");
    expect(m.isStreaming).toBe(true);
    expect(image.source.data).toBe("AAAA");
  });

  it("writes the whole file when the append is refused, keeping a line a crash cut short on its own", async () => {
    const torn = '{"id":"old2","role":"user","cont';
    disk.put(fileOf("c1"), `${line(message("old1"))}\n${torn}`);
    disk.fail(APPEND, "messages.jsonl", 1, "append open failed: Too many levels of symbolic links");
    const done = storage.appendMessage("c1", message("new"));
    await vi.advanceTimersByTimeAsync(100);
    await expect(done).resolves.toBeUndefined();
    expect(disk.read(fileOf("c1"))).toBe(`${line(message("old1"))}\n${torn}\n${line(message("new"))}\n`);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.resetModules();
    const restarted: typeof import("./conversationStorage") = await import("./conversationStorage");
    expect((await restarted.loadMessages("c1")).map((m) => m.id)).toEqual(["old1", "new"]);
  });

  it("keeps a batch that failed both ways queued for the next flush and for shutdown", async () => {
    disk.fail(APPEND, "messages.jsonl", 1, "append write failed: No space left on device");
    disk.fail(ATOMIC, "messages.jsonl", 1, "tempfile write failed: disk full");
    const first = storage.appendMessage("c1", message("a"));
    const rejected = expect(first).rejects.toBe("tempfile write failed: disk full");
    await vi.advanceTimersByTimeAsync(100);
    await rejected;
    expect(disk.has(fileOf("c1"))).toBe(false);

    // A repeat of the id is not queued twice; a new message follows the old ones.
    void storage.appendMessage("c1", message("a"));
    const later = storage.appendMessage("c1", message("b"));
    await vi.advanceTimersByTimeAsync(100);
    await later;
    expect(idsInFile("c1")).toEqual(["a", "b"]);
  });

  it("writes failed lines at shutdown when nothing else comes", async () => {
    disk.fail(APPEND, "messages.jsonl", 1);
    disk.fail(ATOMIC, "messages.jsonl", 1);
    const first = storage.appendMessage("c1", message("a")).catch(() => "failed");
    await vi.advanceTimersByTimeAsync(100);
    expect(await first).toBe("failed");
    await storage.loadIndex();
    await storage.shutdownConversationStorage();
    expect(idsInFile("c1")).toEqual(["a"]);
  });

  it("never replaces a file it cannot read with the new lines alone", async () => {
    disk.put(fileOf("c1"), `${line(message("old1"))}\n${line(message("old2"))}\n`);
    disk.fail(APPEND, "messages.jsonl", 1);
    disk.fail(READ, "messages.jsonl", 1);
    const done = storage.appendMessage("c1", message("new")).catch(() => "failed");
    await vi.advanceTimersByTimeAsync(100);
    expect(await done).toBe("failed");
    expect(idsInFile("c1")).toEqual(["old1", "old2"]);
    await storage.flushPendingMessages();
    expect(idsInFile("c1")).toEqual(["old1", "old2", "new"]);
  });
});

describe("changing and removing messages", () => {
  const seed = async (...ids: string[]) => {
    disk.put(fileOf("c1"), ids.map((id) => `${line(message(id))}\n`).join(""));
    await storage.loadMessages("c1");
    disk.atomicWrites.length = 0;
    disk.appends.length = 0;
  };
  const reloaded = async () => {
    vi.resetModules();
    const restarted: typeof import("./conversationStorage") = await import("./conversationStorage");
    return restarted.loadMessages("c1");
  };

  it.each([
    ["a changed message", "replaceMessageById", ["a", "b", "c"], "b", ["a", "b", "c"], 1],
    ["an id the file does not hold", "replaceMessageById", ["a", "b"], "x", ["a", "b"], 0],
    ["the last message", "updateLastMessage", ["a", "b"], "b", ["a", "b"], 1],
    ["a message the file does not hold yet", "updateLastMessage", ["a", "b"], "x", ["a", "b", "x"], 1],
    ["an earlier message", "updateLastMessage", ["a", "b"], "a", ["a", "b"], 1],
  ] as const)("%s (%s) is appended as its newer version, which loads in its place", async (_name, operation, ids, target, expected, appends) => {
    await seed(...ids);
    const changed = message(target, { content: "changed" });
    const done = storage[operation]("c1", changed);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(messageAppends("c1")).toHaveLength(appends);
    expect(messageWrites("c1")).toHaveLength(0);
    const loaded = await reloaded();
    expect(loaded.map((m) => m.id)).toEqual(expected);
    if (appends > 0) expect(loaded.find((m) => m.id === target)?.content).toBe("changed");
  });

  it("rewrites a message the run has not seen only when the file holds it", async () => {
    disk.put(fileOf("c1"), `${line(message("a"))}\n${line(message("b"))}\n`);
    await storage.replaceMessageById("c1", message("zz", { content: "changed" }));
    expect(messageWrites("c1")).toHaveLength(0);
    await storage.replaceMessageById("c1", message("a", { content: "changed" }));
    expect(disk.read(fileOf("c1"))).toBe(`${line(message("a", { content: "changed" }))}\n${line(message("b"))}\n`);
  });

  it("updates a line still waiting in the queue instead of writing it stale", async () => {
    void storage.appendMessage("c1", message("a", { content: "streaming…" }));
    await storage.replaceMessageById("c1", message("a", { content: "final" }));
    await storage.updateLastMessage("c1", message("a", { content: "really final" }));
    await vi.advanceTimersByTimeAsync(100);
    await storage.flushPendingMessages();
    expect(messageAppends("c1")).toHaveLength(1);
    expect(fileLines("c1")).toEqual([line(message("a", { content: "really final" }))]);
  });

  it("writes the file again with one line per message once replaced versions outweigh the rest", async () => {
    const big = (id: string, version: number) => message(id, { role: "assistant", content: `${version}:${"x".repeat(100_000)}` });
    await seed("q");
    for (const id of ["a", "b"]) void storage.appendMessage("c1", big(id, 0));
    await vi.advanceTimersByTimeAsync(100);
    // Each round replaces 200,000 characters; after the second the file holds 400,000 replaced ones.
    for (let version = 1; version <= 2; version++) {
      for (const id of ["a", "b"]) void storage.replaceMessageById("c1", big(id, version));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(messageWrites("c1")).toHaveLength(1);
    expect(fileLines("c1").map((l) => JSON.parse(l).content.slice(0, 2))).toEqual(["te", "2:", "2:"]);
    // Counting starts again from the rewritten file.
    void storage.replaceMessageById("c1", big("a", 3));
    await vi.advanceTimersByTimeAsync(100);
    expect(messageWrites("c1")).toHaveLength(1);
    expect((await reloaded()).map((m) => (m.content as string).slice(0, 2))).toEqual(["te", "3:", "2:"]);
  });

  it("removes deleted messages, their older versions and queued lines, and keeps lines that do not parse", async () => {
    disk.put(fileOf("c1"), `${line(message("a"))}\n${line(message("b"))}\nnot json\n${line(message("c"))}\n${line(message("b", { content: "v2" }))}\n`);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await storage.loadMessages("c1");
    void storage.appendMessage("c1", message("d"));
    await storage.removeMessagesById("c1", ["b", "d"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(fileLines("c1")).toEqual([line(message("a")), "not json", line(message("c"))]);
    expect((await reloaded()).map((m) => m.id)).toEqual(["a", "c"]);
  });

  it("deletes the conversation's folders after a write on its way, and drops its queued lines", async () => {
    await seed("a");
    disk.put(`${CONVERSATIONS}/c1/checkpoint.json`, "{}");
    disk.put(`${DATA}/sessions/c1/state`, "x");
    const release = disk.hold(APPEND, "/c1/");
    void storage.appendMessage("c1", message("b")).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(100);
    void storage.appendMessage("c1", message("c"));
    const deleted = storage.deleteConversationFiles("c1");
    await vi.advanceTimersByTimeAsync(10);
    release();
    await deleted;
    await vi.advanceTimersByTimeAsync(100);
    expect(disk.list().filter((p) => p.includes("/c1"))).toEqual([]);
  });
});

describe("loading messages", () => {
  it("skips corrupt lines with a warning and counts the loaded ids as written", async () => {
    const good = Array.from({ length: 9 }, (_, i) => line(message(`m${i}`)));
    disk.put(fileOf("c1"), [...good.slice(0, 4), '{"id":"m-broken","role":', ...good.slice(4)].join("\n") + "\n\n");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const loaded = await storage.loadMessages("c1");
    expect(loaded.map((m) => m.id)).toEqual(Array.from({ length: 9 }, (_, i) => `m${i}`));
    expect(warn).toHaveBeenCalledWith(
      "[conversationStorage] loadMessages(c1): skipped 1/10 corrupt line(s). The affected messages are lost, but 9 intact message(s) recovered.",
    );
    await storage.appendMessage("c1", loaded[0]);
    await vi.advanceTimersByTimeAsync(100);
    expect(messageAppends("c1")).toHaveLength(0);
  });

  it("reads a large file in pieces of whole lines: newer versions, wide characters and a torn last line come out as from one read", async () => {
    const wide = "长".repeat(700); // 2,100 bytes in UTF-8, so pieces end amid wide text
    const lines = Array.from({ length: 3000 }, (_, i) => line(message(`m${i}`, { content: `${wide} ${i}` })));
    disk.put(fileOf("c1"), `${[...lines, line(message("m5", { content: "changed" }))].join("\n")}\n{"id":"torn","ro`);
    const pieces = vi.spyOn(disk.fake.api.core, "invokeBulk");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const loaded = await storage.loadMessages("c1");
    expect(pieces.mock.calls.filter(([cmd]) => cmd === READ_MESSAGES).length).toBeGreaterThan(1);
    expect(loaded.map((m) => m.id)).toEqual(Array.from({ length: 3000 }, (_, i) => `m${i}`));
    expect(loaded[5].content).toBe("changed");
    expect(loaded.every((m, i) => i === 5 || m.content === `${wide} ${i}`)).toBe(true);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("skipped 1/3002 corrupt line(s)"));
  });

  it("gives an empty list for a missing file and for one that cannot be read", async () => {
    expect(await storage.loadMessages("none")).toEqual([]);
    disk.put(fileOf("c1"), `${line(message("a"))}\n`);
    disk.fail(READ_MESSAGES, "messages.jsonl", 1, "permission denied");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await storage.loadMessages("c1")).toEqual([]);
    expect(error).toHaveBeenCalledWith("[conversationStorage] loadMessages(c1) read failed:", "permission denied");
  });
});

describe("index", () => {
  it("saves 2,000 ms after the first change as two-space JSON without a trailing newline", async () => {
    await storage.updateIndexEntry(entry("a"));
    await vi.advanceTimersByTimeAsync(1500);
    await storage.updateIndexEntry(entry("b", { projectId: "p1" }));
    await storage.removeIndexEntry("a");
    await vi.advanceTimersByTimeAsync(499);
    expect(disk.has(INDEX)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.read(INDEX)).toBe(JSON.stringify({ version: 1, entries: { b: entry("b", { projectId: "p1" }) } }, null, 2));
    expect(disk.atomicWrites.filter((w) => w.path === INDEX)).toHaveLength(1);
  });

  it("loads a missing index as empty", async () => {
    expect(await storage.loadIndex()).toEqual({ version: 1, entries: {} });
  });

  it("keeps a corrupt index aside and loads the newest daily copy that parses", async () => {
    disk.put(INDEX, '{"version":1,"entries":{"a":');
    disk.put(`${DATA}/backups/index.2025-06-14.json`, "not json");
    disk.put(`${DATA}/backups/index.2025-06-13.json`, JSON.stringify({ version: 1, entries: { a: entry("a") } }));
    disk.put(`${DATA}/backups/index.2025-06-12.json`, JSON.stringify({ version: 1, entries: {} }));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);

    await storage.initConversationStorage();
    expect((await storage.loadIndex()).entries).toEqual({ a: entry("a") });
    expect(disk.read(`${INDEX}.corrupt-${NOW}`)).toBe('{"version":1,"entries":{"a":');

    await storage.updateIndexEntry(entry("b"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(Object.keys(JSON.parse(disk.read(INDEX)!).entries)).toEqual(["a", "b"]);
    // The copy of the day was not made from the corrupt file.
    expect(disk.has(`${DATA}/backups/index.2025-06-15.json`)).toBe(false);
  });

  it("leaves an index it could not read in place and reads it on the next call", async () => {
    const saved = JSON.stringify({ version: 1, entries: { a: entry("a") } });
    disk.put(INDEX, saved);
    disk.fail(READ, "index.json", 1, "call refused: not an application page");
    await expect(storage.loadIndex()).rejects.toBe("call refused: not an application page");
    expect(disk.list().filter((p) => p.includes(".corrupt-"))).toEqual([]);
    expect(disk.read(INDEX)).toBe(saved);
    expect((await storage.loadIndex()).entries).toEqual({ a: entry("a") });
  });

  it("writes a whole conversation and saves the index at once", async () => {
    const messages = [message("a"), message("b", { role: "assistant" })];
    const done = storage.migrateConversation({
      id: "c9",
      title: "imported",
      createdAt: 5,
      updatedAt: 6,
      workspacePath: "/w",
      importedFrom: { schemaVersion: 1, importedAt: 7 },
      messages,
      status: "idle",
    });
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(idsInFile("c9")).toEqual(["a", "b"]);
    expect(JSON.parse(disk.read(INDEX)!).entries.c9).toEqual(
      entry("c9", { title: "imported", createdAt: 5, updatedAt: 6, workspacePath: "/w", messageCount: 2, importedFrom: { schemaVersion: 1, importedAt: 7 } }),
    );
  });
});

describe("daily index copy", () => {
  const BACKUPS = `${DATA}/backups`;

  it("copies the index once per UTC day", async () => {
    disk.put(INDEX, '{"version":1,"entries":{}}');
    await storage.backupIndexDaily(NOW);
    disk.put(INDEX, '{"version":1,"entries":{"changed":{}}}');
    await storage.backupIndexDaily(NOW + 3_600_000);
    expect(disk.read(`${BACKUPS}/index.2025-06-15.json`)).toBe('{"version":1,"entries":{}}');
    expect(disk.atomicWrites.filter((w) => w.path.startsWith(BACKUPS))).toHaveLength(1);
  });

  it.each([
    ["index.2025-06-08.json", true], // 7.5 days before now
    ["index.2025-06-09.json", false],
    ["index.2025-05-01.json", true],
    ["index.2025-05-01.json.bak", true],
    ["index.notadate.json", false],
    ["other.2025-05-01.json", false],
  ])("on a later day prunes %s: %s", async (name, pruned) => {
    disk.put(INDEX, "{}");
    disk.put(`${BACKUPS}/${name}`, "{}");
    await storage.backupIndexDaily(NOW);
    expect(disk.has(`${BACKUPS}/${name}`)).toBe(!pruned);
  });
});
