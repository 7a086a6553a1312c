// Prints figures for the MCP client in the real window; asserts nothing about time.
//  (f) tools/call round trips to a trivial local server through the application's transport
//      (page → native process table → server → native → page), against the same calls made by
//      the MCP library's own Node stdio client to the same server; between them, the same calls
//      as bare JSON-RPC lines over the same native commands (what the library adds in the page);
//  (g) start to "connected" for several local servers at once, against the Node client starting
//      as many.
// Tunables (environment): BENCH_MCP_CALLS calls per run (default 1000), BENCH_MCP_RUNS runs of
// each kind (3), BENCH_MCP_SERVERS servers started together (5).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { APP_BINARY, START_PAGE, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { f, num, stats } from './figures.mjs';

const CALLS = num('BENCH_MCP_CALLS', 1000);
const RUNS = num('BENCH_MCP_RUNS', 3);
const SERVERS = num('BENCH_MCP_SERVERS', 5);
const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'trivial-mcp-server.mjs');
const node = process.execPath;
const config = (name) => ({ name, command: node, args: [SERVER] });

/** The library's own client over its own stdio transport: connect, and time `count` calls. */
async function nodeClient(name) {
  const client = new Client({ name: 'bench', version: '1.0.0' }, { capabilities: {} });
  await client.connect(new StdioClientTransport({ command: node, args: [SERVER], stderr: 'ignore' }));
  return client;
}

async function nodeCalls() {
  const client = await nodeClient('node');
  try {
    const started = performance.now();
    let last;
    for (let i = 0; i < CALLS; i++) last = await client.callTool({ name: 'ping', arguments: { n: i } });
    const ms = performance.now() - started;
    if (last?.content?.[0]?.text !== 'pong') throw new Error(`unexpected answer ${JSON.stringify(last)}`);
    return ms;
  } finally {
    await client.close();
  }
}

async function nodeStarts() {
  const started = performance.now();
  const clients = await Promise.all(Array.from({ length: SERVERS }, (_, i) => nodeClient(`s${i}`)));
  const ms = performance.now() - started;
  await Promise.all(clients.map((c) => c.close()));
  return ms;
}

async function main() {
  console.log(`\nTarvolen MCP bench: ${APP_BINARY}`);
  const envr = await startEnvironment('bench-mcp');
  try {
    const driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 });
    await driver.get(`${START_PAGE}?bench=1`);
    await waitForAppRoot(driver);
    await waitFor(() => driver.executeScript('return !!window.__tarvolenMcpBench'), { what: 'the MCP bench module' });
    const page = (script, ...args) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         (async (...a) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ error: String(e && e.stack || e) }));`,
        ...args,
      );
    const check = (r) => {
      if (r && typeof r === 'object' && 'error' in r) throw new Error(r.error);
      return r;
    };

    // (f) round trips: one warm-up run of each kind, then runs alternating so drift hits both.
    check(await page('return window.__tarvolenMcpBench.connect([arguments[0]]);', config('calls')));
    check(await page('return window.__tarvolenMcpBench.callMany("calls", "ping", {n: "1"}, 50);'));
    await nodeCalls();
    const app = [];
    const raw = [];
    const base = [];
    for (let run = 0; run < RUNS; run++) {
      const r = check(await page('return window.__tarvolenMcpBench.callMany("calls", "ping", {n: "1"}, arguments[0]);', CALLS));
      if (r.last !== 'pong') throw new Error(`unexpected answer ${JSON.stringify(r.last)}`);
      app.push(r.ms);
      const bare = check(await page('return window.__tarvolenMcpBench.rawCalls(arguments[0], [arguments[1]], "ping", arguments[2]);', node, SERVER, CALLS));
      if (bare.last?.result?.content?.[0]?.text !== 'pong') throw new Error(`unexpected answer ${JSON.stringify(bare.last)}`);
      raw.push(bare.ms);
      base.push(await nodeCalls());
    }
    check(await page('return window.__tarvolenMcpBench.disconnectAll();'));
    const a = stats(app);
    const w = stats(raw);
    const b = stats(base);
    console.log(`\n(f) ${CALLS} sequential tools/call round trips to a trivial stdio server, ms per run (${RUNS} runs of each)`);
    console.log(`    ${'client'.padEnd(44)}${'median'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}${'µs/call'.padStart(10)}`);
    for (const [label, s] of [
      ["app's transport (page→native→server→page)", a],
      ["  bare JSON-RPC lines, same native commands", w],
      ["library's Node stdio client (floor)", b],
    ]) {
      console.log(`    ${label.padEnd(44)}${f(s.median).padStart(9)}${f(s.min).padStart(9)}${f(s.max).padStart(9)}${f((s.median * 1000) / CALLS, 0).padStart(10)}`);
    }
    console.log(`    ratio app/floor: median ${f(a.median / b.median, 2)}x (bare lines/floor ${f(w.median / b.median, 2)}x: the page bridge and the process table)`);

    // (g) start to connected for several servers at once.
    const appStarts = [];
    const nodeStartTimes = [];
    for (let run = 0; run < RUNS; run++) {
      const configs = Array.from({ length: SERVERS }, (_, i) => config(`start-${run}-${i}`));
      appStarts.push(check(await page('return window.__tarvolenMcpBench.connect(arguments[0]);', configs)));
      check(await page('return window.__tarvolenMcpBench.disconnectAll();'));
      nodeStartTimes.push(await nodeStarts());
    }
    const sa = stats(appStarts);
    const sb = stats(nodeStartTimes);
    console.log(`\n(g) start to "connected" (initialise and tool list) for ${SERVERS} local servers at once, ms (${RUNS} runs of each)`);
    console.log(`    ${'client'.padEnd(44)}${'median'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}`);
    for (const [label, s] of [
      ["app's MCP manager", sa],
      ["library's Node stdio client (floor)", sb],
    ]) {
      console.log(`    ${label.padEnd(44)}${f(s.median).padStart(9)}${f(s.min).padStart(9)}${f(s.max).padStart(9)}`);
    }
    console.log(`    ratio app/floor: median ${f(sa.median / sb.median, 2)}x`);
  } finally {
    await envr.close();
  }
}

await main();
