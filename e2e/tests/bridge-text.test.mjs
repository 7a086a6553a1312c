// A file's text goes as the body of a bulk call (core.invokeBulk) and reaches the command as
// its argument: every character arrives as written, appends add to the end, and a body under a
// name the arguments already have is refused with the native text, nothing written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp } from '../lib/harness.mjs';

let app;
let dir;
before(async () => {
  app = await launchApp('bridge-text', { ready: 'bridge' });
  dir = path.join(app.env.dirs.home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'bridge-text');
  fs.mkdirSync(dir, { recursive: true });
});
after(async () => {
  await app?.stop();
});

// Runs in the page: writes (or appends) the text through a bulk call; answers {ok} or {err}.
const CALL = `
const [how, file, text, done] = arguments;
const core = window.__TARVOLEN__.core;
const settle = (p) => p.then((ok) => done({ ok: ok === undefined ? null : ok }), (err) => done({ err: String(err) }));
settle(core.invokeBulk('plugin:fs|write_text_file', { path: file, append: how === 'append' }, { body: text, bodyAt: '/data' }));
`;

describe('text as the body of a call', () => {
  const texts = [
    ['plain ASCII with line breaks', 'one\ntwo\r\nthree\n'],
    ['Chinese, emoji and a NUL in the middle', '第一行 🎉\u0000 after the NUL\n'],
    ['quotes and backslashes JSON would escape', '{"a":"b\\\\c"}\t\u0001\n'],
  ];
  for (const [what, text] of texts) {
    test(`${what}: the file holds exactly the text's UTF-8`, async () => {
      const file = path.join(dir, `t-${texts.findIndex((t) => t[1] === text)}.txt`);
      const r = await app.driver.executeAsyncScript(CALL, 'write', file, text);
      assert.deepEqual(r, { ok: null });
      assert.deepEqual(fs.readFileSync(file), Buffer.from(text, 'utf8'));
    });
  }

  test('a second piece is added to the end, and a text of several megabytes arrives whole', async () => {
    const file = path.join(dir, 'big.txt');
    const big = '行'.repeat(3 * 1024 * 1024);
    assert.deepEqual(await app.driver.executeAsyncScript(CALL, 'write', file, 'start\n'), { ok: null });
    assert.deepEqual(await app.driver.executeAsyncScript(CALL, 'append', file, big), { ok: null });
    assert.equal(fs.readFileSync(file, 'utf8'), `start\n${big}`);
  });

  test('the path check still applies: a path outside the scope is refused and not written', async () => {
    const outside = '/etc/tarvolen-bridge-text.txt';
    const r = await app.driver.executeAsyncScript(CALL, 'write', outside, 'nope');
    assert.equal(r.err, `forbidden path: ${outside}`);
    assert.equal(fs.existsSync(outside), false);
  });

  test('a body under a name the arguments already have, or under no name, is refused', async () => {
    const file = path.join(dir, 'refused.txt');
    const answers = await app.driver.executeAsyncScript(
      `const [file, done] = arguments;
       const core = window.__TARVOLEN__.core;
       const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
       Promise.all([
         settle(core.invokeBulk('plugin:fs|write_text_file', { path: file, data: 'in the arguments' }, { body: 'beside', bodyAt: '/data' })),
         settle(core.invokeBulk('plugin:fs|write_text_file', { path: file }, { body: 'no name', bodyAt: '/' })),
       ]).then(done);`,
      file,
    );
    for (const a of answers) assert.equal(a.err, 'call refused: the body must go under a new argument name');
    assert.equal(fs.existsSync(file), false);
  });
});
