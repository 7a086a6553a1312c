// Conversations on disk, under the application data directory:
//   conversations/index.json            every conversation's entry
//   conversations/<id>/messages.jsonl   one compact JSON message per line
//   backups/index.YYYY-MM-DD.json       a copy of the index per UTC day, 7 days kept
// The chat store calls in after each change without waiting. Message lines
// are gathered for 100 ms and added to the end of their file in one append;
// index changes are gathered for 2,000 ms and the index is rewritten whole
// through the atomic write, so a crash never leaves half an index. The
// operations on one file run one after another.

import { basename, dirname, joinPath } from "../base/pathUtils";
import { entryFromConversation, type ChatMessage, type Conversation, type ConversationIndexEntry } from "./records";
import { fs, path } from "../platform";
import { appendLines, atomicWriteText } from "./atomicFs";
import { MessageFileReader, compactMessageFile, readMessageFile, type MessageFileContent } from "./messageFile";

export interface ConversationIndexFile {
  version: 1;
  entries: Record<string, ConversationIndexEntry>;
}

const LOG = "[conversationStorage]";
const MESSAGE_BATCH_MS = 100;
const INDEX_SAVE_DELAY_MS = 2_000;
const DAY_MS = 86_400_000;
const BACKUP_KEEP_MS = 7 * DAY_MS;
const INDEX_LOCK = "index.json";
const DAILY_BACKUP_NAME = /^index\.\d{4}-\d{2}-\d{2}\.json$/;

// ---------------------------------------------------------------------------
// Places

let dataDirPromise: Promise<string> | null = null;
let conversationsDirReady: Promise<void> | null = null;

function dataDir(): Promise<string> {
  if (!dataDirPromise) {
    const pending = path.appDataDir();
    dataDirPromise = pending;
    pending.catch(() => {
      if (dataDirPromise === pending) dataDirPromise = null;
    });
  }
  return dataDirPromise;
}

/** "conversations" in the application data directory. */
export async function getConversationsDir(): Promise<string> {
  return joinPath(await dataDir(), "conversations");
}

/** The folder of one conversation (messages, checkpoint, results, outputs). */
export async function getConversationDir(conversationId: string): Promise<string> {
  return joinPath(await getConversationsDir(), conversationId);
}

async function messageFilePath(conversationId: string): Promise<string> {
  return joinPath(await getConversationDir(conversationId), "messages.jsonl");
}

async function indexFilePath(): Promise<string> {
  return joinPath(await getConversationsDir(), "index.json");
}

async function backupsDir(): Promise<string> {
  return joinPath(await dataDir(), "backups");
}

/** Creates the conversations directory once per run (again after a failure). */
function ensureConversationsDir(): Promise<void> {
  if (!conversationsDirReady) {
    const pending = getConversationsDir().then((dir) => fs.mkdir(dir, { recursive: true }));
    conversationsDirReady = pending;
    pending.catch(() => {
      if (conversationsDirReady === pending) conversationsDirReady = null;
    });
  }
  return conversationsDirReady;
}

// ---------------------------------------------------------------------------
// One chain of operations per file: an operation starts when the one before
// it on the same file has ended.

const chains = new Map<string, Promise<void>>();

function withFileLock<T>(key: string, operation: () => Promise<T>): Promise<T> {
  const previous = chains.get(key) ?? Promise.resolve();
  const run = previous.then(operation);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(key, tail);
  void tail.then(() => {
    if (chains.get(key) === tail) chains.delete(key);
  });
  return run;
}

const messagesLock = (conversationId: string) => `messages:${conversationId}`;

// ---------------------------------------------------------------------------
// Message lines
//
// Lines are only ever added to the end of a message file: a new message, or a
// newer version of one already there (see messageFile.ts). The file is
// rewritten whole only to take messages out, and now and then to drop the
// versions that newer ones replaced.

/**
 * The stored copy of a message: image data emptied (the image's filePath
 * keeps it reachable) and never marked as streaming. The message itself is
 * left alone.
 */
export function sanitizeMessage(message: ChatMessage): ChatMessage {
  const copy: ChatMessage = { ...message };
  if (Array.isArray(copy.content)) {
    copy.content = copy.content.map((block) =>
      block.type === "image" && block.source?.data ? { ...block, source: { ...block.source, data: "" } } : block,
    );
  }
  if (copy.isStreaming) copy.isStreaming = false;
  return copy;
}

const messageLine = (message: ChatMessage) => JSON.stringify(sanitizeMessage(message));

// Message ids known to be in the file or queued for it in this run, per
// conversation: those written, queued or loaded. An id is appended once; a
// change of a known message goes to the end of the file as its newer version.
// Kept per conversation because an imported copy keeps the ids of the
// conversation it came from.
const written = new Map<string, Set<string>>();

function writtenIds(conversationId: string): Set<string> {
  let ids = written.get(conversationId);
  if (!ids) written.set(conversationId, (ids = new Set()));
  return ids;
}

/**
 * What the file holds beyond its messages' newest versions, in characters,
 * to know when a rewrite is worth it. Counted from the last load or rewrite;
 * an undercount only makes the rewrite come later.
 */
interface FileWaste {
  lineLengths: Map<string, number>;
  live: number;
  replaced: number;
}

const waste = new Map<string, FileWaste>();
/** A file is rewritten once replaced versions make up more than its live lines, and at least this much. */
export const COMPACT_MIN_CHARS = 256 * 1024;

function wasteOf(conversationId: string): FileWaste {
  let known = waste.get(conversationId);
  if (!known) waste.set(conversationId, (known = { lineLengths: new Map(), live: 0, replaced: 0 }));
  return known;
}

function setWaste(conversationId: string, lineLengths: Map<string, number>, replaced: number): void {
  let live = 0;
  for (const length of lineLengths.values()) live += length;
  waste.set(conversationId, { lineLengths, live, replaced });
}

function countWritten(conversationId: string, lines: readonly QueuedLine[]): void {
  const known = wasteOf(conversationId);
  for (const { id, line } of lines) {
    const length = line.length - 1; // without its line break
    const before = known.lineLengths.get(id);
    if (before !== undefined) {
      known.replaced += before;
      known.live -= before;
    }
    known.lineLengths.set(id, length);
    known.live += length;
  }
}

const worthCompacting = (known: FileWaste | undefined) =>
  known !== undefined && known.replaced >= COMPACT_MIN_CHARS && known.replaced > known.live;

interface QueuedLine {
  id: string;
  line: string;
  settle?: { resolve(): void; reject(reason: unknown): void };
}

const queue = new Map<string, QueuedLine[]>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;

function enqueue(conversationId: string, lines: QueuedLine[], atFront = false): void {
  const queued = queue.get(conversationId) ?? [];
  queue.set(conversationId, atFront ? [...lines, ...queued] : [...queued, ...lines]);
  if (!flushTimer) flushTimer = setTimeout(() => void flushPendingMessages(), MESSAGE_BATCH_MS);
}

/** Updates a line still waiting in the queue; false when the message is not queued. */
function patchQueued(conversationId: string, message: ChatMessage): boolean {
  const item = queue.get(conversationId)?.find((queued) => queued.id === message.id);
  if (!item) return false;
  item.line = messageLine(message) + "\n";
  return true;
}

/** Takes queued lines out (all of them, or those of the given ids); their callers count as done. */
function dropQueued(conversationId: string, ids?: ReadonlySet<string>): void {
  const queued = queue.get(conversationId);
  if (!queued) return;
  const kept = ids ? queued.filter((item) => !ids.has(item.id)) : [];
  for (const item of queued) if (!kept.includes(item)) item.settle?.resolve();
  if (kept.length > 0) queue.set(conversationId, kept);
  else queue.delete(conversationId);
}

/**
 * Appends one message to "<id>/messages.jsonl", once per message id.
 * Settles when its line is on disk (or its batch failed twice).
 */
export function appendMessage(conversationId: string, message: ChatMessage): Promise<void> {
  const ids = writtenIds(conversationId);
  if (ids.has(message.id)) return Promise.resolve();
  let line: string;
  try {
    line = messageLine(message) + "\n";
  } catch (error) {
    return Promise.reject(error);
  }
  ids.add(message.id);
  return new Promise((resolve, reject) => {
    enqueue(conversationId, [{ id: message.id, line, settle: { resolve, reject } }]);
  });
}

/** Writes every queued line now, each file with one append. */
export function flushPendingMessages(): Promise<void> {
  if (flushTimer) {
    clearTimeout(flushTimer);
    flushTimer = null;
  }
  const batches = [...queue];
  queue.clear();
  return Promise.all(batches.map(([conversationId, lines]) => writeBatch(conversationId, lines))).then(() => undefined);
}

/** The file's text, or "" when there is none. A file that exists but cannot be read fails. */
async function readIfThere(file: string): Promise<string> {
  return (await fs.exists(file)) ? await fs.readTextFile(file) : "";
}

/** The lines written the slow way: the whole file again through the atomic write. */
async function rewriteWithLines(file: string, text: string): Promise<void> {
  await fs.mkdir(dirname(file), { recursive: true });
  // A file that cannot be read fails the write: writing the new lines alone
  // would drop the conversation's history.
  const old = await readIfThere(file);
  // A last line cut short by a crash stays a line of its own.
  await atomicWriteText(file, old + (old !== "" && !old.endsWith("\n") ? "\n" : "") + text);
}

function writeBatch(conversationId: string, lines: QueuedLine[]): Promise<void> {
  return withFileLock(messagesLock(conversationId), async () => {
    const text = lines.map((item) => item.line).join("");
    let file = "";
    try {
      file = await messageFilePath(conversationId);
      await appendLines(file, text);
    } catch {
      // The append was refused (the file is a link, say): the atomic write replaces it whole.
      try {
        if (!file) file = await messageFilePath(conversationId);
        await rewriteWithLines(file, text);
      } catch (error) {
        // Nothing is dropped: the lines wait for the next flush or shutdown.
        enqueue(
          conversationId,
          lines.map(({ id, line }) => ({ id, line })),
          true,
        );
        for (const item of lines) item.settle?.reject(error);
        return;
      }
    }
    countWritten(conversationId, lines);
    for (const item of lines) item.settle?.resolve();
    if (worthCompacting(waste.get(conversationId))) {
      // Versions replaced since outweigh the messages: the file is written again without them.
      await rewriteFile(conversationId, file, () => ({})).catch(() => {
        // Not now; again once as much more has been replaced.
        wasteOf(conversationId).replaced = 0;
      });
    }
  });
}

interface Rewrite {
  remove?: ReadonlySet<string>;
  replace?: { id: string; line: string };
}

/**
 * Rewrites the whole file, one line per message: `plan` gets what the file
 * holds and answers what to change, or null to leave the file alone. Run
 * under the file's lock.
 */
async function rewriteFile(conversationId: string, file: string, plan: (content: MessageFileContent) => Rewrite | null): Promise<void> {
  if (!(await fs.exists(file))) return;
  const content = readMessageFile(await fs.readTextFile(file));
  const edit = plan(content);
  if (!edit) return;
  await atomicWriteText(file, compactMessageFile(content, edit.remove, edit.replace));
  const lengths = new Map(content.lineLengths);
  for (const id of edit.remove ?? []) lengths.delete(id);
  if (edit.replace) lengths.set(edit.replace.id, edit.replace.line.length);
  setWaste(conversationId, lengths, 0);
}

async function rewriteMessages(conversationId: string, plan: (content: MessageFileContent) => Rewrite | null): Promise<void> {
  await ensureConversationsDir();
  const file = await messageFilePath(conversationId);
  await withFileLock(messagesLock(conversationId), () => rewriteFile(conversationId, file, plan));
}

/**
 * Stores the message's new version in place of the one the file holds;
 * nothing when the file does not hold it. Failures are swallowed: a later
 * write of the message catches up.
 */
export async function replaceMessageById(conversationId: string, message: ChatMessage): Promise<void> {
  if (patchQueued(conversationId, message)) return;
  const ids = writtenIds(conversationId);
  try {
    if (ids.has(message.id)) {
      enqueue(conversationId, [{ id: message.id, line: messageLine(message) + "\n" }]);
      return;
    }
    // Not written, queued or loaded in this run: only the file can tell whether it holds the message.
    await rewriteMessages(conversationId, (content) => {
      if (!content.lineLengths.has(message.id)) return null;
      ids.add(message.id);
      return { replace: { id: message.id, line: messageLine(message) } };
    });
  } catch {
    // swallowed
  }
}

/**
 * Stores the message's new version (the last message, in the usual case),
 * and appends the message when the file does not hold it yet.
 */
export async function updateLastMessage(conversationId: string, message: ChatMessage): Promise<void> {
  if (patchQueued(conversationId, message)) return;
  const ids = writtenIds(conversationId);
  if (ids.has(message.id)) {
    try {
      enqueue(conversationId, [{ id: message.id, line: messageLine(message) + "\n" }]);
    } catch {
      // a message that cannot be written as JSON stays as it was on disk
    }
    return;
  }
  // Unknown in this run: appended, which also stands for an older line of it, should the file hold one.
  await appendMessage(conversationId, message).catch(() => undefined);
}

/**
 * Takes messages out of the conversation's file (deleted, edited, regenerated
 * or retried), so that they do not come back at the next start.
 */
export async function removeMessagesById(conversationId: string, messageIds: readonly string[]): Promise<void> {
  const remove = new Set(messageIds);
  if (remove.size === 0) return;
  dropQueued(conversationId, remove);
  const ids = writtenIds(conversationId);
  for (const id of remove) ids.delete(id);
  try {
    await ensureConversationsDir();
    const file = await messageFilePath(conversationId);
    await withFileLock(messagesLock(conversationId), async () => {
      // Queued while this call waited for the lock.
      dropQueued(conversationId, remove);
      await rewriteFile(conversationId, file, (content) => ([...remove].some((id) => content.lineLengths.has(id)) ? { remove } : null));
    });
  } catch {
    // swallowed like the other rewrites
  }
}

/** The conversation's messages; corrupt lines are skipped with a warning. */
export async function loadMessages(conversationId: string): Promise<ChatMessage[]> {
  await ensureConversationsDir();
  const file = await messageFilePath(conversationId);
  return withFileLock(messagesLock(conversationId), async () => {
    // Lines still queued (a batch that failed waits there) belong to the
    // conversation as well, after what the file holds.
    const queued = (queue.get(conversationId) ?? []).map((item) => item.line);
    const reader = new MessageFileReader();
    if (await fs.exists(file)) {
      try {
        await readInPieces(file, reader);
      } catch (error) {
        console.error(`${LOG} loadMessages(${conversationId}) read failed:`, error);
        return [];
      }
    }
    const fromFile = reader.result;
    if (fromFile.skipped > 0) {
      console.warn(
        `${LOG} loadMessages(${conversationId}): skipped ${fromFile.skipped}/${fromFile.lineCount} corrupt line(s). ` +
          `The affected messages are lost, but ${fromFile.messages.length} intact message(s) recovered.`,
      );
    }
    setWaste(conversationId, new Map(fromFile.lineLengths), fromFile.replacedChars);
    const ids = writtenIds(conversationId);
    for (const message of fromFile.messages) ids.add(message.id);
    for (const line of queued) reader.addLine(line);
    return reader.result.messages;
  });
}

/** How much of a message file crosses the bridge at once, and how many pieces are asked for ahead. */
const READ_PIECE_BYTES = 2 * 1024 * 1024;
const PIECES_AHEAD = 3;

/**
 * Reads the file in pieces of whole lines, keeping the next pieces on their
 * way while taking in the one that came: a large conversation is parsed
 * while the rest of it is still crossing the bridge, instead of after all of
 * it arrived.
 */
async function readInPieces(file: string, reader: MessageFileReader): Promise<void> {
  const ranges = await fs.lineRanges(file, READ_PIECE_BYTES);
  const coming: Promise<string>[] = [];
  let asked = 0;
  const ask = () => {
    const piece = fs.readTextRange(file, ...ranges[asked++]);
    // Awaited in order below; one that fails after an earlier failure ended the read is dropped.
    piece.catch(() => undefined);
    coming.push(piece);
  };
  while (asked < Math.min(PIECES_AHEAD, ranges.length)) ask();
  while (coming.length > 0) {
    const text = await coming.shift()!;
    if (asked < ranges.length) ask();
    reader.addText(text);
  }
}

/** Removes the conversation's folder and its "sessions" folder. Failures are ignored. */
export async function deleteConversationFiles(conversationId: string): Promise<void> {
  dropQueued(conversationId);
  written.delete(conversationId);
  waste.delete(conversationId);
  try {
    await ensureConversationsDir();
    const folder = await getConversationDir(conversationId);
    const sessions = joinPath(await dataDir(), "sessions", conversationId);
    // Under the file's lock, so that a write still on its way cannot bring
    // the folder back after it was removed.
    await withFileLock(messagesLock(conversationId), async () => {
      dropQueued(conversationId);
      for (const dir of [folder, sessions]) {
        try {
          if (await fs.exists(dir)) await fs.remove(dir, { recursive: true });
        } catch {
          // ignored
        }
      }
    });
  } catch {
    // ignored
  }
}

// ---------------------------------------------------------------------------
// Index

let index: ConversationIndexFile | null = null;
let indexLoading: Promise<ConversationIndexFile> | null = null;
let indexSaveTimer: ReturnType<typeof setTimeout> | null = null;

const emptyIndex = (): ConversationIndexFile => ({ version: 1, entries: {} });

function parseIndex(text: string): ConversationIndexFile | null {
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
    const entries = (parsed as { entries?: unknown }).entries;
    if (typeof entries !== "object" || entries === null || Array.isArray(entries)) return null;
    return { ...(parsed as object), version: 1, entries: entries as ConversationIndexFile["entries"] };
  } catch {
    return null;
  }
}

/** The newest daily copy of the index that parses, or null. */
async function newestDailyIndex(): Promise<ConversationIndexFile | null> {
  try {
    const dir = await backupsDir();
    if (!(await fs.exists(dir))) return null;
    const names = (await fs.readDir(dir))
      .map((entry) => entry.name)
      .filter((name) => DAILY_BACKUP_NAME.test(name))
      .sort()
      .reverse();
    for (const name of names) {
      try {
        const parsed = parseIndex(await fs.readTextFile(joinPath(dir, name)));
        if (parsed) {
          console.warn(`${LOG} index restored from backups/${name}`);
          return parsed;
        }
      } catch {
        // try the next older copy
      }
    }
  } catch {
    // no copy to fall back to
  }
  return null;
}

async function readIndex(): Promise<ConversationIndexFile> {
  await ensureConversationsDir();
  const file = await indexFilePath();
  if (!(await fs.exists(file))) return emptyIndex();
  // A failed read (a refused call around a reload, a busy disk) is not a corrupt
  // index: it fails the load, which the next call tries again, and leaves the file be.
  const parsed = parseIndex(await fs.readTextFile(file));
  if (parsed) return parsed;
  // An index that cannot be read is kept aside rather than overwritten by
  // the next save, and the newest daily copy stands in for it.
  const aside = `${file}.corrupt-${Date.now()}`;
  try {
    await fs.rename(file, aside);
    console.warn(`${LOG} index.json could not be read; kept as ${basename(aside)}`);
  } catch (moveError) {
    try {
      await fs.copyFile(file, aside);
      console.warn(`${LOG} index.json could not be read; copied to ${basename(aside)}`);
    } catch {
      console.warn(`${LOG} index.json could not be read nor kept aside:`, moveError);
    }
  }
  return (await newestDailyIndex()) ?? emptyIndex();
}

/** The index, read from "index.json" on the first call and kept for the run. */
export function loadIndex(): Promise<ConversationIndexFile> {
  if (index) return Promise.resolve(index);
  if (!indexLoading) {
    const loading = readIndex().then((loaded) => {
      index = loaded;
      return loaded;
    });
    indexLoading = loading;
    loading.catch(() => {
      if (indexLoading === loading) indexLoading = null;
    });
  }
  return indexLoading;
}

function scheduleIndexSave(): void {
  if (indexSaveTimer) return;
  indexSaveTimer = setTimeout(() => {
    indexSaveTimer = null;
    saveIndex().catch((error: unknown) => console.warn(`${LOG} index save failed:`, error));
  }, INDEX_SAVE_DELAY_MS);
}

/** Writes the whole index now (two-space JSON, no trailing line break). */
async function saveIndex(): Promise<void> {
  if (indexSaveTimer) {
    clearTimeout(indexSaveTimer);
    indexSaveTimer = null;
  }
  if (!index) return;
  await ensureConversationsDir();
  const file = await indexFilePath();
  // The text is taken when the write's turn comes, so the last write holds the newest index.
  await withFileLock(INDEX_LOCK, () => atomicWriteText(file, JSON.stringify(index, null, 2)));
}

export async function updateIndexEntry(entry: ConversationIndexEntry): Promise<void> {
  const loaded = await loadIndex();
  loaded.entries[entry.id] = entry;
  scheduleIndexSave();
}

export async function removeIndexEntry(id: string): Promise<void> {
  const loaded = await loadIndex();
  delete loaded.entries[id];
  scheduleIndexSave();
}

// ---------------------------------------------------------------------------
// Daily copy of the index

const utcDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

/**
 * Copies "index.json" to "backups/index.<UTC date>.json" once per UTC day
 * and deletes copies dated more than 7 days back.
 */
export async function backupIndexDaily(now = Date.now()): Promise<void> {
  const dir = await backupsDir();
  const target = joinPath(dir, `index.${utcDay(now)}.json`);
  if (await fs.exists(target)) return;
  await fs.mkdir(dir, { recursive: true });
  const source = await indexFilePath();
  if (await fs.exists(source)) {
    try {
      await atomicWriteText(target, await fs.readTextFile(source));
    } catch {
      // a missed copy is made at the next start of a day
    }
  }
  try {
    for (const entry of await fs.readDir(dir)) {
      if (!entry.name.startsWith("index.")) continue;
      const date = /index\.(\d{4})-(\d{2})-(\d{2})\.json/.exec(entry.name);
      if (!date) continue;
      const day = Date.UTC(Number(date[1]), Number(date[2]) - 1, Number(date[3]));
      if (now - day > BACKUP_KEEP_MS) await fs.remove(joinPath(dir, entry.name));
    }
  } catch {
    // the first failure ends the pruning
  }
}

// ---------------------------------------------------------------------------
// Life cycle

/** Creates the conversations directory, loads the index and starts the daily copy. */
export async function initConversationStorage(): Promise<void> {
  await ensureConversationsDir();
  await loadIndex();
  backupIndexDaily().catch(() => undefined);
}

/** Writes the queued message lines, then the index. */
export async function shutdownConversationStorage(): Promise<void> {
  await flushPendingMessages().catch(() => undefined);
  await saveIndex();
}

/**
 * Writes a whole conversation (an import, or one kept in an older store
 * format): its messages one after another, then its entry, index saved now.
 */
export async function migrateConversation(conversation: Conversation): Promise<void> {
  for (const message of conversation.messages) await appendMessage(conversation.id, message);
  await flushPendingMessages();
  await updateIndexEntry(entryFromConversation(conversation));
  await saveIndex();
}
