// Prints figures for the chat view in the real window; asserts nothing about time.
//  (c) opening a long conversation with code blocks: from the click on its row to the newest
//      turn painted, and to the second frame after its last turn is in the page; against the same Markdown rendered by
//      react-markdown alone (with the same Markdown plugins) in the same page;
//  (d) an answer streaming from the fake model server at a steady token rate: frame times and
//      dropped frames, from a requestAnimationFrame probe in the page;
//  (e) typing into the composer, idle and while an answer streams: from the key event to the
//      end of the first frame that shows the character.
// Tunables (environment): BENCH_CHAT_MESSAGES messages in the long conversation (default 2000),
// BENCH_CHAT_OPENS opens of each kind (2: the first, which reads the file, and re-opens),
// BENCH_STREAM_RATE tokens a second (2000), BENCH_STREAM_SECONDS length of each streamed answer
// (10), BENCH_TYPE_KEYS keys typed into the idle composer (40), BENCH_TYPE_INTERVAL_MS between
// keys (150); while an answer streams, keys go at that pace until it ends.
import fs from 'node:fs';
import path from 'node:path';
import { renderStream, startFakeModelServer } from '../fake-model/server.mjs';
import { APP_BINARY, START_PAGE, byTestId, screenshot, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { restartWithSettings } from '../lib/chat.mjs';
import { f, num, stats } from './figures.mjs';

const PAIRS = Math.max(1, Math.round(num('BENCH_CHAT_MESSAGES', 2000) / 2));
const OPENS = num('BENCH_CHAT_OPENS', 2);
const RATE = num('BENCH_STREAM_RATE', 2000);
const SECONDS = num('BENCH_STREAM_SECONDS', 10);
const KEYS = num('BENCH_TYPE_KEYS', 40);
const KEY_INTERVAL = num('BENCH_TYPE_INTERVAL_MS', 150);

const BENCH_PAGE = `${START_PAGE}?bench=1`;
const LONG_ID = 'bench-long';
const SHORT_ID = 'bench-short';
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

/** The conversation files, written into the data directory before the application starts. */
function seedConversations(home, longMessages) {
  const dir = path.join(home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'conversations');
  const now = Date.now();
  const conversations = [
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

// From the click on the row to the second frame after the conversation's last turn is in the
// page (the first frame paints it; the second starts once that paint is done).
const OPEN_SCRIPT = `
const [id, turns, marker, done] = arguments;
const row = document.querySelector('[data-testid="conversation-row"][data-conversation-id="' + id + '"]');
if (!row) { done({ error: 'no row for ' + id }); return; }
const turnsNow = () => {
  const view = document.querySelector('[data-testid="chat-view"][data-conversation-id="' + id + '"]');
  return view ? view.querySelectorAll('[data-testid="turn"]') : [];
};
const newestIn = (all) => all.length > 0 && all[all.length - 1].textContent.includes(marker);
const ready = () => {
  const all = turnsNow();
  return all.length === turns && newestIn(all);
};
const started = performance.now();
// What the user sees first: the newest turn painted (older turns may still be on their way).
let newestPaintMs = null;
let newestSeen = false;
const observer = new MutationObserver(() => {
  if (!newestSeen && newestIn(turnsNow())) {
    newestSeen = true;
    requestAnimationFrame(() => requestAnimationFrame(() => { newestPaintMs = performance.now() - started; }));
  }
  if (!ready()) return;
  observer.disconnect();
  const inPage = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - started, inPageMs: inPage - started, newestPaintMs })));
});
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
row.click();
setTimeout(() => { observer.disconnect(); done({ error: 'the conversation did not open in time' }); }, 170000);
`;

const BASELINE_SCRIPT = `
const [texts, done] = arguments;
window.__tarvolenBench.renderPlainMarkdown(texts).then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

// A requestAnimationFrame probe: every frame's start time, the frames in which an answer was
// streaming (the streaming text carries data-streaming) and the first frame after them, which
// shows the whole answer. Typed keys: the key event's time (its timeStamp: when the event was
// made, so time spent waiting for a busy page counts), and the end of the first frame whose
// composer holds the character (a task posted from that frame's callback runs once the frame's
// rendering is done).
const PROBE_SCRIPT = `
const probe = { frames: [], streamingFrames: [], endFrame: null, keys: [], running: true, keysOn: false };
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
  if (document.querySelector('[data-streaming]')) probe.streamingFrames.push(t);
  else if (probe.streamingFrames.length && probe.endFrame === null) probe.endFrame = t;
  while (pending.length && pending[0].box.value.length > pending[0].length) {
    ends.push(pending.shift());
    channel.port2.postMessage(0);
  }
  if (probe.running) requestAnimationFrame(frame);
  else document.removeEventListener('keydown', onKey, true);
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
  const slow = gaps.filter((g) => g > 1.5 * s.median || g > 20);
  const missed = gaps.reduce((sum, g) => sum + Math.max(0, Math.round(g / interval) - 1), 0);
  // The page's clock and the server's are both the machine's: both give milliseconds since the epoch.
  const firstShown = probe.origin + first - request.receivedAt;
  const lastShown = probe.origin + last - (request.receivedAt + ((frameCount - 1) * 1000) / RATE);
  return { s, frames: frames.length, seconds: (last - first) / 1000, slow: slow.length, missed, firstShown, lastShown };
}

function printFrames(label, fig) {
  console.log(`    ${label}: answer growing on screen for ${f(fig.seconds, 2)} s (sent over ${SECONDS} s), ${fig.frames} frames, ${f(fig.frames / fig.seconds, 1)} a second`);
  console.log(`      frame time ms: median ${f(fig.s.median)}  p90 ${f(fig.s.p90)}  p99 ${f(fig.s.p99)}  max ${f(fig.s.max)}`);
  console.log(`      first words on screen ${f(fig.firstShown, 0)} ms after the request reached the server; the whole answer ${f(fig.lastShown, 0)} ms after its last word was due to be sent`);
  console.log(`      dropped: ${fig.slow} of ${fig.s.n} frames took over 1.5x the median or over 20 ms; ${fig.missed} display frames were skipped in all`);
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

async function main() {
  console.log(`\nTarvolen chat bench: ${APP_BINARY}`);
  const longMessages = conversationMessages(PAIRS, Date.now() - PAIRS * 60_000 - 3_600_000);
  const tokens = streamTokens(RATE * SECONDS);
  const reply = { turn: { text: tokens, usage: { input: 100, output: tokens.length } }, framesPerSecond: RATE };
  const fake = await startFakeModelServer({ script: { replies: [reply, reply] } });
  const envr = await startEnvironment('bench-chat');
  try {
    const bytes = seedConversations(envr.dirs.home, longMessages);
    const driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 180000, pageLoad: 30000 });
    await waitForAppRoot(driver);
    // The bench page loads with the fake provider set up.
    await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: fake.url }, apiKey: 'sk-bench' });
    await driver.get(BENCH_PAGE);
    await waitForAppRoot(driver);
    await waitFor(() => driver.executeScript('return !!window.__tarvolenBench'), { what: 'the bench module' });
    for (const id of [SHORT_ID, LONG_ID]) {
      await waitFor(
        () => driver.executeScript(`return !!document.querySelector('[data-testid="conversation-row"][data-conversation-id="${id}"]');`),
        { what: `the row of ${id}` },
      );
    }

    // (c) Opening the long conversation, each time coming from the short one; the plain
    // rendering runs over the short one too.
    const openShort = async () => {
      const r = await driver.executeAsyncScript(OPEN_SCRIPT, SHORT_ID, 1, lastWords(0));
      if (r.error) throw new Error(r.error);
    };
    const texts = longMessages.map((m) => m.content);
    const app = [];
    const plain = [];
    let elements = 0;
    await openShort();
    for (let run = 0; run < OPENS; run++) {
      const r = await driver.executeAsyncScript(OPEN_SCRIPT, LONG_ID, PAIRS, lastWords(PAIRS - 1));
      if (r.error) throw new Error(r.error);
      app.push(r);
      if (run === 0) await screenshot(driver, 'bench-chat-long');
      await openShort();
      const b = await driver.executeAsyncScript(BASELINE_SCRIPT, texts);
      if (b.error) throw new Error(b.error);
      plain.push(b.ms);
      elements = b.elements;
    }
    const reopen = stats(app.slice(1).map((r) => r.ms));
    const plainStats = stats(plain);
    console.log(`\n(c) opening a conversation of ${PAIRS * 2} messages (${PAIRS} answers with a code block each, ${f(bytes / 1e6, 1)} MB on disk), ms from the click on its row`);
    console.log(`    to the second frame after its last turn is in the page (${OPENS} opens of each kind, coming from a short conversation)`);
    console.log(`    newest turn painted, first open:    ${f(app[0].newestPaintMs ?? app[0].ms, 0)}; re-open: ${f(stats(app.slice(1).map((r) => r.newestPaintMs ?? r.ms)).median, 0)}`);
    console.log(`    first open, file read and parsed:   ${f(app[0].ms, 0)} (last turn in the page after ${f(app[0].inPageMs, 0)})`);
    if (OPENS === 2) console.log(`    re-open, messages already loaded:   ${f(reopen.median, 0)}`);
    if (OPENS > 2) {
      console.log(`    re-open, messages already loaded:   median ${f(reopen.median, 0)}  min ${f(reopen.min, 0)}  max ${f(reopen.max, 0)}`);
    }
    console.log(`    react-markdown alone, same texts:   median ${f(plainStats.median, 0)}  min ${f(plainStats.min, 0)}  max ${f(plainStats.max, 0)}  (${elements} elements, no highlighting)`);
    const appMedian = OPENS > 1 ? reopen.median : app[0].ms;
    console.log(`    chat view / react-markdown alone: ${f(appMedian / plainStats.median, 2)}x (${OPENS > 1 ? 're-open' : 'first open'} median against the plain median)`);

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
    printFrames('answer alone', frameFigures(alone, interval, fake.requests[0], frameCount));
    printFrames('while typing', frameFigures(typing, interval, fake.requests[1], frameCount));

    console.log(`\n(e) typing into the composer, ms from the key event to the end of the first frame that shows the character`);
    console.log(`    (keys ${KEY_INTERVAL} ms apart: ${KEYS} into the idle composer, then until the answer ends; "queued" = key event to its handler)`);
    console.log(`    ${'phase'.padEnd(22)}${'n'.padStart(5)}${'median'.padStart(9)}${'p90'.padStart(9)}${'p99'.padStart(9)}${'max'.padStart(9)}${'queued p50'.padStart(12)}`);
    printKeys('idle', keyFigures(idle.keys, false));
    printKeys('while streaming', keyFigures(typing.keys, true));
    const missing = fake.requests.length - 2;
    if (missing) console.log(`\n    note: the fake server saw ${fake.requests.length} model requests, expected 2`);
  } finally {
    await envr.close();
    await fake.close();
  }
}

await main();
