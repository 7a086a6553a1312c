// A task run in the real window, as a person does it: a provider pointed at the scripted fake
// model server, a message typed into the chat input, the answer streaming into the conversation,
// and the conversation found again after a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import {
  buttonByText,
  chatViewText,
  newTask,
  openConversationId,
  programInOneHome,
  restartWithSettings,
  send,
  still,
  textOf,
  toolResultFor,
  userTexts,
  waitForChatText,
  withBackground,
} from '../lib/chat.mjs';

const ANSWER = ['你好！', '我是塔沃AI，', '很高兴为你服务。', ' Ready when you are.'];

const app = programInOneHome('agent-run', {
  script: { replies: [{ turn: { text: ANSWER, usage: { input: 42, output: 17 } }, frameDelayMs: 60 }] },
});
const session = () => app.session();

test('a typed task streams its answer into the conversation and survives a restart', async () => {
  let driver = await session();
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: app.fake.url }, apiKey: 'sk-test' });

  const input = await waitFor(async () => (await driver.findElements(byTestId('chat-input')))[0], { what: 'the chat input' });
  await input.sendKeys('你好，介绍一下你自己');
  await clickWhenReady(driver, byTestId('send-button'));

  const whole = ANSWER.join('');
  await waitForChatText(driver, whole, 'the streamed answer');
  await screenshot(driver, 'agent-run-answer');

  assert.equal(app.fake.requests.length, 1);
  const request = app.fake.requests[0];
  assert.match(request.path, /\/messages$/);
  assert.equal(request.headers['x-api-key'] ?? request.headers.authorization?.replace(/^Bearer /, ''), 'sk-test');
  const sent = JSON.stringify(request.body.messages);
  assert.ok(sent.includes('你好，介绍一下你自己'), 'the typed text reaches the model');

  // Persisted: the index and the message file in the data directory, no checkpoint left.
  const convDir = app.conversationsDir();
  await waitFor(() => fs.existsSync(path.join(convDir, 'index.json')), { what: 'the conversation index' });
  const id = await openConversationId(driver);
  assert.ok(id, 'a conversation is open');
  await waitFor(
    () => {
      const file = path.join(convDir, id, 'messages.jsonl');
      return fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('很高兴为你服务');
    },
    { what: 'the answer on disk' },
  );
  assert.equal(fs.existsSync(path.join(convDir, id, 'checkpoint.json')), false);

  driver = await app.restartAndOpen(driver, id);
  await waitForChatText(driver, whole, 'the answer after the restart');
  await screenshot(driver, 'agent-run-restart');
});

// The same request answered both ways: the dialog shows the whole command either way, and only
// Confirm lets it run.
const dangerCases = [
  {
    choice: 'Cancel',
    closing: '好的，我不会删除它。',
    buildRemains: true,
    check: (result) => assert.equal(result, '[User cancelled this operation]'),
  },
  {
    choice: 'Confirm',
    closing: '构建目录已删除。',
    buildRemains: false,
    check: (result) => assert.doesNotMatch(result, /cancelled|denied|error/i, 'the command ran'),
  },
];

for (const c of dangerCases) {
  test(`a dangerous command asks first; ${c.choice} is what the model is told`, async () => {
    const project = fs.mkdtempSync(path.join(app.envr.dirs.home, 'proj-'));
    fs.mkdirSync(path.join(project, 'build', 'obj'), { recursive: true });
    fs.writeFileSync(path.join(project, 'build', 'obj', 'main.o'), 'object code');
    app.fake.setScript({
      replies: withBackground([
        { turn: { toolCalls: [{ name: 'run_command', input: { command: 'rm -rf ./build', cwd: project } }] } },
        { turn: { text: c.closing } },
      ]),
    });
    const driver = await session();
    await newTask(driver);
    await send(driver, '清理构建目录');

    const dialog = await waitFor(async () => (await driver.findElements(byTestId('command-confirm-dialog')))[0], {
      timeout: 30000,
      what: 'the confirmation dialog',
    });
    // The dialog fades in; its text is readable once it is shown.
    await waitFor(async () => (await driver.findElement(byTestId('command-confirm-command')).getText()) === 'rm -rf ./build', {
      what: 'the whole command in the dialog',
    });
    assert.equal(await dialog.findElement(By.css('h2')).getText(), 'Dangerous Action');
    if (c.choice === 'Cancel') {
      await still();
      await screenshot(driver, 'agent-run-danger');
    }
    await clickOn(await buttonByText(dialog, c.choice));

    await waitForChatText(driver, c.closing, 'the final answer');
    assert.equal(fs.existsSync(path.join(project, 'build')), c.buildRemains);
    assert.equal(fs.existsSync(project), true, 'only the build folder is touched');
    // The last test's memory extraction may still reach the model; only this task's requests count.
    const asked = app.fake.requests.filter((request) => userTexts(request)[0] === '清理构建目录');
    assert.equal(asked.length, 2);
    const result = toolResultFor(asked[1], 'run_command');
    assert.equal(typeof result, 'string', 'the tool result goes back to the model');
    c.check(result);
  });
}

test('Stop ends a stalled answer with the stop mark; after a restart the conversation keeps it and its steps', async () => {
  app.fake.setScript({
    replies: withBackground([
      { turn: { toolCalls: [{ name: 'run_command', input: { command: 'ls', cwd: app.envr.dirs.home } }] } },
      { turn: { text: ['正在思考这个问题', '，马上……', '（不会到达）'] }, stallAfterFrames: 4 },
    ]),
  });
  let driver = await session();
  await newTask(driver);
  await send(driver, '写一首长诗');
  await waitForChatText(driver, '正在思考这个问题', 'the first words');
  await clickWhenReady(driver, byTestId('stop-button'));
  await waitForChatText(driver, '[已停止]', 'the stop mark');
  await waitFor(async () => (await driver.findElements(byTestId('send-button'))).length === 1, { what: 'the send button back' });
  await screenshot(driver, 'agent-run-stopped');
  const id = await openConversationId(driver);
  // The stopped message is written with its mark before the program goes.
  await waitFor(() => fs.readFileSync(path.join(app.conversationsDir(), id, 'messages.jsonl'), 'utf8').includes('已停止'), {
    what: 'the stopped answer on disk',
  });

  driver = await app.restartAndOpen(driver, id);
  await waitForChatText(driver, '[已停止]', 'the stop mark after the restart');
  await screenshot(driver, 'agent-run-restart-steps');
  assert.equal(await textOf(driver, 'task-steps-header'), 'Executed command');
  const text = await chatViewText(driver);
  assert.ok(text.includes('正在思考这个问题'), 'the words before Stop');
  assert.ok(!text.includes('马上'), 'nothing after them');
});
