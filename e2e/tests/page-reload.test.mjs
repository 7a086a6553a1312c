// Around a reload the page key moves on as soon as the window's HTML is served, while the old
// document still runs: its calls are refused from then on. A refused call must fail as an
// error on every path of the page API, never come back as text to be stored or parsed.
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

describe('calls of a document whose key has moved on', () => {
  test('reject on every path with the refusal, as errors', async () => {
    const file = path.join(app.env.dirs.home, 'notes.txt');
    fs.writeFileSync(file, 'line one\nline two\n');
    // Serving the window's HTML again (as a reload does) gives the next document a new key;
    // this document stays and now speaks with the old one.
    const answers = await app.driver.executeAsyncScript(
      `const [file, done] = arguments;
       const { invoke, invokeText } = window.__TARVOLEN__.core;
       const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err), errType: typeof err }));
       fetch(location.href)
         .then((r) => r.text())
         .then(() =>
           Promise.all([
             settle(invoke('plugin:fs|exists', { path: file })),
             settle(invokeText('plugin:fs|read_text_file', { path: file })),
             settle(invokeText('plugin:fs|read_text_range', { path: file, start: 0, end: 9 })),
           ]),
         )
         .then(done, (e) => done({ failed: String(e) }));`,
      file,
    );
    const refused = { err: 'call refused: not an application page', errType: 'string' };
    assert.deepEqual(answers, [refused, refused, refused]);
    await app.driver.navigate().refresh();
    await waitForAppRoot(app.driver);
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
