// Prints figures for a skill installed from a package registry in the real program; asserts
// nothing about time.
//  (h) the registry install of a skill of many files (metadata, download, integrity check,
//      unpacking and writing, as the install dialog does) against the floor of the same work
//      done plainly: `curl` of the metadata, then `curl <tarball> | tar -xz` into a fresh folder,
//      from the same local registry.
// Tunables (environment): BENCH_SKILL_FILES files in the skill (default 200), BENCH_SKILL_RUNS
// runs of each kind (3).
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { APP_BINARY, START_PAGE, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { f, num, stats } from './figures.mjs';

const FILES = num('BENCH_SKILL_FILES', 200);
const RUNS = num('BENCH_SKILL_RUNS', 3);
const NAME = '@bench/many-files';

/** A skill package as npm packs it: "package/SKILL.md" and FILES - 1 more in a few folders. */
function makeTarball(work) {
  const pkg = path.join(work, 'pkg', 'package');
  fs.mkdirSync(pkg, { recursive: true });
  fs.writeFileSync(path.join(pkg, 'SKILL.md'), '---\nname: many-files\ndescription: A skill of many small files\n---\n\n# Many files\n');
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify({ name: NAME, version: '1.0.0' }));
  for (let i = 0; i < FILES - 2; i++) {
    const dir = path.join(pkg, 'references', `part-${i % 10}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `note-${i}.md`), `# Note ${i}\n\n${'Some reference text. '.repeat(40 + (i % 30))}\n`);
  }
  const tgz = path.join(work, 'many-files-1.0.0.tgz');
  execFileSync('tar', ['--format=ustar', '-czf', tgz, '-C', path.join(work, 'pkg'), 'package']);
  return fs.readFileSync(tgz);
}

async function startRegistry(tarball) {
  const integrity = `sha512-${createHash('sha512').update(tarball).digest('base64')}`;
  let url = '';
  const server = http.createServer((req, res) => {
    if (req.url === '/@bench%2Fmany-files') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ name: NAME, 'dist-tags': { latest: '1.0.0' }, versions: { '1.0.0': { dist: { tarball: `${url}/t.tgz`, integrity } } } }));
    } else if (req.url === '/t.tgz') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': tarball.length });
      res.end(tarball);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}`;
  return { server, url };
}

const run = promisify(execFile);

/** The floor: the metadata, then the tarball piped into tar, in a fresh folder (run without blocking: the registry is this process). */
async function floorRun(url, scratch) {
  const dir = fs.mkdtempSync(path.join(scratch, 'tar-'));
  const started = performance.now();
  const meta = await run('curl', ['-sf', `${url}/@bench%2Fmany-files`], { encoding: 'utf8' });
  const tarballUrl = JSON.parse(meta.stdout).versions['1.0.0'].dist.tarball;
  await run('bash', ['-c', 'set -o pipefail; curl -sf "$1" | tar -xz -C "$2"', 'floor', tarballUrl, dir]);
  const ms = performance.now() - started;
  fs.rmSync(dir, { recursive: true, force: true });
  return ms;
}

async function main() {
  console.log(`\nTarvolen skill install bench: ${APP_BINARY}`);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-skill-'));
  const { server, url } = await startRegistry(makeTarball(scratch));
  const envr = await startEnvironment('bench-skill-install');
  try {
    const driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 });
    await driver.get(`${START_PAGE}?bench=1`);
    await waitForAppRoot(driver);
    await waitFor(() => driver.executeScript('return !!window.__tarvolenSkillInstallBench'), { what: 'the skill install bench module' });
    const install = async () => {
      const r = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__tarvolenSkillInstallBench.install(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e && e.stack || e) }));`,
        NAME,
        url,
      );
      if (r && 'error' in r) throw new Error(r.error);
      if (r.files !== FILES) throw new Error(`installed ${r.files} files, expected ${FILES}`);
      return r.ms;
    };
    console.log('    warming up…');
    // One warm-up of each, then runs alternating so drift hits both.
    await install();
    await floorRun(url, scratch);
    const app = [];
    const floor = [];
    const ratios = [];
    for (let run = 0; run < RUNS; run++) {
      const a = await install();
      const b = await floorRun(url, scratch);
      app.push(a);
      floor.push(b);
      ratios.push(a / b);
    }
    const sa = stats(app);
    const sb = stats(floor);
    console.log(`\n(h) registry install of a ${FILES}-file skill from a local registry, ms (${RUNS} runs of each)`);
    console.log(`    ${'path'.padEnd(44)}${'median'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}`);
    for (const [label, s] of [
      ["app's registry install", sa],
      ['curl metadata + curl | tar -xz (floor)', sb],
    ]) {
      console.log(`    ${label.padEnd(44)}${f(s.median).padStart(9)}${f(s.min).padStart(9)}${f(s.max).padStart(9)}`);
    }
    console.log(`    ratio app/floor per run: ${ratios.map((r) => `${f(r, 2)}x`).join(', ')}; median ${f(sa.median / sb.median, 2)}x`);
  } finally {
    await envr.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
