// Prints figures for long conversations in the real window; asserts nothing about time. Each
// figure stands beside its floor (the same work done the plainest way, on this machine, in the
// same run) and the ratio, and a summary table at the end gathers them all:
//  (c) opening a long conversation with code blocks: from the click on its row to the newest
//      turn painted, the elements and the web process's memory it adds, and a jump to its first
//      message; against the same Markdown rendered whole by react-markdown alone (same Markdown
//      plugins, no highlighting) in the same page;
//  (d) an answer streaming from the fake model server at a steady token rate: frame times and
//      dropped frames, from a requestAnimationFrame probe in the page, against an idle frame, and
//      how often the text itself changed on screen meanwhile;
//  (e) typing into the composer, idle and while an answer streams: from the key event to the
//      end of the first frame that shows the character;
//  (f) appending one message to a large conversation's file from the page, against appending
//      one line and fdatasync from node; beside it, from the same page, the web view's bare
//      message round trip, a disk-free command and the append command without the storage, so
//      the figure splits into what each layer adds;
//  (g) loading that conversation's messages in the page, against node reading the file,
//      splitting it and parsing each line.
// Tunables (environment): BENCH_CHAT_MESSAGES messages in the long conversation (default 2000),
// BENCH_CHAT_OPENS opens of each kind (2: the first, which reads the file, and re-opens),
// BENCH_STREAM_RATE tokens a second (2000), BENCH_STREAM_SECONDS length of each streamed answer
// (16: long enough for the cost of drawing a growing answer to show), BENCH_TYPE_KEYS keys typed into the idle composer (40), BENCH_TYPE_INTERVAL_MS between
// keys (150); while an answer streams, keys go at that pace until it ends; BENCH_STORE_MB size
// of the large conversation (20), BENCH_STORE_APPENDS appends in a sample (20),
// BENCH_STORE_SAMPLES samples of appends and of loads (5). BENCH_CHAT_PARTS picks the sections, a
// comma-separated list of open (c), stream (d and e) and store (f and g); all by default, e.g.
// BENCH_CHAT_PARTS=stream node bench/chat.mjs for the streamed answers alone.
import fs from 'node:fs';
import path from 'node:path';
import { renderStream, startFakeModelServer } from '../fake-model/server.mjs';
import { APP_BINARY, START_PAGE, byTestId, screenshot, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { restartWithSettings } from '../lib/chat.mjs';
import { CALL_TIMES_SCRIPT, f, num, stats } from './figures.mjs';

const PAIRS = Math.max(1, Math.round(num('BENCH_CHAT_MESSAGES', 2000) / 2));
const OPENS = num('BENCH_CHAT_OPENS', 2);
const RATE = num('BENCH_STREAM_RATE', 2000);
const SECONDS = num('BENCH_STREAM_SECONDS', 16);
const KEYS = num('BENCH_TYPE_KEYS', 40);
const KEY_INTERVAL = num('BENCH_TYPE_INTERVAL_MS', 150);
const STORE_MB = num('BENCH_STORE_MB', 20);
const STORE_APPENDS = num('BENCH_STORE_APPENDS', 20);
const STORE_SAMPLES = num('BENCH_STORE_SAMPLES', 5);
const ALL_PARTS = ['open', 'stream', 'store'];
const PARTS = new Set((process.env.BENCH_CHAT_PARTS ?? ALL_PARTS.join(',')).split(',').map((p) => p.trim()).filter(Boolean));
for (const part of PARTS) if (!ALL_PARTS.includes(part)) throw new Error(`BENCH_CHAT_PARTS: no section "${part}" (${ALL_PARTS.join(', ')})`);

const BENCH_PAGE = `${START_PAGE}?bench=1`;
const LONG_ID = 'bench-long';
const SHORT_ID = 'bench-short';
const BIG_ID = 'bench-big';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------
// Content: answers shaped like real ones (heading, prose with inline code, a list, a fenced
// block in one of the highlighted languages, now and then a table).

const CODE = {
  ts: (i) => [
    `export async function handle${i}(input: string, limit = ${(i % 50) + 10}): Promise<string[]> {`,
    '  const lines = input.split("\\n").filter((line) => line.trim() !== "");',
    '  if (lines.length > limit) {',
    '    throw new Error(`too many lines: ${lines.length} > ${limit}`);',
    '  }',
    '  const seen = new Map<string, number>();',
    '  for (const line of lines) seen.set(line, (seen.get(line) ?? 0) + 1);',
    '  return [...seen.entries()].sort((a, b) => b[1] - a[1]).map(([line]) => line);',
    '}',
  ],
  python: (i) => [
    `def handle_${i}(path: str, limit: int = ${(i % 50) + 10}) -> list[str]:`,
    '    """Reads the file and returns its most frequent lines."""',
    '    with open(path, encoding="utf-8") as fh:',
    '        lines = [line.strip() for line in fh if line.strip()]',
    '    if len(lines) > limit:',
    '        raise ValueError(f"too many lines: {len(lines)} > {limit}")',
    '    counts = {}',
    '    for line in lines:',
    '        counts[line] = counts.get(line, 0) + 1',
    '    return sorted(counts, key=counts.get, reverse=True)',
  ],
  bash: (i) => [
    '#!/usr/bin/env bash',
    'set -euo pipefail',
    `limit=\${LIMIT:-${(i % 50) + 10}}`,
    'count=$(grep -cv "^\\s*$" "$1")',
    'if (( count > limit )); then',
    '  echo "too many lines: $count > $limit" >&2',
    '  exit 1',
    'fi',
    'grep -v "^\\s*$" "$1" | sort | uniq -c | sort -rn | head -n 20',
  ],
  json: (i) => [
    '{',
    `  "name": "case-${i}",`,
    `  "limit": ${(i % 50) + 10},`,
    '  "inputs": ["a.txt", "b.txt", "c.txt"],',
    '  "output": { "path": "out/report.md", "overwrite": false },',
    '  "checks": { "emptyLines": "skip", "encoding": "utf-8" }',
    '}',
  ],
};
const LANGS = Object.keys(CODE);

const lastWords = (i) => `Answer ${i + 1} ends here.`;

function answerText(i) {
  const lang = LANGS[i % LANGS.length];
  const parts = [
    `### Case ${i + 1}`,
    '',
    `Read the input first, check it against the limit, then write the result with \`writeFile\`. ` +
      `The **error path** stays short, and the function returns the lines *most frequent first*.`,
    '',
    '- parse the arguments and the options',
    `- check \`limit\` (here ${(i % 50) + 10}) before any work`,
    '- write the output atomically',
    '',
    '```' + lang,
    ...CODE[lang](i),
    '```',
    '',
  ];
  if (i % 10 === 0) {
    parts.push('| option | default | meaning |', '|---|---|---|', '| `limit` | 10 | most lines read |', '| `overwrite` | false | replace the output |', '');
  }
  parts.push(`Run it again after changing the input. ${lastWords(i)}`);
  return parts.join('\n');
}

function conversationMessages(pairs, start) {
  const messages = [];
  for (let i = 0; i < pairs; i++) {
    const loopId = `loop-${i}`;
    const at = start + i * 60_000;
    messages.push({ id: `u${i}`, role: 'user', content: `Question ${i + 1}: how should I handle case ${i + 1}?`, timestamp: at, loopId });
    messages.push({ id: `a${i}`, role: 'assistant', content: answerText(i), timestamp: at + 5_000, loopId });
  }
  return messages;
}

/** Messages of about `megabytes` MB as stored lines. */
function bigConversation(megabytes, start) {
  const messages = [];
  let bytes = 0;
  for (let pair = 0; bytes < megabytes * 1e6; pair++) {
    for (const m of conversationMessages(1, start + pair * 60_000)) {
      const numbered = { ...m, id: `${m.id}-${pair}`, loopId: `big-${pair}`, content: m.role === 'user' ? m.content : answerText(pair) };
      messages.push(numbered);
      bytes += Buffer.byteLength(JSON.stringify(numbered)) + 1;
    }
  }
  return messages;
}

const conversationsDir = (home) => path.join(home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'conversations');
const messageFile = (home, id) => path.join(conversationsDir(home), id, 'messages.jsonl');

/** The conversation files, written into the data directory before the application starts. */
function seedConversations(home, longMessages, bigMessages) {
  const dir = conversationsDir(home);
  const now = Date.now();
  const conversations = [
    { id: BIG_ID, title: `A large conversation (${STORE_MB} MB)`, messages: bigMessages },
    { id: SHORT_ID, title: 'A short conversation', messages: conversationMessages(1, now - 60_000) },
    { id: LONG_ID, title: `A long conversation (${longMessages.length} messages)`, messages: longMessages },
  ];
  const entries = {};
  for (const c of conversations) {
    fs.mkdirSync(path.join(dir, c.id), { recursive: true });
    fs.writeFileSync(path.join(dir, c.id, 'messages.jsonl'), c.messages.map((m) => `${JSON.stringify(m)}\n`).join(''));
    const last = c.messages.at(-1).timestamp;
    entries[c.id] = { id: c.id, title: c.title, createdAt: c.messages[0].timestamp, updatedAt: last, messageCount: c.messages.length, workspacePath: null };
  }
  fs.writeFileSync(path.join(dir, 'index.json'), JSON.stringify({ version: 1, entries }, null, 2));
  return fs.statSync(path.join(dir, LONG_ID, 'messages.jsonl')).size;
}

/** A streamed answer of `count` tokens: words of the same kind of Markdown, each with its blank. */
function streamTokens(count) {
  const tokens = [];
  for (let i = 0; tokens.length < count; i++) {
    for (const piece of answerText(i).match(/\S+\s*|\s+/g)) {
      if (tokens.length === count) break;
      tokens.push(piece);
    }
    if (tokens.length < count) tokens.push('\n\n');
  }
  return tokens;
}

// ---------------------------------------------------------------------------
// In the page

// From the click on the row to the second frame after the conversation's newest turn is in
// the page (the first frame paints it; the second starts once that paint is done), and the
// elements the page holds then.
const OPEN_SCRIPT = `
const [id, marker, done] = arguments;
const row = document.querySelector('[data-testid="conversation-row"][data-conversation-id="' + id + '"]');
if (!row) { done({ error: 'no row for ' + id }); return; }
const newestIn = () => {
  const view = document.querySelector('[data-testid="chat-view"][data-conversation-id="' + id + '"]');
  const all = view ? view.querySelectorAll('[data-testid="turn"]') : [];
  return all.length > 0 && all[all.length - 1].textContent.includes(marker);
};
const started = performance.now();
const observer = new MutationObserver(() => {
  if (!newestIn()) return;
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => done({
    ms: performance.now() - started,
    turns: document.querySelectorAll('[data-testid="turn"]').length,
    elements: document.getElementsByTagName('*').length,
  })));
});
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
row.click();
setTimeout(() => { observer.disconnect(); done({ error: 'the conversation did not open in time' }); }, 170000);
`;

// A jump to the conversation's first message: the column put at its top, then the time to the
// second frame after the first question is in the page and the column holds still there.
const FIRST_MESSAGE_SCRIPT = `
const [marker, done] = arguments;
const column = document.querySelector('[data-testid="chat-column"]');
const firstIn = () => [...document.querySelectorAll('[data-testid="turn"]')].some((t) => t.textContent.includes(marker));
const started = performance.now();
column.scrollTop = 0;
const check = () => {
  if (firstIn() && column.scrollTop === 0) {
    requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - started, top: column.scrollTop })));
  } else if (performance.now() - started > 20000) {
    done({ error: 'the first message did not show in time' });
  } else {
    if (column.scrollTop !== 0 && !firstIn()) column.scrollTop = 0;
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
`;

const BASELINE_SCRIPT = `
const [texts, keep, done] = arguments;
window.__tarvolenBench.renderPlainMarkdown(texts, keep).then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

// The web view's bare message round trip (the host's echo handler), timed over many: what any
// call from the page costs before a command runs at all.
const PING_SCRIPT = `
const [count, done] = arguments;
const ping = (x) => window.webkit.messageHandlers.tarvolenPing.postMessage(x);
(async () => {
  if (!window.webkit?.messageHandlers?.tarvolenPing) return null;
  await ping(-1);
  const started = performance.now();
  for (let i = 0; i < count; i++) await ping(i);
  return (performance.now() - started) / count;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

// Appends in the page, one after another, each until its line is on disk; milliseconds per append.
// The page's clock counts whole milliseconds, too coarse for one append: the sample is timed
// whole and divided out. Every series here (and the floor) starts with one untimed call, so
// that none of them carries alone the cost of waking an idle machine.
const APPEND_SCRIPT = `
const [id, messages, done] = arguments;
(async () => {
  const [first, ...timed] = messages;
  await window.__tarvolenBench.appendMessage(id, first);
  const started = performance.now();
  for (const m of timed) await window.__tarvolenBench.appendMessage(id, m);
  return (performance.now() - started) / timed.length;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

// The same file reached by a bare command from the page, timed like the appends: a command that
// touches no disk and answers from a worker thread ("plugin:fs|exists"), and "append_lines" called
// without the storage around it (CALL_TIMES_SCRIPT). With the round trip above they show what
// each layer adds.

const LOAD_SCRIPT = `
const [id, file, done] = arguments;
(async () => ({ ...(await window.__tarvolenBench.loadMessages(id)), readMs: await window.__tarvolenBench.readText(file) }))()
  .then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

// A requestAnimationFrame probe: every frame's start time, the frames in which an answer was
// streaming (the streaming text carries data-streaming) and the first frame after them, which
// shows the whole answer. Typed keys: the key event's time (its timeStamp: when the event was
// made, so time spent waiting for a busy page counts), and the end of the first frame whose
// composer holds the character (a task posted from that frame's callback runs once the frame's
// rendering is done).
const PROBE_SCRIPT = `
const probe = { frames: [], streamingFrames: [], endFrame: null, keys: [], running: true, keysOn: false, draws: [] };
let watched = null;
const drawn = new MutationObserver(() => probe.draws.push(performance.now()));
window.__benchProbe = probe;
const pending = [];
const channel = new MessageChannel();
const ends = [];
channel.port1.onmessage = () => { const key = ends.shift(); if (key) key.shownAt = performance.now(); };
const onKey = (event) => {
  const box = event.target;
  if (!probe.keysOn || !(box instanceof HTMLTextAreaElement) || event.key.length !== 1) return;
  const key = { at: event.timeStamp, handledAt: performance.now(), length: box.value.length, box,
                streaming: !!document.querySelector('[data-streaming]') };
  probe.keys.push(key);
  pending.push(key);
};
document.addEventListener('keydown', onKey, true);
const frame = (t) => {
  probe.frames.push(t);
  const streamingText = document.querySelector('[data-streaming]');
  if (streamingText && streamingText !== watched) {
    // Each change of the streaming text's elements is one drawing of it.
    watched = streamingText;
    drawn.observe(streamingText, { subtree: true, childList: true, characterData: true });
  }
  if (streamingText) probe.streamingFrames.push(t);
  else if (probe.streamingFrames.length && probe.endFrame === null) probe.endFrame = t;
  while (pending.length && pending[0].box.value.length > pending[0].length) {
    ends.push(pending.shift());
    channel.port2.postMessage(0);
  }
  if (probe.running) requestAnimationFrame(frame);
  else {
    document.removeEventListener('keydown', onKey, true);
    drawn.disconnect();
  }
};
requestAnimationFrame(frame);
`;

const TAKE_PROBE_SCRIPT = `
const probe = window.__benchProbe;
probe.running = false;
return {
  origin: performance.timeOrigin,
  frames: probe.frames,
  streamingFrames: probe.streamingFrames,
  endFrame: probe.endFrame,
  draws: probe.draws,
  keys: probe.keys.map((k) => ({ at: k.at, handledAt: k.handledAt, shownAt: k.shownAt ?? null, streaming: k.streaming })),
};
`;

// ---------------------------------------------------------------------------

/**
 * Frame gaps from the first frame with streaming text to the one that shows the whole answer.
 * `interval` is the display's idle frame time, `request` the fake server's record of the
 * answer's request, `frameCount` the number of frames the server sends for it.
 */
function frameFigures(probe, interval, request, frameCount) {
  const first = probe.streamingFrames[0];
  const last = probe.endFrame ?? probe.streamingFrames.at(-1);
  const frames = probe.frames.filter((t) => t >= first && t <= last);
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  const s = stats(gaps);
  // The same gaps by quarter of the answer's time on screen: a cost that grows with the answer shows as a rising tail.
  const quarters = [0, 1, 2, 3].map((q) => stats(gaps.filter((_, i) => Math.min(3, Math.floor((4 * (frames[i + 1] - first)) / (last - first || 1))) === q)));
  const slow = gaps.filter((g) => g > 1.5 * s.median || g > 20);
  const missed = gaps.reduce((sum, g) => sum + Math.max(0, Math.round(g / interval) - 1), 0);
  // The page's clock and the server's are both the machine's: both give milliseconds since the epoch.
  const firstShown = probe.origin + first - request.receivedAt;
  const lastShown = probe.origin + last - (request.receivedAt + ((frameCount - 1) * 1000) / RATE);
  // How often the text itself changed on screen: smooth frames mean nothing if the words wait.
  const draws = probe.draws.filter((t) => t >= first && t <= last);
  const drawGaps = stats(draws.map((t, i) => t - (i === 0 ? first : draws[i - 1])));
  return { s, quarters, frames: frames.length, seconds: (last - first) / 1000, slow: slow.length, missed, firstShown, lastShown, draws: draws.length, drawGaps };
}

function printFrames(label, fig) {
  console.log(`    ${label}: answer growing on screen for ${f(fig.seconds, 2)} s (sent over ${SECONDS} s), ${fig.frames} frames, ${f(fig.frames / fig.seconds, 1)} a second`);
  console.log(`      frame time ms: median ${f(fig.s.median)}  p90 ${f(fig.s.p90)}  p99 ${f(fig.s.p99)}  max ${f(fig.s.max)}`);
  console.log(`      by quarter of the answer, median / p90: ${fig.quarters.map((q) => `${f(q.median, 0)} / ${f(q.p90, 0)}`).join(',  ')}`);
  console.log(`      first words on screen ${f(fig.firstShown, 0)} ms after the request reached the server; the whole answer ${f(fig.lastShown, 0)} ms after its last word was due to be sent`);
  console.log(`      dropped: ${fig.slow} of ${fig.s.n} frames took over 1.5x the median or over 20 ms; ${fig.missed} display frames were skipped in all`);
  console.log(`      the text changed on screen ${fig.draws} times while it streamed: ms apart median ${f(fig.drawGaps.median)}  p90 ${f(fig.drawGaps.p90)}  max ${f(fig.drawGaps.max)}`);
}

function keyFigures(keys, streaming) {
  const chosen = keys.filter((k) => k.streaming === streaming && k.shownAt !== null);
  // WebKit gives the key event's creation time on the page clock; if it ever did not, the time
  // the handler ran is the next best start.
  const start = (k) => (k.at > 0 && k.at <= k.handledAt && k.handledAt - k.at < 10_000 ? k.at : k.handledAt);
  return {
    latency: stats(chosen.map((k) => k.shownAt - start(k))),
    queued: stats(chosen.map((k) => k.handledAt - start(k))),
    lost: keys.filter((k) => k.streaming === streaming && k.shownAt === null).length,
  };
}

function printKeys(label, fig) {
  const l = fig.latency;
  console.log(`    ${label.padEnd(22)}${String(l.n).padStart(5)}${f(l.median).padStart(9)}${f(l.p90).padStart(9)}${f(l.p99).padStart(9)}${f(l.max).padStart(9)}${f(fig.queued.median).padStart(12)}`);
  if (fig.lost) console.log(`      (${fig.lost} keys never showed in a frame while probed)`);
}

// ---------------------------------------------------------------------------

/** Resident memory of the application's web processes (the pages), in bytes. */
function webProcessMemory(home) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
    } catch {
      // gone, or not ours
    }
  }
  return total;
}

const mib = (bytes) => bytes / (1 << 20);
const median = (values) => stats(values).median;

/** The floor of an append: one line added to the same file and flushed with fdatasync, ms each. */
function nodeAppends(file, count) {
  let started = 0;
  for (let i = -1; i < count; i++) {
    if (i === 0) started = performance.now();
    const fd = fs.openSync(file, 'a');
    fs.writeSync(fd, `${JSON.stringify({ id: `floor-${Date.now()}-${i}`, role: 'user', content: 'a line appended by the floor', timestamp: Date.now() })}\n`);
    fs.fdatasyncSync(fd);
    fs.closeSync(fd);
  }
  return (performance.now() - started) / count;
}

/** The floor of a load: the file read, split into lines and each line parsed, ms. */
function nodeLoad(file) {
  const started = performance.now();
  const messages = fs.readFileSync(file, 'utf8').trimEnd().split('\n').map((line) => JSON.parse(line));
  return { ms: performance.now() - started, count: messages.length };
}

async function main() {
  console.log(`\nTarvolen chat bench: ${APP_BINARY}`);
  const longMessages = conversationMessages(PAIRS, Date.now() - PAIRS * 60_000 - 3_600_000);
  const bigMessages = bigConversation(PARTS.has('store') ? STORE_MB : 0.001, Date.now() - 86_400_000 * 30);
  const tokens = streamTokens(RATE * SECONDS);
  const reply = { turn: { text: tokens, usage: { input: 100, output: tokens.length } }, framesPerSecond: RATE };
  const fake = await startFakeModelServer({ script: { replies: [reply, reply] } });
  const envr = await startEnvironment('bench-chat');
  const summary = [];
  try {
    const bytes = seedConversations(envr.dirs.home, longMessages, bigMessages);
    const home = envr.dirs.home;
    const driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 180000, pageLoad: 30000 });
    await waitForAppRoot(driver);
    // The bench page loads with the fake provider set up.
    await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: fake.url }, apiKey: 'sk-bench' });
    await driver.get(BENCH_PAGE);
    await waitForAppRoot(driver);
    await waitFor(() => driver.executeScript('return !!window.__tarvolenBench'), { what: 'the bench hooks' });
    for (const id of [SHORT_ID, LONG_ID]) {
      await waitFor(
        () => driver.executeScript(`return !!document.querySelector('[data-testid="conversation-row"][data-conversation-id="${id}"]');`),
        { what: `the row of ${id}` },
      );
    }

    if (PARTS.has('open')) {
      // (c) Opening the long conversation, each time coming from the short one.
      const settle = () => sleep(1500);
      const open = async (id, pairs) => {
        const r = await driver.executeAsyncScript(OPEN_SCRIPT, id, lastWords(pairs - 1));
        if (r.error) throw new Error(r.error);
        return r;
      };
      await open(SHORT_ID, 1);
      const opens = [];
      let growth = NaN;
      for (let run = 0; run < OPENS; run++) {
        await settle();
        const before = webProcessMemory(home);
        opens.push(await open(LONG_ID, PAIRS));
        if (run === 0) {
          await settle();
          growth = webProcessMemory(home) - before;
          await screenshot(driver, 'bench-chat-long');
        }
        if (run < OPENS - 1) await open(SHORT_ID, 1);
      }
      // Right after a conversation opens, the column's scroll events are not taken as the user's for a moment.
      await sleep(1000);
      const first = await driver.executeAsyncScript(FIRST_MESSAGE_SCRIPT, 'Question 1:');
      if (first.error) throw new Error(first.error);
      await screenshot(driver, 'bench-chat-first-message');
      await open(SHORT_ID, 1);

      // The floors: the same texts as a static page over the short conversation, once only the
      // turns the chat view had in the page (what is on screen and just around it: the honest
      // floor), once all of them (for scale: the view draws only what can be seen).
      const texts = longMessages.map((m) => m.content);
      const onScreen = texts.slice(-2 * Math.max(1, opens[0].turns));
      const staticPage = async (list, measureMemory) => {
        const times = [];
        let elements = 0;
        let growth = NaN;
        for (let run = 0; run < OPENS; run++) {
          await settle();
          const before = webProcessMemory(home);
          const b = await driver.executeAsyncScript(BASELINE_SCRIPT, list, measureMemory && run === 0);
          if (b.error) throw new Error(b.error);
          times.push(b.ms);
          elements = b.elements;
          if (measureMemory && run === 0) {
            await settle();
            growth = webProcessMemory(home) - before;
            await driver.executeScript('window.__tarvolenBench.removePlainMarkdown();');
          }
        }
        return { ms: median(times), elements, growth };
      };
      const shown = await staticPage(onScreen, false);
      const whole = await staticPage(texts, true);
      const reopen = opens.length > 1 ? median(opens.slice(1).map((r) => r.ms)) : NaN;
      console.log(`\n(c) opening a conversation of ${PAIRS * 2} messages (${PAIRS} answers with a code block each, ${f(bytes / 1e6, 1)} MB on disk),`);
      console.log(`    ms from the click on its row to the second frame after its newest turn is in the page (${OPENS} opens, coming from a short conversation)`);
      console.log(`    first open (file read and parsed):  ${f(opens[0].ms, 0)}   re-open: ${f(reopen, 0)}`);
      console.log(`    turns in the page: ${opens[0].turns} of ${PAIRS}; elements in the page: ${opens[0].elements}; web process memory +${f(mib(growth), 0)} MiB`);
      console.log(`    the first message shown after a jump to the top: ${f(first.ms, 0)} ms`);
      console.log(`    static page of the ${onScreen.length} messages of those turns (react-markdown alone, no highlighting): median ${f(shown.ms, 0)} ms, ${shown.elements} elements`);
      console.log(`    static page of all ${texts.length} messages: median ${f(whole.ms, 0)} ms, ${whole.elements} elements, +${f(mib(whole.growth), 0)} MiB`);
      summary.push(
        ['open 2,000 messages: newest turn painted', opens[0].ms, 'ms', 'static page, turns on screen', shown.ms, 1.5],
        ['  re-open', reopen, 'ms', 'static page, turns on screen', shown.ms, 1.5],
        ['  elements in the page', opens[0].elements, '', 'static page, turns on screen', shown.elements, null],
        ['  memory growth (web process)', mib(growth), 'MiB', 'static page, all messages', mib(whole.growth), 1.5],
        ['  jump to the first message', first.ms, 'ms', 'under 1 s', 1000, 1],
      );
    }

    if (PARTS.has('stream')) {
      // (d) and (e): a fresh task for each streamed answer.
      const newTask = async (prompt) => {
        await driver.executeScript('document.querySelector(\'[data-testid="nav-new-task"]\').click();');
        const input = await waitFor(async () => (await driver.findElements(byTestId('chat-input')))[0], { what: 'the chat input' });
        await input.sendKeys(prompt);
        await driver.findElement(byTestId('send-button')).click();
      };
      const streamEnded = () =>
        waitFor(
          () =>
            driver.executeScript(
              `const p = window.__benchProbe;
               return p.endFrame !== null && !document.querySelector('[data-testid="stop-button"]');`,
            ),
          { timeout: SECONDS * 1000 * 10 + 60000, interval: 200, what: 'the end of the streamed answer' },
        );
      const streamStarted = () =>
        waitFor(() => driver.executeScript('return window.__benchProbe.streamingFrames.length > 0;'), {
          timeout: 30000,
          interval: 20,
          what: 'the first streamed words',
        });
      // One key at a time to whatever has the focus: the composer. Each key waits for the page
      // to take it, so a busy page also slows the typist down, as it would a person.
      const typeKeys = async (count, until = () => false) => {
        for (let i = 0; i < count && !until(); i++) {
          await driver.actions().sendKeys('abcdefghijklmnopqrstuvwxyz'[i % 26]).perform();
          await sleep(KEY_INTERVAL);
        }
      };

      // The display's own frame time, on a quiet page.
      await driver.executeScript(PROBE_SCRIPT);
      await sleep(1000);
      const quiet = await driver.executeScript(TAKE_PROBE_SCRIPT);
      const interval = stats(quiet.frames.slice(1).map((t, i) => t - quiet.frames[i])).median;

      await driver.executeScript(PROBE_SCRIPT);
      await newTask('Write a long answer with code.');
      await streamStarted();
      await streamEnded();
      const alone = await driver.executeScript(TAKE_PROBE_SCRIPT);
      await screenshot(driver, 'bench-chat-streamed');

      // Idle typing in the composer of that (now finished) conversation, as the reference.
      const composer = await driver.findElement(byTestId('chat-input'));
      await composer.click();
      await driver.executeScript(PROBE_SCRIPT);
      await driver.executeScript('window.__benchProbe.keysOn = true;');
      await typeKeys(KEYS);
      await sleep(300);
      const idle = await driver.executeScript(TAKE_PROBE_SCRIPT);

      await driver.executeScript(PROBE_SCRIPT);
      await newTask('Write another long answer with code.');
      await streamStarted();
      await (await driver.findElement(byTestId('chat-input'))).click();
      await driver.executeScript('window.__benchProbe.keysOn = true;');
      let ended = false;
      const ending = streamEnded().finally(() => (ended = true));
      await typeKeys(Infinity, () => ended);
      await ending;
      const typing = await driver.executeScript(TAKE_PROBE_SCRIPT);

      console.log(`\n(d) streaming ${tokens.length} tokens at ${RATE} a second from the fake model server; frames from the first with streaming text`);
      console.log(`    to the one that shows the whole answer; the display's idle frame time is ${f(interval)} ms`);
      const frameCount = renderStream(reply, '/v1/messages').split('\n\n').length - 1;
      const aloneFigures = frameFigures(alone, interval, fake.requests[0], frameCount);
      const typingFigures = frameFigures(typing, interval, fake.requests[1], frameCount);
      printFrames('answer alone', aloneFigures);
      printFrames('while typing', typingFigures);
      summary.push(
        [`frame time while streaming ${RATE} tokens/s (median)`, aloneFigures.s.median, 'ms', 'idle frame', interval, 1.3],
        [`  p90 over the whole ${SECONDS} s answer`, aloneFigures.s.p90, 'ms', 'at most 50 ms', 50, 1],
        ['  p90 while typing into it', typingFigures.s.p90, 'ms', 'at most 50 ms', 50, 1],
      );

      console.log(`\n(e) typing into the composer, ms from the key event to the end of the first frame that shows the character`);
      console.log(`    (keys ${KEY_INTERVAL} ms apart: ${KEYS} into the idle composer, then until the answer ends; "queued" = key event to its handler)`);
      console.log(`    ${'phase'.padEnd(22)}${'n'.padStart(5)}${'median'.padStart(9)}${'p90'.padStart(9)}${'p99'.padStart(9)}${'max'.padStart(9)}${'queued p50'.padStart(12)}`);
      const idleKeys = keyFigures(idle.keys, false);
      const streamingKeys = keyFigures(typing.keys, true);
      printKeys('idle', idleKeys);
      printKeys('while streaming', streamingKeys);
      const missing = fake.requests.length - 2;
      if (missing) console.log(`\n    note: the fake server saw ${fake.requests.length} model requests, expected 2`);
      summary.push(
        ['key-to-paint while streaming (median)', streamingKeys.latency.median, 'ms', 'idle', idleKeys.latency.median, 1.5],
        ['  p90', streamingKeys.latency.p90, 'ms', 'at most 100 ms', 100, 1],
      );
    }

    if (PARTS.has('store')) {
      // (f) and (g): the large conversation's file, from the page and from node, taking turns.
      const file = messageFile(home, BIG_ID);
      const appendsApp = [];
      const appendsFloor = [];
      const pings = [];
      const workerCalls = [];
      const bareAppends = [];
      let n = 0;
      // Taking turns within each sample, so that every figure meets the same state of the machine.
      for (let sample = 0; sample < STORE_SAMPLES; sample++) {
        const batch = Array.from({ length: STORE_APPENDS + 1 }, () => ({
          id: `appended-${n++}`,
          role: 'user',
          content: 'One more question about the report, appended to a long conversation.',
          timestamp: Date.now(),
        }));
        const ms = await driver.executeAsyncScript(APPEND_SCRIPT, BIG_ID, batch);
        if (typeof ms !== 'number') throw new Error(ms.error);
        appendsApp.push(ms);
        appendsFloor.push(nodeAppends(file, STORE_APPENDS));
        const ping = await driver.executeAsyncScript(PING_SCRIPT, 100);
        if (typeof ping === 'number') pings.push(ping);
        const line = `${JSON.stringify({ id: `bare-${sample}`, role: 'user', content: 'A line appended by a bare command.', timestamp: Date.now() })}\n`;
        const times = await driver.executeAsyncScript(CALL_TIMES_SCRIPT, file, line, STORE_APPENDS);
        if (times.error) throw new Error(times.error);
        workerCalls.push(times.worker);
        bareAppends.push(times.append);
      }
      const loadsApp = [];
      const readsApp = [];
      const loadsFloor = [];
      let loaded = 0;
      for (let sample = 0; sample < STORE_SAMPLES; sample++) {
        const r = await driver.executeAsyncScript(LOAD_SCRIPT, BIG_ID, file);
        if (r.error) throw new Error(r.error);
        loadsApp.push(r.ms);
        readsApp.push(r.readMs);
        loaded = r.count;
        loadsFloor.push(nodeLoad(file).ms);
      }
      const size = fs.statSync(file).size;
      console.log(`\n(f) appending one message to a conversation of ${f(size / 1e6, 1)} MB, ms each (${STORE_SAMPLES} samples of ${STORE_APPENDS} appends in a row)`);
      console.log(`    from the page, until the line is on disk: median ${f(median(appendsApp), 2)}  min ${f(Math.min(...appendsApp), 2)}  max ${f(Math.max(...appendsApp), 2)}`);
      console.log(`    node, one line appended and fdatasync:    median ${f(median(appendsFloor), 2)}  min ${f(Math.min(...appendsFloor), 2)}  max ${f(Math.max(...appendsFloor), 2)}`);
      console.log(`    of which, measured beside it in the page:`);
      if (pings.length) console.log(`      the web view's bare message round trip: median ${f(median(pings), 2)} (part of every call from the page)`);
      console.log(`      a command answered from a worker thread: median ${f(median(workerCalls), 2)} (round trip, arguments, path check, two thread hops)`);
      console.log(`      "append_lines" without the storage:      median ${f(median(bareAppends), 2)} (the same call, plus the append and its fdatasync)`);
      console.log(`      what the append itself adds:            ${f(median(bareAppends) - median(workerCalls), 2)} (against the floor's ${f(median(appendsFloor), 2)})`);
      console.log(`\n(g) loading that conversation (${loaded} messages), ms (${STORE_SAMPLES} loads of each kind)`);
      console.log(`    in the page:                          median ${f(median(loadsApp), 0)}  min ${f(Math.min(...loadsApp), 0)}  max ${f(Math.max(...loadsApp), 0)}`);
      console.log(`      of which the text reaching the page: median ${f(median(readsApp), 0)} (read alone, right after)`);
      console.log(`    node, read + split + JSON.parse:      median ${f(median(loadsFloor), 0)}  min ${f(Math.min(...loadsFloor), 0)}  max ${f(Math.max(...loadsFloor), 0)}`);
      summary.unshift(
        [`append one message to a ${f(size / 1e6, 0)} MB conversation`, median(appendsApp), 'ms', 'append one line + fdatasync', median(appendsFloor), 3],
        [`load a ${f(size / 1e6, 0)} MB conversation`, median(loadsApp), 'ms', 'node read + split + parse', median(loadsFloor), 1.3],
      );
    }

    console.log('\nSummary: each figure beside its floor, measured in this run');
    console.log(`    ${'what'.padEnd(50)}${'now'.padStart(12)}   ${'floor'.padEnd(30)}${'value'.padStart(10)}${'ratio'.padStart(9)}${'target'.padStart(9)}`);
    for (const [what, now, unit, floorWhat, floor, target] of summary) {
      const digits = now < 10 ? 2 : 0;
      const shown = `${f(now, digits)}${unit ? ` ${unit}` : ''}`;
      const floorShown = `${f(floor, floor < 10 ? 2 : 0)}${unit ? ` ${unit}` : ''}`;
      const ratio = `${f(now / floor, 2)}x`;
      const goal = target === null ? '' : `${f(target, 1)}x`;
      console.log(`    ${what.padEnd(50)}${shown.padStart(12)}   ${floorWhat.padEnd(30)}${floorShown.padStart(10)}${ratio.padStart(9)}${goal.padStart(9)}`);
    }
  } finally {
    await envr.close();
    await fake.close();
  }
}

await main();
