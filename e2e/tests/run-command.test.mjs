// What run_command sends reaches the native runner from the page, and the sandbox holds:
// the interface's sandbox probe succeeds, a sandboxed command writes in its workspace, and a
// write outside it is refused with the "[sandbox-blocked]" marker the tool turns into a toast.
// (The tool itself against the real runner is covered by ui/src/agent/tools/runCommand.native.test.ts.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS_DIR, invoke, launchApp } from '../lib/harness.mjs';

let app;
let root;
let workspace;
let elsewhere;

before(async () => {
  // Outside the temporary folders, which the sandbox always leaves writable: the artefacts
  // folder, unless the checkout lies under /tmp itself.
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const base = ARTIFACTS_DIR.startsWith('/tmp/') ? '/var/tmp' : ARTIFACTS_DIR;
  root = fs.mkdtempSync(path.join(base, 'run-command-'));
  workspace = path.join(root, 'project');
  elsewhere = path.join(root, 'elsewhere');
  fs.mkdirSync(workspace);
  fs.mkdirSync(elsewhere);
  app = await launchApp('run-command', { ready: 'bridge' });
});

after(async () => {
  await app?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// The arguments run_command builds for a command in the workspace with the sandbox on.
const runArgs = (command) => ({
  command,
  cwd: workspace,
  background: false,
  timeout: 30,
  sandboxEnabled: true,
  networkIsolation: false,
  extraWritablePaths: [workspace],
});

test('the interface finds the sandbox working', async () => {
  const answer = await invoke(app.driver, 'run_argv_command', {
    program: 'true',
    args: [],
    cwd: null,
    timeout: 10,
    sandboxEnabled: true,
    networkIsolation: false,
  });
  assert.deepEqual(answer, { ok: { stdout: '', stderr: '', code: 0 } });
});

test('a sandboxed command writes in its workspace', async () => {
  const answer = await invoke(app.driver, 'run_shell_command', runArgs('echo made > made.txt && cat made.txt'));
  assert.equal(answer.ok?.code, 0, JSON.stringify(answer));
  assert.equal(answer.ok.stdout.trim(), 'made');
  assert.equal(fs.readFileSync(path.join(workspace, 'made.txt'), 'utf8'), 'made\n');
});

test('a sandboxed write outside the workspace is refused with the marker and leaves no file', async () => {
  const target = path.join(elsewhere, 'out.txt');
  const answer = await invoke(app.driver, 'run_shell_command', runArgs(`echo hi > ${target}`));
  assert.notEqual(answer.ok?.code, 0, JSON.stringify(answer));
  assert.match(answer.ok.stderr, /^\[sandbox-blocked\]/);
  assert.equal(fs.existsSync(target), false);
});
