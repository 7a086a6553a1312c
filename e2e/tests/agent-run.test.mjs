// A task run in the real window, as a person does it: a provider pointed at the scripted fake
// model server, a message typed into the chat input, the answer streaming into the conversation,
// and the conversation found again after a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startFakeModelServer } from '../fake-model/server.mjs';
import { START_PAGE, byTestId, screenshot, startEnvironment, waitFor, waitForAppRoot } from '../lib/harness.mjs';

const ANSWER = ['你好！', '我是塔沃AI，', '很高兴为你服务。', ' Ready when you are.'];

let envr;
let fake;
before(async () => {
  fake = await startFakeModelServer({
    script: { replies: [{ turn: { text: ANSWER, usage: { input: 42, output: 17 } }, frameDelayMs: 60 }] },
  });
  envr = await startEnvironment('agent-run');
});
after(async () => {
  await envr?.close();
  await fake?.close();
});

// A test that fails half-way still ends its session, so the next one can start.
let current;
afterEach(async () => {
  await current?.quit().catch(() => {});
  current = undefined;
});

async function session() {
  const driver = await envr.newSession();
  current = driver;
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await driver.get(START_PAGE);
  await waitForAppRoot(driver);
  return driver;
}

// Points the Anthropic provider at the fake server, with its key in the native secret store;
// the first-start guide is marked as seen.
async function configureProvider(driver) {
  await driver.executeAsyncScript(
    `const [url, done] = arguments;
     window.__TARVOLEN__.core.invoke('secret_set', { key: 'provider:anthropic', value: 'sk-test' }).then(() => {
       const stored = JSON.parse(localStorage.getItem('tarvolen-settings'));
       const p = stored.state.providers.find((x) => x.id === 'anthropic');
       p.baseUrl = url;
       p.enabled = true;
       stored.state.activeModel = { providerId: 'anthropic', modelId: p.models[0].id };
       stored.state.guideShown = true;
       localStorage.setItem('tarvolen-settings', JSON.stringify(stored));
       done(null);
     }, (e) => done(String(e)));`,
    fake.url,
  );
}

test('a typed task streams its answer into the conversation and survives a restart', async () => {
  let driver = await session();
  await configureProvider(driver);
  await driver.navigate().refresh();
  await waitForAppRoot(driver);

  const input = await waitFor(async () => (await driver.findElements(byTestId('chat-input')))[0], { what: 'the chat input' });
  await input.sendKeys('你好，介绍一下你自己');
  await driver.findElement(byTestId('send-button')).click();

  const whole = ANSWER.join('');
  await waitFor(async () => (await driver.findElement(byTestId('chat-view')).getText()).includes(whole), {
    timeout: 30000,
    what: 'the streamed answer',
  });
  await screenshot(driver, 'agent-run-answer');

  assert.equal(fake.requests.length, 1);
  const request = fake.requests[0];
  assert.match(request.path, /\/messages$/);
  assert.equal(request.headers['x-api-key'] ?? request.headers.authorization?.replace(/^Bearer /, ''), 'sk-test');
  const sent = JSON.stringify(request.body.messages);
  assert.ok(sent.includes('你好，介绍一下你自己'), 'the typed text reaches the model');

  // Persisted: the index and the message file in the data directory, no checkpoint left.
  const convDir = path.join(envr.dirs.home, 'Library/Application Support/ai.tarvolen.desktop/conversations');
  await waitFor(() => fs.existsSync(path.join(convDir, 'index.json')), { what: 'the conversation index' });
  const id = await driver.findElement(byTestId('chat-view')).getAttribute('data-conversation-id');
  assert.ok(id, 'a conversation is open');
  await waitFor(
    () => {
      const file = path.join(convDir, id, 'messages.jsonl');
      return fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('很高兴为你服务');
    },
    { what: 'the answer on disk' },
  );
  assert.equal(fs.existsSync(path.join(convDir, id, 'checkpoint.json')), false);
  await driver.quit().catch(() => {});

  driver = await session();
  const row = await waitFor(
    async () => (await driver.findElements(By.css(`[data-testid="conversation-row"]`)))[0],
    { what: 'the conversation in Recents' },
  );
  // The sidebar may be folded away at this window size; the row is there all the same.
  await driver.executeScript('arguments[0].click();', row);
  await waitFor(async () => (await driver.findElement(byTestId('chat-view')).getText()).includes(whole), {
    what: 'the answer after the restart',
  });
  await screenshot(driver, 'agent-run-restart');
  await driver.quit().catch(() => {});
});

test('a dangerous command asks first; Cancel leaves everything as it was and tells the model', async () => {
  const project = path.join(envr.dirs.home, 'proj');
  fs.mkdirSync(path.join(project, 'build'), { recursive: true });
  fake.setScript({
    replies: [
      { turn: { toolCalls: [{ id: 'toolu_rm', name: 'run_command', input: { command: 'rm -rf ./build', cwd: project } }] } },
      { turn: { text: '好的，我不会删除它。' } },
    ],
  });
  const driver = await session();
  await driver.findElement(byTestId('nav-new-task')).click().catch(() => {});
  const input = await waitFor(async () => (await driver.findElements(byTestId('chat-input')))[0], { what: 'the chat input' });
  await input.sendKeys('清理构建目录');
  await driver.findElement(byTestId('send-button')).click();

  const dialog = await waitFor(async () => (await driver.findElements(byTestId('command-confirm-dialog')))[0], {
    timeout: 30000,
    what: 'the confirmation dialog',
  });
  // The dialog fades in; its text is readable once it is shown.
  await waitFor(async () => (await driver.findElement(byTestId('command-confirm-command')).getText()) === 'rm -rf ./build', {
    what: 'the whole command in the dialog',
  });
  await screenshot(driver, 'agent-run-danger');
  const buttons = await dialog.findElements(By.css('button'));
  let cancelled = false;
  for (const b of buttons) {
    if ((await b.getAttribute('data-testid')) !== 'command-confirm-confirm' && (await b.getText()).trim() !== '') {
      await b.click();
      cancelled = true;
      break;
    }
  }
  assert.ok(cancelled, 'a cancel button');

  await waitFor(async () => (await driver.findElement(byTestId('chat-view')).getText()).includes('好的，我不会删除它。'), {
    timeout: 30000,
    what: 'the final answer',
  });
  assert.equal(fs.existsSync(path.join(project, 'build')), true, 'nothing was removed');
  assert.equal(fake.requests.length, 2);
  assert.ok(JSON.stringify(fake.requests[1].body.messages).includes('[User cancelled this operation]'));
  await driver.quit().catch(() => {});
});

test('Stop ends a stalled answer with the stop mark and frees the input', async () => {
  fake.setScript({ replies: [{ turn: { text: ['正在思考这个问题', '，马上……', '（不会到达）'] }, stallAfterFrames: 4 }] });
  const driver = await session();
  await driver.findElement(byTestId('nav-new-task')).click().catch(() => {});
  const input = await waitFor(async () => (await driver.findElements(byTestId('chat-input')))[0], { what: 'the chat input' });
  await input.sendKeys('写一首长诗');
  await driver.findElement(byTestId('send-button')).click();
  await waitFor(async () => (await driver.findElement(byTestId('chat-view')).getText()).includes('正在思考这个问题'), {
    timeout: 30000,
    what: 'the first words',
  });
  await driver.findElement(byTestId('stop-button')).click();
  await waitFor(async () => (await driver.findElement(byTestId('chat-view')).getText()).includes('[已停止]'), {
    what: 'the stop mark',
  });
  await waitFor(async () => (await driver.findElements(byTestId('send-button'))).length === 1, { what: 'the send button back' });
  await screenshot(driver, 'agent-run-stopped');
  await driver.quit().catch(() => {});
});
