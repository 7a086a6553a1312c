// Calls from the page through window.__TARVOLEN__.core.invoke reach the native dispatcher
// and come back as resolved values or as the plain native error text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, launchApp } from '../lib/harness.mjs';

let app;
before(async () => {
  app = await launchApp('bridge', { ready: 'bridge' });
});
after(async () => {
  await app?.stop();
});

describe('invoke answers', () => {
  const cases = [
    { cmd: 'plugin:app|version', ok: '0.1.2' },
    { cmd: 'plugin:app|version', args: {}, ok: '0.1.2' },
    { cmd: 'plugin:app|name', ok: '塔沃AI' },
  ];
  for (const { cmd, args, ok } of cases) {
    test(`${cmd}${args ? ' with args' : ''} → ${JSON.stringify(ok)}`, async () => {
      assert.deepEqual(await invoke(app.driver, cmd, args), { ok });
    });
  }

  test('the app wrapper gives the same version', async () => {
    const version = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__TARVOLEN__.app.getVersion().then(done, (e) => done({ rejected: String(e) }));`,
    );
    assert.equal(version, '0.1.2');
  });
});

describe('invoke refusals', () => {
  test('an unknown command is refused with the exact native text, as a plain string', async () => {
    const answer = await invoke(app.driver, 'no_such_command', {});
    assert.equal('ok' in answer, false, `resolved with ${JSON.stringify(answer.ok)}`);
    assert.equal(answer.errType, 'string', `rejected with a ${answer.errType}: ${answer.errText}`);
    assert.equal(answer.err, 'Command no_such_command not found');
  });

  test('a refusal leaves the bridge working', async () => {
    const answers = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const { invoke } = window.__TARVOLEN__.core;
       Promise.allSettled([invoke('no_such_command'), invoke('plugin:app|version'), invoke('no_such_command')])
         .then((r) => done(r.map((x) => x.status === 'fulfilled' ? { ok: x.value } : { err: x.reason })));`,
    );
    assert.deepEqual(answers, [
      { err: 'Command no_such_command not found' },
      { ok: '0.1.2' },
      { err: 'Command no_such_command not found' },
    ]);
  });
});

describe('hostile arguments', () => {
  test('arguments nested too deeply are refused and the bridge goes on', async () => {
    const answers = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const { invoke } = window.__TARVOLEN__.core;
       const nest = (depth) => { let v = []; for (let i = 1; i < depth; i++) v = [v]; return v; };
       const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
       (async () => [
         await settle(invoke('plugin:event|emit', { event: 'deep-test', payload: nest(50000) })),
         await settle(invoke('plugin:event|emit', { event: 'deep-test', payload: nest(200) })),
         await settle(invoke('plugin:app|version')),
       ])().then(done);`,
    );
    assert.deepEqual(answers, [
      { err: 'JSON nested deeper than 256 levels' },
      { ok: null },
      { ok: '0.1.2' },
    ]);
  });
});

// A bulk call's text answer: the text itself, under the same gate and the same permission
// checks as core.invoke.
describe('text answers of bulk calls', () => {
  const both = (cmd, args) =>
    app.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       const { invoke, invokeBulk } = window.__TARVOLEN__.core;
       const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err, errType: typeof err }));
       Promise.all([settle(invoke(cmd, args)), settle(invokeBulk(cmd, args, { answer: 'text' }))]).then(([json, text]) => done({ json, text }));`,
      cmd,
      args,
    );

  test("a file's text arrives as it is, bytes that are not UTF-8 as U+FFFD, like invoke's answer", async () => {
    const file = path.join(app.env.dirs.home, 'notes', 'messages.jsonl');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const lines = Array.from({ length: 2000 }, (_, i) => JSON.stringify({ id: `m${i}`, content: `Zeile ${i} — "quoted" \\ 塔沃` }));
    fs.writeFileSync(file, Buffer.concat([Buffer.from(`${lines.join('\n')}\n`), Buffer.from([0xff, 0x41, 0x0a])]));
    const { json, text } = await both('plugin:fs|read_text_file', { path: file });
    assert.equal(text.ok, `${lines.join('\n')}\n\uFFFDA\n`);
    assert.equal(text.ok, json.ok);
  });

  test('refusals and failures reject with the same native text as invoke', async () => {
    const missing = path.join(app.env.dirs.home, 'missing.txt');
    for (const [cmd, args] of [
      ['plugin:fs|read_text_file', { path: '/etc/hostname' }],
      ['plugin:fs|read_text_file', { path: missing }],
      ['plugin:fs|read_text_file', {}],
      ['no_such_command', {}],
    ]) {
      const { json, text } = await both(cmd, args);
      assert.equal(text.errType, 'string', `${cmd} rejected with a ${text.errType}`);
      assert.equal(text.err, json.err, `${cmd} ${JSON.stringify(args)}`);
    }
    const { text } = await both('plugin:fs|exists', { path: missing });
    assert.equal(text.err, 'command plugin:fs|exists did not answer text');
  });
});
