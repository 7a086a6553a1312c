// Bulk calls (core.invokeBulk), through the page extension and, in a copy of the program
// without it beside it, through the application's URI scheme: a request to the scheme without
// the page's key is refused and does nothing; the extension's function is out of reach of page
// scripts; a text of megabytes with a NUL, wide characters and a lone surrogate goes in and
// comes back as TextEncoder would have it; bytes stay exact; failures reject with the native text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_BINARY, launchApp } from '../lib/harness.mjs';

const dataDir = (a) => path.join(a.env.dirs.home, 'Library', 'Application Support', 'ai.tarvolen.desktop', 'bulk-calls');

// The program as built, with its page extension beside it, and a copy of it alone in a folder,
// which has no extension to load and so makes its bulk calls through the scheme.
const apps = {};
let alone;
before(async () => {
  alone = fs.mkdtempSync(path.join(path.dirname(APP_BINARY), 'e2e-without-extension-'));
  const copy = path.join(alone, path.basename(APP_BINARY));
  try {
    fs.linkSync(APP_BINARY, copy);
  } catch {
    fs.copyFileSync(APP_BINARY, copy);
    fs.chmodSync(copy, 0o755);
  }
  apps.extension = await launchApp('bulk-calls', { ready: 'bridge' });
  apps.scheme = await launchApp('bulk-calls-scheme', { ready: 'bridge', binary: copy });
  for (const a of Object.values(apps)) {
    await a.driver.manage().setTimeouts({ script: 120000 });
    fs.mkdirSync(dataDir(a), { recursive: true });
  }
});
after(async () => {
  for (const a of Object.values(apps)) await a?.stop();
  if (alone) fs.rmSync(alone, { recursive: true, force: true });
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
  test('without the key of the document shown, a call to the scheme is refused and does nothing', async () => {
    const app = apps.extension;
    const file = path.join(dataDir(app), 'refused.txt');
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

  test("the extension's function is not in the page's globals, nor in a frame's", async () => {
    const r = await apps.extension.driver.executeAsyncScript(`
      const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>inner</p>';
      frame.onload = () => { done({ top: typeof window.__tarvolenBulk, frame: typeof frame.contentWindow.__tarvolenBulk }); frame.remove(); };
      document.body.appendChild(frame);`);
    assert.deepEqual(r, { top: 'undefined', frame: 'undefined' });
  });
});

for (const [transport, which] of [['the page extension', 'extension'], ['the scheme', 'scheme']]) describe(`through ${transport}`, () => {
  let app;
  let dir;
  before(() => {
    app = apps[which];
    dir = dataDir(app);
  });

  test('the calls take this way', async () => {
    const r = await app.driver.executeAsyncScript(`
      const [file, done] = arguments;
      const core = window.__TARVOLEN__.core;
      core.invokeBulk('plugin:fs|write_text_file', { path: file }, { body: 'which way', bodyAt: '/data' })
        .then(done, (e) => done(String(e)));`, path.join(dir, 'way.txt'));
    assert.equal(r, null);
    assert.equal(fs.readFileSync(path.join(dir, 'way.txt'), 'utf8'), 'which way');
    // The web view's processes have the extension loaded, or not at all.
    const loaded = app.env.processes().filter((p) => {
      try {
        return fs.readFileSync(`/proc/${p.pid}/maps`, 'utf8').includes('libtarvolen-page-extension.so');
      } catch {
        return false;
      }
    });
    assert.equal(loaded.length > 0, which === 'extension', loaded.map((p) => p.name).join(', '));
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

  test('a text of megabytes with a NUL and wide characters is written and read back exactly', async () => {
    const file = path.join(dir, '大文件 big.txt');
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

  test('bodies one after another, longer then shorter, and views into a larger buffer, each arrive as they are', async () => {
    const files = ['first.txt', 'second.txt', 'third.bin', 'small-view.bin', 'large-view.bin'].map((name) => path.join(dir, name));
    const r = await app.driver.executeAsyncScript(`
      const [files, done] = arguments;
      const core = window.__TARVOLEN__.core;
      (async () => {
        await core.invokeBulk('plugin:fs|write_text_file', { path: files[0] }, { body: 'A'.repeat(300000), bodyAt: '/data' });
        await core.invokeBulk('plugin:fs|write_text_file', { path: files[1] }, { body: '第二'.repeat(20000), bodyAt: '/data' });
        await core.invokeBulk('plugin:fs|write_file', { path: files[2] }, { body: new Uint8Array(70000).fill(7), bodyAt: '/data' });
        // Views into part of a larger buffer, as an unpacked archive hands out its files: small and large.
        const whole = Uint8Array.from({ length: 300000 }, (_, i) => i % 251);
        await core.invokeBulk('plugin:fs|write_file', { path: files[3] }, { body: whole.subarray(512, 612), bodyAt: '/data' });
        await core.invokeBulk('plugin:fs|write_file', { path: files[4] }, { body: whole.subarray(1000, 201000), bodyAt: '/data' });
      })().then(() => done('ok'), (e) => done(String(e)));`, files);
    assert.equal(r, 'ok');
    assert.equal(fs.readFileSync(files[0], 'utf8'), 'A'.repeat(300000));
    assert.equal(fs.readFileSync(files[1], 'utf8'), '第二'.repeat(20000));
    assert.deepEqual(fs.readFileSync(files[2]), Buffer.alloc(70000, 7));
    const whole = Buffer.from(Array.from({ length: 300000 }, (_, i) => i % 251));
    assert.deepEqual(fs.readFileSync(files[3]), whole.subarray(512, 612));
    assert.deepEqual(fs.readFileSync(files[4]), whole.subarray(1000, 201000));
  });

  test('a lone surrogate is written as U+FFFD, as TextEncoder writes it', async () => {
    // Short enough to ride inside the message, and long enough for a shared file.
    for (const [name, tail] of [['surrogate.txt', 0], ['surrogate-long.txt', 40000]]) {
      const file = path.join(dir, name);
      const r = await app.driver.executeAsyncScript(`
        const [file, tail, done] = arguments;
        const core = window.__TARVOLEN__.core;
        const text = 'a\\uD800b\\uDFFFc\\uD83D\\uDE00' + 'é'.repeat(tail) + (tail ? '\\uD800' : '');
        core.invokeBulk('plugin:fs|write_text_file', { path: file }, { body: text, bodyAt: '/data' })
          .then(() => done(Array.from(new TextEncoder().encode(text))), (e) => done(String(e)));`, file, tail);
      assert.deepEqual([...fs.readFileSync(file)], r, name);
      assert.equal(fs.readFileSync(file, 'utf8'), 'a\uFFFDb\uFFFDc\u{1F600}' + 'é'.repeat(tail) + (tail ? '\uFFFD' : ''));
    }
  });
});
