// Bulk calls through the application's URI scheme (core.invokeBulk): a request without the
// page's key is refused and does nothing; a text of megabytes with a NUL and wide characters
// goes in and comes back exactly; bytes stay exact; failures reject with the native text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp } from '../lib/harness.mjs';

let app;
let dir;
before(async () => {
  app = await launchApp('bulk-calls', { ready: 'bridge' });
  await app.driver.manage().setTimeouts({ script: 120000 });
  dir = path.join(app.env.dirs.home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'bulk-calls');
  fs.mkdirSync(dir, { recursive: true });
});
after(async () => {
  await app?.stop();
});

// Runs in the page: a request to the bulk endpoint made by hand, as a script of the page (or
// anything else that can fetch the address) could make it; answers its status and text.
const BY_HAND = `
const [init, done] = arguments;
const headers = Object.assign({}, init.headers);
if (init.call) headers['X-Tarvolen-Call'] = encodeURIComponent(JSON.stringify(init.call));
fetch('tarvolen://localhost/__tarvolen/call' + (init.query || ''), { method: init.method || 'POST', headers, body: init.body })
  .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }));
`;

describe('who may call', () => {
  test('without the key of the document shown, a call is refused and does nothing', async () => {
    const file = path.join(dir, 'refused.txt');
    const call = { cmd: 'plugin:fs|write_text_file', args: { path: file }, body: '/data' };
    const attempts = [
      ['no key', { call, body: 'written' }],
      ['a wrong key', { call, body: 'written', headers: { 'X-Tarvolen-Key': '0'.repeat(64) } }],
      ['an empty key', { call, body: 'written', headers: { 'X-Tarvolen-Key': '' } }],
      ['a key in the address instead of the header', { call, body: 'written', query: '?key=guess' }],
    ];
    for (const [what, init] of attempts) {
      const r = await app.driver.executeAsyncScript(BY_HAND, init);
      assert.deepEqual(r, { status: 403, text: 'call refused: not an application page' }, what);
    }
    // A navigation to the address is a GET: refused too, and the page stays where it was.
    const get = await app.driver.executeAsyncScript(BY_HAND, { method: 'GET', call });
    assert.equal(get.status, 403);
    assert.equal(fs.existsSync(file), false, 'nothing was written');
  });

  test('the same call with the key goes through the permission checks with their texts', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const core = window.__TARVOLEN__.core;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      Promise.all([
        settle(core.invokeBulk('plugin:fs|write_text_file', { path: '/etc/tarvolen-bulk.txt' }, { body: 'x', bodyAt: '/data' })),
        settle(core.invokeBulk('plugin:fs|read_text_file', { path: arguments[0] }, { answer: 'text' })),
        settle(core.invokeBulk('plugin:fs|write_text_file', { path: arguments[0], data: 'in the arguments' }, { body: 'beside', bodyAt: '/data' })),
        settle(core.invokeBulk('plugin:fs|exists', { path: arguments[0] }, { answer: 'text' })),
      ]).then(done);`, path.join(dir, 'missing.txt'));
    assert.deepEqual(r, [
      { err: 'forbidden path: /etc/tarvolen-bulk.txt' },
      { err: `failed to open file ${path.join(dir, 'missing.txt')}: No such file or directory` },
      { err: 'call refused: the body must go under a new argument name' },
      { err: 'command plugin:fs|exists did not answer text' },
    ]);
    assert.equal(fs.existsSync('/etc/tarvolen-bulk.txt'), false);
    assert.equal(fs.existsSync(path.join(dir, 'missing.txt')), false);
  });
});

describe('what crosses', () => {
  test('a text of megabytes with a NUL and wide characters is written and read back exactly', async () => {
    const file = path.join(dir, 'big.txt');
    const r = await app.driver.executeAsyncScript(`
      const [file, done] = arguments;
      const core = window.__TARVOLEN__.core;
      const text = '第一行 🎉\\u0000 after the NUL, "quotes" and \\\\ backslashes\\n' + 'A line with 中文文字 and 1234567890.\\n'.repeat(200000);
      (async () => {
        await core.invokeBulk('plugin:fs|write_text_file', { path: file }, { body: text, bodyAt: '/data' });
        const back = await core.invokeBulk('plugin:fs|read_text_file', { path: file }, { answer: 'text' });
        return { same: back === text, length: text.length, head: text.slice(0, 60) };
      })().then(done, (e) => done({ error: String(e) }));`, file);
    assert.equal(r.error, undefined);
    assert.equal(r.same, true, 'the page read back what it wrote');
    const onDisk = fs.readFileSync(file, 'utf8');
    assert.ok(Buffer.byteLength(onDisk) > 7 * 1024 * 1024, 'several megabytes');
    assert.equal(onDisk.length, r.length);
    assert.ok(onDisk.startsWith(r.head) && r.head.includes('\u0000'), 'the NUL and the wide characters are on disk as written');
  });

  test('bytes stay exact both ways; a text read answers U+FFFD for bytes that are not UTF-8', async () => {
    const file = path.join(dir, 'bytes.bin');
    const sent = Buffer.from(Array.from({ length: 3 * 256 * 1024 }, (_, i) => (i * 31 + (i >> 8)) & 255));
    const r = await app.driver.executeAsyncScript(`
      const [file, b64, done] = arguments;
      const core = window.__TARVOLEN__.core;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      (async () => {
        await core.invokeBulk('plugin:fs|write_file', { path: file }, { body: bytes, bodyAt: '/data' });
        const back = await core.invokeBulk('plugin:fs|read_file', { path: file, bytes: true }, { answer: 'bytes' });
        const same = back.length === bytes.length && back.every((b, i) => b === bytes[i]);
        await core.invokeBulk('plugin:fs|write_file', { path: file }, { body: Uint8Array.from([0x61, 0xff, 0xfe, 0x62]), bodyAt: '/data' });
        const text = await core.invokeBulk('plugin:fs|read_text_file', { path: file }, { answer: 'text' });
        return { same, text };
      })().then(done, (e) => done({ error: String(e) }));`, file, sent.toString('base64'));
    assert.deepEqual(r, { same: true, text: 'a\uFFFD\uFFFDb' });
    assert.deepEqual(fs.readFileSync(file), Buffer.from([0x61, 0xff, 0xfe, 0x62]));
  });
});
