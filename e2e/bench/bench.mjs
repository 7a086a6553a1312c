// Prints figures for the bridge and for start-up; asserts nothing about time.
//  (a) round trip of a trivial command through core.invoke against a bare script-message
//      round trip (the host's tarvolenPing handler) in the same web view;
//  (b) cold start: from asking WebKitWebDriver for a session (which spawns the binary) to
//      the first paint of the interface and to data-testid="app-root" being in the page,
//      against a bare WebKitGTK window (native/bench/webkit_floor.cpp) started the same way.
//  (c) HTTP bodies of 1, 8 and 32 MB from a local server, read in the page through the HTTP
//      commands as the interface's platformFetch reads them (pieces of bytes as bulk calls),
//      against node's own fetch of the same address;
//  (d) text files of 8 and 32 MB written and read from the page through "plugin:fs|..." as bulk
//      calls, against node writing and reading the same file;
//  (e) one line appended to a file from the page with "append_lines" (on disk when it answers),
//      against node's open, write, fdatasync and close of the same file; beside it the bare
//      script-message round trip and a command that touches no disk, for what each layer adds.
// Tunables (environment): BENCH_WARMUP calls of each kind before measuring (default 500),
// BENCH_BATCHES measured batches of each kind (200), BENCH_BATCH calls per batch (50),
// BENCH_COLD_RUNS fresh starts (5), BENCH_HTTP_RUNS fetches of each body size (5),
// BENCH_FILE_RUNS writes and reads of each text size (5), BENCH_APPENDS appends in a sample (200),
// BENCH_APPEND_SAMPLES samples of appends (7).
import { launchApp, screenshot, startEnvironment, waitFor, byTestId, APP_BINARY } from '../lib/harness.mjs';
import webdriver from 'selenium-webdriver';
import seleniumHttp from 'selenium-webdriver/http/index.js';

const { Capabilities, WebDriver } = webdriver;
import { CALL_TIMES_SCRIPT, f, num, stats } from './figures.mjs';
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const WARMUP = num('BENCH_WARMUP', 500);
const BATCHES = num('BENCH_BATCHES', 200);
const BATCH = num('BENCH_BATCH', 50);
const COLD_RUNS = num('BENCH_COLD_RUNS', 5);
const HTTP_RUNS = num('BENCH_HTTP_RUNS', 5);
const FILE_RUNS = num('BENCH_FILE_RUNS', 5);
const APPENDS = num('BENCH_APPENDS', 200);
const APPEND_SAMPLES = num('BENCH_APPEND_SAMPLES', 7);

// Runs in the page. performance.now() is coarsened to whole milliseconds in WebKit, too coarse
// for one sub-millisecond call, so each sample is a batch of sequential calls, divided out.
// The two kinds alternate batch by batch so drift in the machine's load hits both alike.
const ROUND_TRIP_SCRIPT = `
const [warmup, batches, batch, done] = arguments;
const ping = (x) => window.webkit.messageHandlers.tarvolenPing.postMessage(x);
const invoke = () => window.__TARVOLEN__.core.invoke('plugin:app|version');
(async () => {
  if (!window.webkit?.messageHandlers?.tarvolenPing) throw new Error('no tarvolenPing handler (is the binary started with --automation?)');
  const echoed = await ping(7);
  if (echoed !== 7) throw new Error('tarvolenPing echoed ' + JSON.stringify(echoed));
  const version = await invoke();
  if (version !== '0.1.2') throw new Error('plugin:app|version answered ' + JSON.stringify(version));
  for (let i = 0; i < warmup; i++) { await ping(i); await invoke(); }
  const out = { ping: [], invoke: [], resolution: 0 };
  for (let b = 0; b < batches; b++) {
    for (const kind of (b % 2 ? ['invoke', 'ping'] : ['ping', 'invoke'])) {
      const t0 = performance.now();
      if (kind === 'ping') for (let i = 0; i < batch; i++) await ping(i);
      else for (let i = 0; i < batch; i++) await invoke();
      out[kind].push(((performance.now() - t0) * 1000) / batch);
    }
  }
  let a = performance.now(), b = a;
  while (b === a) b = performance.now();
  out.resolution = b - a;
  return out;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

async function roundTrips() {
  const app = await launchApp('bench', { ready: 'bridge' });
  try {
    const calls = 2 * (WARMUP + BATCHES * BATCH);
    await app.driver.manage().setTimeouts({ script: Math.max(60000, calls * 5) });
    const r = await app.driver.executeAsyncScript(ROUND_TRIP_SCRIPT, WARMUP, BATCHES, BATCH);
    if (r.error) throw new Error(r.error);
    const ping = stats(r.ping);
    const inv = stats(r.invoke);
    console.log(`\n(a) round trip, µs per call: each figure is one batch's mean over ${BATCH} sequential calls`);
    console.log(`    (${BATCHES} batches of each kind after ${WARMUP} warm-up calls; page clock step ${f(r.resolution, 3)} ms)`);
    console.log(`    ${'kind'.padEnd(36)}${'median'.padStart(8)}${'p95'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}`);
    for (const [label, s] of [
      ['tarvolenPing (bare script message)', ping],
      ["core.invoke('plugin:app|version')", inv],
    ]) {
      console.log(`    ${label.padEnd(36)}${f(s.median).padStart(8)}${f(s.p95).padStart(9)}${f(s.min).padStart(9)}${f(s.max).padStart(9)}`);
    }
    console.log(`    ratio invoke/ping: median ${f(inv.median / ping.median, 2)}x, p95 ${f(inv.p95 / ping.p95, 2)}x`);
  } finally {
    await app.stop();
  }
}

// The paint and DOM milestones of the page now shown, in ms since its navigation began,
// with the page's time origin; paint entries are recorded a little after the paint itself,
// so this waits for one (briefly).
const PAINT_SCRIPT = `const done = arguments[0];
const paint = (n) => performance.getEntriesByName(n, 'paint')[0]?.startTime ?? null;
const report = () => {
  const nav = performance.getEntriesByType('navigation')[0];
  done({ origin: performance.timeOrigin, fp: paint('first-paint'), fcp: paint('first-contentful-paint'),
         dcl: nav ? nav.domContentLoadedEventEnd : null });
};
if (paint('first-contentful-paint') !== null) report();
else {
  new PerformanceObserver((list, obs) => {
    if (list.getEntriesByName('first-contentful-paint').length) { obs.disconnect(); report(); }
  }).observe({ type: 'paint', buffered: true });
  setTimeout(report, 5000);
}`;

// One fresh start of `binary` (ours, or the bare WebKitGTK floor) in a new X server, bus and
// empty HOME: ms from the session request that spawns it to each milestone. `shot` names a
// screenshot of the window taken once the milestones are read.
async function coldStart(binary, args, shot) {
  const envr = await startEnvironment('bench-cold');
  try {
    const t0 = Date.now();
    const driver = binary === APP_BINARY ? await envr.newSession() : await floorSession(envr, binary, args);
    try {
      const tSession = Date.now();
      await waitFor(async () => (await driver.findElements(byTestId('app-root'))).length > 0, {
        timeout: 60000,
        interval: 5,
        what: 'data-testid="app-root"',
      });
      const tRoot = Date.now();
      const page = await driver.executeAsyncScript(PAINT_SCRIPT);
      const since = (rel) => (rel === null ? NaN : page.origin + rel - t0);
      if (shot) await screenshot(driver, shot).catch(() => {});
      return {
        row: { session: tSession - t0, navigation: page.origin - t0, dcl: since(page.dcl), fcp: since(page.fcp ?? page.fp), root: tRoot - t0 },
      };
    } finally {
      if (binary !== APP_BINARY) await driver.quit().catch(() => {});
    }
  } finally {
    await envr.close();
  }
}

// The harness's sessions always start our binary; the floor gets one of its own, the same way.
async function floorSession(envr, binary, args) {
  const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } });
  const driver = WebDriver.createSession(new seleniumHttp.Executor(new seleniumHttp.HttpClient(envr.driverUrl)), caps);
  await driver.getSession();
  return driver;
}

// Bytes the interface's first document loads before it can show anything: the page, its
// entry module and its style sheet, as built.
function firstLoadBytes() {
  const dist = path.join(path.dirname(APP_BINARY), '..', 'ui', 'dist');
  try {
    const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
    const refs = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
    return refs.reduce((n, ref) => n + fs.statSync(path.join(dist, ref)).size, Buffer.byteLength(html));
  } catch {
    return 512 * 1024;
  }
}

async function coldStarts() {
  const floorBinary = process.env.BENCH_FLOOR_BINARY ?? path.join(path.dirname(APP_BINARY), 'bench-webkit-floor');
  const hasFloor = fs.existsSync(floorBinary);
  const pageKb = Math.round(firstLoadBytes() / 1024);
  const rows = { ours: [], floor: [] };
  for (let run = 1; run <= COLD_RUNS; run++) {
    // Ours and the floor alternate, so drift in the machine's load hits both alike.
    // The last start's window is kept as a screenshot: the first screen as the figure saw it.
    rows.ours.push((await coldStart(APP_BINARY, [], run === COLD_RUNS ? 'bench-cold' : null)).row);
    if (hasFloor) rows.floor.push((await coldStart(floorBinary, [`--page-kb=${pageKb}`])).row);
  }
  console.log(`\n(b) cold start, ms from the session request that spawns the binary (${COLD_RUNS} runs of each, each with a new X server, bus and empty HOME)`);
  console.log(`    floor: a bare WebKitGTK window of the same size loading a static page of ${pageKb} KB (the interface's first document,`);
  console.log(`    entry module and style sheet) from a custom scheme, started by WebKitWebDriver the same way${hasFloor ? '' : ` (not built: ${floorBinary})`}`);
  console.log(`    ${'milestone'.padEnd(36)}${'median'.padStart(8)}${'min'.padStart(9)}${'max'.padStart(9)}${'floor'.padStart(9)}${'ratio'.padStart(8)}`);
  for (const [label, key] of [
    ['session ready (driver answered)', 'session'],
    ['page navigation started', 'navigation'],
    ['DOMContentLoaded done', 'dcl'],
    ['first contentful paint', 'fcp'],
    ['app-root seen by the driver', 'root'],
  ]) {
    const s = stats(rows.ours.map((r) => r[key]));
    const fl = stats(rows.floor.map((r) => r[key])).median;
    console.log(`    ${label.padEnd(36)}${f(s.median, 0).padStart(8)}${f(s.min, 0).padStart(9)}${f(s.max, 0).padStart(9)}` +
      `${f(fl, 0).padStart(9)}${(hasFloor ? `${f(s.median / fl, 2)}x` : '').padStart(8)}`);
  }
  console.log(`    per run (session / fcp / app-root): ${rows.ours.map((r) => `${r.session}/${f(r.fcp, 0)}/${r.root}`).join('  ')}`);
  if (hasFloor) console.log(`    floor per run:                      ${rows.floor.map((r) => `${r.session}/${f(r.fcp, 0)}/${r.root}`).join('  ')}`);
  console.log('    (target: the interface on screen, app-root, within 1.5x of the floor)');
}

// Runs in the page: fetch, send, then pieces of bytes until an empty one; ms and bytes.
const HTTP_BODY_SCRIPT = `
const [url, done] = arguments;
const core = window.__TARVOLEN__.core;
(async () => {
  const t0 = performance.now();
  const rid = await core.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [] } });
  const head = await core.invoke('plugin:http|fetch_send', { rid });
  const parts = [];
  let n = 0;
  for (;;) {
    const bytes = await core.invokeBulk('plugin:http|fetch_read_body', { rid: head.rid, bytes: true }, { answer: 'bytes' });
    if (bytes.length === 0) break;
    parts.push(bytes);
    n += bytes.length;
  }
  const all = new Uint8Array(n);
  let o = 0;
  for (const p of parts) { all.set(p, o); o += p.length; }
  return { ms: performance.now() - t0, bytes: n, last: all[n - 1] };
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

async function httpBodies() {
  const sizes = [1, 8, 32];
  const bodies = new Map(sizes.map((mb) => [mb, crypto.randomBytes(mb * 1024 * 1024)]));
  const server = http.createServer((req, res) => {
    const body = bodies.get(Number(req.url.slice(1)));
    if (!body) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const app = await launchApp('bench-http');
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    console.log(`\n(c) HTTP body from a local server, ms (median of ${HTTP_RUNS} runs each, page and node alternating)`);
    console.log(`    ${'size'.padEnd(8)}${'page'.padStart(9)}${'node fetch'.padStart(12)}${'ratio'.padStart(8)}`);
    for (const mb of sizes) {
      const page = [];
      const node = [];
      // One untimed fetch of each kind first.
      const warm = await app.driver.executeAsyncScript(HTTP_BODY_SCRIPT, `${base}/${mb}`);
      if (warm.error) throw new Error(warm.error);
      await (await fetch(`${base}/${mb}`)).arrayBuffer();
      for (let i = 0; i < HTTP_RUNS; i++) {
        const r = await app.driver.executeAsyncScript(HTTP_BODY_SCRIPT, `${base}/${mb}`);
        if (r.error) throw new Error(r.error);
        if (r.bytes !== bodies.get(mb).length || r.last !== bodies.get(mb)[r.bytes - 1]) throw new Error(`page read ${r.bytes} bytes of ${mb} MB`);
        page.push(r.ms);
        const t0 = performance.now();
        const got = await (await fetch(`${base}/${mb}`)).arrayBuffer();
        node.push(performance.now() - t0);
        if (got.byteLength !== bodies.get(mb).length) throw new Error('node read a short body');
      }
      const p = stats(page).median;
      const n = stats(node).median;
      console.log(`    ${`${mb} MB`.padEnd(8)}${f(p).padStart(9)}${f(n).padStart(12)}${`${f(p / n, 2)}x`.padStart(8)}`);
    }
  } finally {
    await app.stop();
    server.close();
  }
}

// Runs in the page: the text written and read back as the interface does it, as bulk calls;
// ms of each and the length read. Then the
// web view's own cost of moving the text: the bare script-message handler echoes it, both ways.
const TEXT_FILE_SCRIPT = `
const [file, unit, count, done] = arguments;
const core = window.__TARVOLEN__.core;
(async () => {
  // Built once and made flat, like node's text: a text built anew by repeat() is a rope, which
  // the first reading of it would flatten inside the timing.
  const texts = (window.__benchTexts ??= new Map());
  if (!texts.has(count)) {
    const built = unit.repeat(count);
    built.charCodeAt(built.length - 1);
    texts.clear();
    texts.set(count, built);
  }
  const text = texts.get(count);
  const t0 = performance.now();
  await core.invokeBulk('plugin:fs|write_text_file', { path: file }, { body: text, bodyAt: '/data' });
  const t1 = performance.now();
  const back = await core.invokeBulk('plugin:fs|read_text_file', { path: file }, { answer: 'text' });
  const t2 = performance.now();
  const echoed = await window.webkit.messageHandlers.tarvolenPing.postMessage(text);
  const t3 = performance.now();
  return { write: t1 - t0, read: t2 - t1, echo: t3 - t2, same: back === text && echoed.length === text.length };
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

/** The folder the interface keeps its data in, inside the environment's HOME. */
const dataDir = (app) => path.join(app.env.dirs.home, 'Library', 'Application Support', 'ai.tarvolen.desktop');

async function textFiles() {
  // Lines of English and Chinese text: the escaping and UTF-8 a file's text goes through.
  const unit = 'A line of notes with some 中文文字 in it, and a number 1234567890.\n';
  const app = await launchApp('bench-files');
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const dir = path.join(dataDir(app), 'bench');
    fs.mkdirSync(dir, { recursive: true });
    console.log(`\n(d) a text file written and read from the page, ms (median of ${FILE_RUNS} runs each, page and node alternating)`);
    console.log(`    ${'size'.padEnd(8)}${'write'.padStart(9)}${'node'.padStart(9)}${'ratio'.padStart(8)}${'read'.padStart(10)}${'node'.padStart(9)}${'ratio'.padStart(8)}${'echo'.padStart(10)}`);
    for (const mb of [8, 32]) {
      const count = Math.round((mb * 1024 * 1024) / Buffer.byteLength(unit));
      const text = unit.repeat(count);
      const file = path.join(dir, `text-${mb}.txt`);
      const rows = { write: [], read: [], echo: [], nodeWrite: [], nodeRead: [] };
      // One untimed round first, as node's first write and read are not the ones timed either.
      fs.writeFileSync(file, text);
      fs.readFileSync(file, 'utf8');
      const warm = await app.driver.executeAsyncScript(TEXT_FILE_SCRIPT, file, unit, count);
      if (warm.error) throw new Error(warm.error);
      for (let i = 0; i < FILE_RUNS; i++) {
        const r = await app.driver.executeAsyncScript(TEXT_FILE_SCRIPT, file, unit, count);
        if (r.error) throw new Error(r.error);
        if (!r.same) throw new Error(`the page read back other text than it wrote (${mb} MB)`);
        for (const k of ['write', 'read', 'echo']) rows[k].push(r[k]);
        let t0 = performance.now();
        fs.writeFileSync(file, text);
        rows.nodeWrite.push(performance.now() - t0);
        t0 = performance.now();
        if (fs.readFileSync(file, 'utf8').length !== text.length) throw new Error('node read a short file');
        rows.nodeRead.push(performance.now() - t0);
      }
      const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, stats(v).median]));
      console.log(`    ${`${mb} MB`.padEnd(8)}${f(m.write).padStart(9)}${f(m.nodeWrite).padStart(9)}${`${f(m.write / m.nodeWrite, 2)}x`.padStart(8)}` +
        `${f(m.read).padStart(10)}${f(m.nodeRead).padStart(9)}${`${f(m.read / m.nodeRead, 2)}x`.padStart(8)}${f(m.echo).padStart(10)}`);
    }
    console.log('    (target: each within 2x of node at 8 and 32 MB; echo: the same text sent to the bare script-message');
    console.log('    handler and back, what the web view itself spends moving it once each way)');
  } finally {
    await app.stop();
  }
}


/** The floor: one line added to the file and flushed with fdatasync, ms each. */
function nodeAppends(file, line, count) {
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    const fd = fs.openSync(file, 'a');
    fs.writeSync(fd, line);
    fs.fdatasyncSync(fd);
    fs.closeSync(fd);
  }
  return (performance.now() - started) / count;
}

async function appends() {
  const app = await launchApp('bench-appends');
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const dir = path.join(dataDir(app), 'conversations', 'bench');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'messages.jsonl');
    const line = `${JSON.stringify({ id: 'bench', role: 'user', content: 'A line appended from the page.', timestamp: Date.now() })}\n`;
    fs.writeFileSync(file, line.repeat(1000));
    const rows = { ping: [], worker: [], append: [], floor: [] };
    for (let sample = 0; sample < APPEND_SAMPLES; sample++) {
      const t = await app.driver.executeAsyncScript(CALL_TIMES_SCRIPT, file, line, APPENDS);
      if (t.error) throw new Error(t.error);
      for (const k of ['ping', 'worker', 'append']) rows[k].push(t[k]);
      rows.floor.push(nodeAppends(file, line, APPENDS));
    }
    const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, stats(v).median]));
    console.log(`\n(e) one line appended from the page, ms each (median of ${APPEND_SAMPLES} samples of ${APPENDS} in a row)`);
    console.log(`    "append_lines", on disk when it answers:   ${f(m.append, 3)}`);
    console.log(`    node open + write + fdatasync + close:     ${f(m.floor, 3)}   ratio ${f(m.append / m.floor, 2)}x (target 3x)`);
    console.log(`    of which: the bare message round trip ${f(m.ping, 3)}, a command that touches no disk ("plugin:fs|exists") ${f(m.worker, 3)}`);
  } finally {
    await app.stop();
  }
}

// BENCH_SECTIONS picks sections by letter ("de"), for looking at one figure at a time.
const only = process.env.BENCH_SECTIONS ?? 'abcde';
console.log(`Tarvolen bench: ${APP_BINARY}`);
if (only.includes('a')) await roundTrips();
if (only.includes('c')) await httpBodies();
if (only.includes('d')) await textFiles();
if (only.includes('e')) await appends();
if (only.includes('b')) await coldStarts();
