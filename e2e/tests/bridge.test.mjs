// Calls from the page through window.__TARVOLEN__.core.invoke reach the native dispatcher
// and come back as resolved values or as the plain native error text.
import assert from 'node:assert/strict';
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
