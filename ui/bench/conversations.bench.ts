// Conversation storage on a long conversation: 10,000 messages, about 20 MB
// on disk. Files are real (a temporary home); the atomic write is done here
// the way the native command does it (temporary file, flush, rename).
//
//   npx vitest bench --run bench/conversations.bench.ts

import { afterAll, beforeAll, bench, describe, vi } from "vitest";

const disk = await vi.hoisted(async () => {
  const fsp = await import("node:fs/promises");
  const { mkdtempSync } = await import("node:fs");
  const os = await import("node:os");
  const home = mkdtempSync(`${os.tmpdir()}/tarvolen-bench-`);
  const fs = {
    exists: (path: string) => fsp.access(path).then(() => true, () => false),
    mkdir: async (path: string, options?: { recursive?: boolean }) => {
      await fsp.mkdir(path, { recursive: options?.recursive ?? false });
    },
    readTextFile: (path: string) => fsp.readFile(path, "utf8"),
    writeTextFile: (path: string, data: string, options?: { append?: boolean }) =>
      options?.append ? fsp.appendFile(path, data) : fsp.writeFile(path, data),
    readDir: async (path: string) =>
      (await fsp.readdir(path, { withFileTypes: true })).map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: e.isFile() })),
    remove: (path: string, options?: { recursive?: boolean }) => fsp.rm(path, { recursive: options?.recursive ?? false }),
    rename: (from: string, to: string) => fsp.rename(from, to),
    copyFile: (from: string, to: string) => fsp.copyFile(from, to),
  };
  async function atomicWrite(path: string, content: string): Promise<void> {
    const dir = path.slice(0, path.lastIndexOf("/"));
    await fsp.mkdir(dir, { recursive: true });
    const temp = `${dir}/.tmp${Math.random().toString(36).slice(2, 8)}`;
    const handle = await fsp.open(temp, "wx", 0o600);
    try {
      await handle.writeFile(content);
      await handle.sync();
    } finally {
      await handle.close();
    }
    await fsp.rename(temp, path);
  }
  return { home, fs, atomicWrite, cleanup: () => fsp.rm(home, { recursive: true, force: true }) };
});

vi.mock("../src/platform", async (original) => ({ ...(await original<object>()), fs: disk.fs }));

const { createFakePlatform } = await import("../src/platform/fake");
createFakePlatform({ dirs: { home: disk.home } })
  .handle("atomic_write_text", async ({ path, content }) => {
    await disk.atomicWrite(String(path), String(content));
    return null;
  })
  .install();

const { appDataFor } = await import("../src/conversations/testing");
const storage = await import("../src/conversations/conversationStorage");
const { useChatStore, chatStoreReady } = await import("../src/conversations/chatStore");
type ChatMessage = import("../src/conversations/records").ChatMessage;

const ID = "benchconversation";
const COUNT = 10_000;
const FILE = `${appDataFor(disk.home)}/conversations/${ID}/messages.jsonl`;
const filler = (n: number, seed: number) => `${"第" + seed + "段 The quick brown fox jumps over the lazy dog. ".repeat(Math.ceil(n / 52))}`.slice(0, n);

function makeMessage(i: number): ChatMessage {
  if (i % 2 === 0) return { id: `m${i}`, role: "user", content: filler(300, i), timestamp: i, loopId: `L${i >> 1}` };
  return {
    id: `m${i}`,
    role: "assistant",
    content: filler(1300, i),
    timestamp: i,
    loopId: `L${i >> 1}`,
    thinking: filler(300, i),
    thinkingDuration: 2,
    usage: { inputTokens: 1200, outputTokens: 300 },
    toolCalls: [
      { id: `toolu_${i}`, name: "read_file", input: { path: `/work/src/file${i}.ts` }, isExecuting: false, result: filler(1800, i) },
    ],
  };
}

let lines: string[] = [];
let appended = 0;

beforeAll(async () => {
  const messages = Array.from({ length: COUNT }, (_, i) => makeMessage(i));
  lines = messages.map((m) => JSON.stringify(m));
  await disk.atomicWrite(FILE, lines.join("\n") + "\n");
  await storage.updateIndexEntry({ id: ID, title: "bench", createdAt: 1, updatedAt: 1, messageCount: COUNT, workspacePath: null });
  await storage.shutdownConversationStorage();
  await chatStoreReady;
  // Loaded once so the store knows the conversation; each round unloads it first.
  useChatStore.setState((state) => {
    state.conversationIndex[ID] = { id: ID, title: "bench", createdAt: 1, updatedAt: 1, messageCount: COUNT, workspacePath: null };
  });
  const size = (Buffer.byteLength(lines.join("\n")) / 1e6).toFixed(1);
  console.log(`conversation of ${COUNT} messages, ${size} MB on disk`);
});

afterAll(() => disk.cleanup());

describe(`loading ${COUNT.toLocaleString("en")} messages (~20 MB)`, () => {
  bench(
    "from disk into the chat store",
    async () => {
      useChatStore.setState((state) => {
        delete state.conversations[ID];
      });
      await useChatStore.getState().loadConversation(ID);
    },
    { iterations: 10, time: 0 },
  );

  bench(
    "from disk through loadMessages alone (no store)",
    async () => {
      await storage.loadMessages(ID);
    },
    { iterations: 10, time: 0 },
  );

  bench(
    "reading the file alone",
    async () => {
      await disk.fs.readTextFile(FILE);
    },
    { iterations: 10, time: 0 },
  );

  bench("JSON.parse of the same lines alone", () => {
    for (const line of lines) JSON.parse(line);
  }, { iterations: 10, time: 0 });
});

describe("appending one message to that conversation", () => {
  bench(
    "one batch: read, rewrite and rename the whole file",
    async () => {
      const done = storage.appendMessage(ID, { id: `new${appended++}`, role: "user", content: "one more line", timestamp: Date.now() });
      await storage.flushPendingMessages();
      await done;
    },
    { iterations: 10, time: 0 },
  );
});
