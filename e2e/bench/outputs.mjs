// Prints figures for the conversation outputs in the real program; asserts nothing about time.
//  (f) a snapshot of a large file into a conversation's outputs (the page asks, the native side
//      copies) against `cp` of the same file on the same disk, with how much the program's
//      resident memory grew meanwhile (a copy read into memory would grow it by the file's size);
//  (g) a share export of a conversation with many messages and attachments (built, turned into
//      text and written, as the Export button does): time and the peak memory of the page's
//      process, against the same work done plainly by Node (read, Base64, JSON, write).
// Tunables (environment): BENCH_SNAPSHOT_MB size of the file (default 1024), BENCH_SNAPSHOT_RUNS
// runs of each kind (3), BENCH_EXPORT_MESSAGES messages (2000), BENCH_EXPORT_MB attachments in
// all (40, in files of 2 MiB), BENCH_EXPORT_RUNS exports (2).
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { APP_BINARY, START_PAGE, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { f, num, stats } from './figures.mjs';

const SNAPSHOT_MB = num('BENCH_SNAPSHOT_MB', 1024);
const SNAPSHOT_RUNS = num('BENCH_SNAPSHOT_RUNS', 3);
const EXPORT_MESSAGES = num('BENCH_EXPORT_MESSAGES', 2000);
const EXPORT_MB = num('BENCH_EXPORT_MB', 40);
const EXPORT_RUNS = num('BENCH_EXPORT_RUNS', 2);
const FILE_MB = 2;

const MiB = 1024 * 1024;
const BENCH_PAGE = `${START_PAGE}?bench=1`;
const SNAP_ID = 'bench-snapshot';
const EXPORT_ID = 'bench-export';

// ---------------------------------------------------------------------------
// Processes: the program and its page's web process, found by their home folder.

function procStatus(pid) {
  const out = {};
  for (const line of fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const m = /^(\w+):\s+(\d+) kB/.exec(line);
    if (m) out[m[1]] = Number(m[2]) * 1024;
  }
  return out;
}

function findProcesses(home) {
  let app = null;
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(pid, { ppid: String(ppid), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
      if (fs.readlinkSync(`/proc/${pid}/exe`) === APP_BINARY && fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) app = pid;
    } catch {
      // gone, or not ours to read
    }
  }
  if (!app) throw new Error('the program was not found');
  const web = [...parents].find(([, p]) => p.ppid === app && p.comm.startsWith('WebKitWebProces'))?.[0];
  if (!web) throw new Error("the page's web process was not found");
  return { app, web };
}

/** Resets a process's peak resident size to its current one (Linux: "5" into clear_refs). */
const resetPeak = (pid) => fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');

/** Runs `work` and answers its result with how far each process's resident size rose above where it started. */
async function withPeaks(pids, work) {
  const start = {};
  for (const pid of pids) {
    resetPeak(pid);
    start[pid] = procStatus(pid).VmRSS;
  }
  const result = await work();
  const growth = {};
  for (const pid of pids) growth[pid] = procStatus(pid).VmHWM - start[pid];
  return { result, growth };
}

// ---------------------------------------------------------------------------
// Seeded data

function writeRandomFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const fd = fs.openSync(file, 'w');
  const chunk = 8 * MiB;
  for (let done = 0; done < bytes; done += chunk) fs.writeSync(fd, crypto.randomBytes(Math.min(chunk, bytes - done)));
  fs.closeSync(fd);
}

/** The same hash the outputs use for their folders. */
function pathHash(p) {
  let h = 5381;
  for (let i = 0; i < p.length; i++) h = (Math.imul(h, 33) + p.charCodeAt(i)) | 0;
  return (Math.abs(h).toString(36) + p.length.toString(36)).slice(0, 16).padEnd(8, '0');
}

/** A conversation of `count` messages whose tool calls wrote the attachments, seeded with its outputs. */
function seedExport(home) {
  const conversations = path.join(home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'conversations');
  const dir = path.join(conversations, EXPORT_ID);
  const outputs = path.join(dir, 'outputs');
  const files = Math.max(1, Math.round(EXPORT_MB / FILE_MB));
  const entries = {};
  for (let i = 0; i < files; i++) {
    const original = `${home}/reports/part-${i}.pdf`;
    const rel = `files/${pathHash(original)}/part-${i}.pdf`;
    writeRandomFile(path.join(outputs, rel), FILE_MB * MiB);
    entries[original] = {
      originalPath: original,
      basename: `part-${i}.pdf`,
      snapshotRelPath: rel,
      size: FILE_MB * MiB,
      originalMtime: 0,
      snapshottedAt: 0,
      source: 'tool-output',
      refId: `t${i}`,
      refKind: 'write_file',
    };
  }
  fs.writeFileSync(path.join(outputs, 'manifest.json'), JSON.stringify({ version: 1, entries }, null, 2));
  const lines = [];
  const start = Date.now() - EXPORT_MESSAGES * 60_000;
  for (let i = 0; i < EXPORT_MESSAGES; i++) {
    const at = start + i * 60_000;
    if (i % 2 === 0) {
      lines.push({ id: `u${i}`, role: 'user', timestamp: at, content: `Step ${i}: use the key sk-bench${'x'.repeat(24)}${i} and put it in ${home}/reports/part-${i % files}.pdf` });
    } else {
      const part = `${home}/reports/part-${(i >> 1) % files}.pdf`;
      lines.push({
        id: `a${i}`,
        role: 'assistant',
        timestamp: at,
        content: `Done with step ${i}. The report is in \`${part}\`.\n\n${'Details of the work follow here. '.repeat(20)}`,
        toolCalls: [{ id: `t${i}`, name: 'write_file', input: { path: part, content: 'y'.repeat(400) }, isExecuting: false, result: `Successfully wrote 400 characters to ${part}` }],
      });
    }
  }
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'messages.jsonl'), lines.map((m) => `${JSON.stringify(m)}\n`).join(''));
  const now = Date.now();
  const index = {
    version: 1,
    entries: {
      [EXPORT_ID]: { id: EXPORT_ID, title: 'Export bench', createdAt: start, updatedAt: now, messageCount: lines.length, workspacePath: null },
      [SNAP_ID]: { id: SNAP_ID, title: 'Snapshot bench', createdAt: now, updatedAt: now, messageCount: 0, workspacePath: null },
    },
  };
  fs.writeFileSync(path.join(conversations, 'index.json'), JSON.stringify(index, null, 2));
  return { dir, outputs, files };
}

// The plainest way on this machine: Node reads the messages and the files, Base64s them, makes
// one JSON text and writes it. Run in its own process so its peak memory is its own.
const FLOOR_SCRIPT = `
const fs = require('node:fs');
const path = require('node:path');
const [dir, target] = process.argv.slice(1);
const hwm = () => Number(/VmHWM:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
const rss = () => Number(/VmRSS:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
fs.writeFileSync('/proc/self/clear_refs', '5');
const before = rss();
const t0 = performance.now();
const messages = fs.readFileSync(path.join(dir, 'messages.jsonl'), 'utf8').split('\\n').filter(Boolean).map((l) => JSON.parse(l));
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'outputs', 'manifest.json'), 'utf8'));
const attachments = {};
for (const [key, e] of Object.entries(manifest.entries)) {
  attachments[key] = { basename: e.basename, originalPath: key, source: e.source, sizeBytes: e.size, data: fs.readFileSync(path.join(dir, 'outputs', e.snapshotRelPath)).toString('base64') };
}
const text = JSON.stringify({ messages, attachments });
fs.writeFileSync(target, text);
console.log(JSON.stringify({ ms: performance.now() - t0, growth: hwm() - before, chars: text.length }));
`;

// ---------------------------------------------------------------------------

const mb = (bytes) => f(bytes / MiB, 1);

/** Calls a hook of the page's outputs bench module; a failure comes back as {error}. */
const benchCall = (driver, hook, ...args) =>
  driver.executeAsyncScript(
    `const args = [...arguments]; const done = args.pop();
     window.__tarvolenOutputsBench[${JSON.stringify(hook)}](...args).then(done, (e) => done({ error: String((e && e.stack) || e) }));`,
    ...args,
  );

async function main() {
  console.log(`\nTarvolen outputs bench: ${APP_BINARY}`);
  const envr = await startEnvironment('bench-outputs');
  try {
    const home = envr.dirs.home;
    const seeded = seedExport(home);
    const big = path.join(home, 'bench', 'big.bin');
    writeRandomFile(big, SNAPSHOT_MB * MiB);

    const driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 });
    await driver.get(BENCH_PAGE);
    await waitForAppRoot(driver);
    await waitFor(() => driver.executeScript('return !!window.__tarvolenOutputsBench'), { what: 'the bench module' });
    const { app, web } = findProcesses(home);

    // (f) snapshot against cp, alternating, the file in the page cache for both.
    const cpTarget = path.join(home, 'bench', 'cp-copy.bin');
    spawnSync('cp', [big, cpTarget]);
    const snapshotMs = [];
    const cpMs = [];
    let appGrowth = 0;
    for (let run = 0; run < SNAPSHOT_RUNS; run++) {
      const { result, growth } = await withPeaks([app, web], () => benchCall(driver, 'snapshot', SNAP_ID, big));
      if (result.error || !result.copied) throw new Error(`snapshot failed: ${result.error ?? 'nothing copied'}`);
      snapshotMs.push(result.ms);
      appGrowth = Math.max(appGrowth, growth[app], growth[web]);
      const t0 = performance.now();
      const cp = spawnSync('cp', [big, cpTarget]);
      if (cp.status !== 0) throw new Error(`cp failed: ${cp.stderr}`);
      cpMs.push(performance.now() - t0);
    }
    const snap = stats(snapshotMs);
    const cp = stats(cpMs);
    console.log(`\n(f) snapshot of a ${SNAPSHOT_MB} MiB file into a conversation's outputs (${SNAPSHOT_RUNS} runs each, alternating), ms`);
    console.log(`    snapshot (page to native copy and manifest): median ${f(snap.median, 0)}  min ${f(snap.min, 0)}  max ${f(snap.max, 0)}`);
    console.log(`    cp of the same file, same disk:              median ${f(cp.median, 0)}  min ${f(cp.min, 0)}  max ${f(cp.max, 0)}`);
    console.log(`    snapshot / cp: ${f(snap.median / cp.median, 2)}x;  resident memory grew by at most ${mb(appGrowth)} MiB meanwhile (the file is ${SNAPSHOT_MB} MiB)`);
    fs.rmSync(path.join(home, 'bench'), { recursive: true, force: true });
    fs.rmSync(path.join(home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'conversations', SNAP_ID), { recursive: true, force: true });

    // (g) the share export, and the plain floor.
    const target = path.join(home, 'export.tarvolen.json');
    const runs = [];
    for (let run = 0; run < EXPORT_RUNS; run++) {
      const { result, growth } = await withPeaks([app, web], () => benchCall(driver, 'exportForShare', EXPORT_ID, target));
      if (result.error) throw new Error(result.error);
      runs.push({ ...result, web: growth[web], app: growth[app] });
    }
    const floorTarget = path.join(home, 'export-floor.json');
    const floors = [];
    for (let run = 0; run < EXPORT_RUNS; run++) {
      const child = spawnSync(process.execPath, ['-e', FLOOR_SCRIPT, seeded.dir, floorTarget], { encoding: 'utf8' });
      if (child.status !== 0) throw new Error(`floor failed: ${child.stderr}`);
      floors.push(JSON.parse(child.stdout));
    }
    const total = (r) => r.buildMs + r.serializeMs + r.writeMs;
    const last = runs[runs.length - 1];
    const exportMs = stats(runs.map(total));
    const floorMs = stats(floors.map((x) => x.ms));
    const webPeak = Math.max(...runs.map((r) => r.web));
    const appPeak = Math.max(...runs.map((r) => r.app));
    const floorPeak = Math.max(...floors.map((x) => x.growth));
    console.log(`\n(g) share export of ${last.messages} messages and ${seeded.files} attachments of ${FILE_MB} MiB (${EXPORT_RUNS} runs): a ${mb(last.chars)} MiB file, ${last.embedded} embedded, ${last.redactions} redactions`);
    console.log(`    first run: messages loaded ${f(runs[0].loadMs, 0)} ms, then bundle ${f(runs[0].buildMs, 0)} + text ${f(runs[0].serializeMs, 0)} + write ${f(runs[0].writeMs, 0)} ms`);
    console.log(`    export (bundle, text, write):  median ${f(exportMs.median, 0)} ms;  peak memory growth: page ${mb(webPeak)} MiB, native side ${mb(appPeak)} MiB`);
    console.log(`    Node, plainly (read, Base64, JSON, write): median ${f(floorMs.median, 0)} ms;  peak memory growth ${mb(floorPeak)} MiB`);
    console.log(`    export / plain: time ${f(exportMs.median / floorMs.median, 2)}x, memory ${f((webPeak + appPeak) / floorPeak, 2)}x`);
    await driver.quit().catch(() => {});
  } finally {
    await envr.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
