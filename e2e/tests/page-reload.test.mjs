// Around a reload the document shown keeps its key until the next one is committed, so its
// calls in flight are answered; a script fetching the page's HTML changes no key. A call
// without the shown document's key is refused, as an error on every path, never as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, waitForAppRoot } from '../lib/harness.mjs';
import { restartWithSettings } from '../lib/chat.mjs';

let app;
before(async () => {
  app = await launchApp('page-reload');
});
after(async () => {
  await app?.stop();
});

/** Every file below `dir`, with its text. */
function filesBelow(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir, { recursive: true })
    .map((name) => path.join(dir, String(name)))
    .filter((file) => fs.statSync(file).isFile())
    .map((file) => ({ file, text: fs.readFileSync(file, 'utf8') }));
}

describe('the page key', () => {
  test('a fetch of the page by a script changes no key: its calls still succeed', async () => {
    const file = path.join(app.env.dirs.home, 'notes.txt');
    fs.writeFileSync(file, 'line one\nline two\n');
    const answers = await app.driver.executeAsyncScript(
      `const [file, done] = arguments;
       const { invoke, invokeBulk } = window.__TARVOLEN__.core;
       const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
       fetch(location.href)
         .then((r) => r.text())
         .then(() =>
           Promise.all([
             settle(invoke('plugin:fs|exists', { path: file })),
             settle(invokeBulk('plugin:fs|read_text_file', { path: file }, { answer: 'text' })),
             settle(invokeBulk('plugin:fs|read_text_range', { path: file, start: 0, end: 8 }, { answer: 'text' })),
           ]),
         )
         .then(done, (e) => done({ failed: String(e) }));`,
      file,
    );
    assert.deepEqual(answers, [{ ok: true }, { ok: 'line one\nline two\n' }, { ok: 'line one' }]);
  });

  test('a message without the key of the document shown is refused in the form its caller reads', async () => {
    const file = path.join(app.env.dirs.home, 'notes.txt');
    const replies = await app.driver.executeAsyncScript(
      `const [file, done] = arguments;
       const post = (m) => window.webkit.messageHandlers.tarvolen.postMessage(m);
       const args = { path: file };
       Promise.all([
         post({ key: 'not-the-key', cmd: 'plugin:fs|exists', args }),
         post({ cmd: 'plugin:fs|exists', args }),
       ]).then(done, (e) => done({ failed: String(e) }));`,
      file,
    );
    const refusal = 'call refused: not an application page';
    assert.deepEqual(replies, [JSON.stringify({ err: refusal }), JSON.stringify({ err: refusal })]);
  });

  test('calls in flight while the page reloads are answered, none refused', async () => {
    const file = path.join(app.env.dirs.home, 'notes.txt');
    fs.writeFileSync(file, 'line one\nline two\n');
    // Four chains of calls, each answer noted in the tab's session storage (which the next
    // document of the tab reads); the reload starts once every chain has been answered.
    await app.driver.executeAsyncScript(
      `const [file, done] = arguments;
       const { invoke, invokeBulk } = window.__TARVOLEN__.core;
       sessionStorage.setItem('reload-answers', '[]');
       const note = (a) => {
         const all = JSON.parse(sessionStorage.getItem('reload-answers'));
         all.push(a);
         sessionStorage.setItem('reload-answers', JSON.stringify(all));
       };
       let answered = 0;
       const chain = async (n) => {
         for (let i = 0; ; i++) {
           const call = n % 2 ? invoke('plugin:fs|exists', { path: file }) : invokeBulk('plugin:fs|read_text_file', { path: file }, { answer: 'text' });
           note(await call.then((ok) => ({ ok }), (err) => ({ err: String(err), errType: typeof err })));
           if (i === 0 && ++answered === 4) done();
         }
       };
       for (let n = 0; n < 4; n++) chain(n);`,
      file,
    );
    await app.driver.navigate().refresh();
    await waitForAppRoot(app.driver);
    const answers = await app.driver.executeScript(`return JSON.parse(sessionStorage.getItem('reload-answers'));`);
    assert.ok(answers.length >= 4, 'every chain was answered before the reload');
    const wrong = answers.filter((a) => !('ok' in a) || (a.ok !== true && a.ok !== 'line one\nline two\n'));
    assert.deepEqual(wrong, []);
  });
});

describe('a reload right after the start', () => {
  test('leaves no memory made of refusal text on a fresh home', async () => {
    const home = app.env.dirs.home;
    // The settings change and reload that end-to-end sessions do at once after the start,
    // while the start-up's memory migration and readers are still at work.
    await restartWithSettings(app.driver, {});
    await restartWithSettings(app.driver, {});
    const memoryDir = path.join(home, '.tarvolen', 'memory');
    // The documents replaced by the reloads are gone once the new one shows its root.
    const bad = filesBelow(path.join(home, '.tarvolen')).filter(({ text }) => text.includes('call refused'));
    assert.deepEqual(bad.map(({ file }) => file), []);
    const memories = filesBelow(memoryDir).filter(({ file }) => !file.endsWith('MEMORY.md'));
    assert.deepEqual(memories.map(({ file }) => file), [], 'a fresh home has no memory to migrate');
  });
});
