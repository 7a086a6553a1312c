// What the window says about a run is what happened, in the real program against the scripted
// fake model: a command the user declined shows as cancelled (and waits visibly while the
// dialog asks), and a message typed while the agent works is never lost: it goes out when the
// run ends, by an error or a stop too, and after a restart it says it was not sent and offers
// to send it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import {
  ENTER,
  buttonByText,
  composer,
  exists,
  newTask,
  openConversationId,
  programInOneHome,
  restartWithSettings,
  send,
  still,
  textOf,
  userTexts,
  waitForChatText,
  withBackground,
} from '../lib/chat.mjs';

const app = programInOneHome('run-truth');
const session = () => app.session();

/** A fresh page on the Anthropic provider pointed at the fake, with `replies` scripted after the reload. */
async function ready(replies) {
  const driver = await session();
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: app.fake.url }, apiKey: 'sk-test' });
  app.fake.setScript({ replies: withBackground(replies) });
  await newTask(driver);
  return driver;
}

const queuedMark = (driver) =>
  driver.executeScript('const m = document.querySelector(\'[data-testid="queued-mark"]\'); return m ? m.dataset.state : null;');
/** The requests of this task (a late memory extraction of an earlier one may reach the fake too). */
const taskRequests = (first) => app.fake.requests.filter((request) => userTexts(request)[0] === first);

/** Types into the composer while the task runs: the text is queued and shown at once. */
async function typeWhileRunning(driver, text) {
  await waitFor(async () => (await driver.findElements(byTestId('stop-button'))).length === 1, { what: 'the task running' });
  const input = await composer(driver);
  await input.sendKeys(text, ENTER);
  await waitFor(async () => (await queuedMark(driver)) === 'queued', { what: 'the queued mark' });
}

test('while the confirmation waits the step says so; a cancelled command shows as cancelled and is not counted as run', async () => {
  const project = fs.mkdtempSync(path.join(app.envr.dirs.home, 'proj-'));
  fs.mkdirSync(path.join(project, 'build'));
  const driver = await ready([
    { turn: { toolCalls: [{ name: 'run_command', input: { command: 'rm -rf ./build', cwd: project } }] } },
    { turn: { text: '好的，我不会删除它。' } },
  ]);
  await send(driver, '清理构建目录');
  const dialog = await waitFor(async () => (await driver.findElements(byTestId('command-confirm-dialog')))[0], {
    timeout: 30000,
    what: 'the confirmation dialog',
  });
  await waitFor(async () => (await textOf(driver, 'task-steps-header')) === 'Waiting for your approval', { what: 'the waiting header' });
  assert.equal(
    await driver.executeScript('return document.querySelector(\'[data-testid="step-row"]\').dataset.status;'),
    'awaiting-approval',
  );
  await still();
  await screenshot(driver, 'run-truth-1-awaiting-approval');
  await clickOn(await buttonByText(dialog, 'Cancel'));

  await waitForChatText(driver, '好的，我不会删除它。', 'the closing answer');
  await waitFor(async () => (await textOf(driver, 'task-steps-header')) === 'Cancelled operation', { what: 'the cancelled summary' });
  assert.equal(fs.existsSync(path.join(project, 'build')), true, 'nothing was removed');
  await clickWhenReady(driver, byTestId('task-steps-header'));
  await waitFor(() => exists(driver, 'step-cancelled'), { what: 'the cancelled step' });
  assert.equal(await textOf(driver, 'step-cancelled'), 'Cancelled by you; it did not run');
  const closing = await driver.executeScript('return [...document.querySelectorAll(\'[data-testid="closing-row"]\')].map((r) => r.textContent);');
  assert.deepEqual(closing, ['Cancelled']);
  assert.doesNotMatch(await driver.findElement(byTestId('chat-view')).getText(), /Executed command|\bDone\b/);

  if ((await driver.findElement(byTestId('right-panel-toggle')).getAttribute('aria-expanded')) !== 'true') {
    await clickWhenReady(driver, byTestId('right-panel-toggle'));
  }
  await clickOn(await waitFor(async () => (await driver.findElements(byTestId('activity-toggle')))[0], { what: 'the activity log' }));
  await waitFor(async () => (await driver.findElement(byTestId('activity-section')).getText()).includes('Tools used and files referenced will appear here'), {
    what: 'the activity log without the declined command',
  });
  assert.equal(await exists(driver, 'activity-total'), false);
  await still();
  await screenshot(driver, 'run-truth-2-cancelled');
});

const endings = [
  {
    how: 'an error',
    first: { status: 400, delayMs: 2500, body: { type: 'error', error: { type: 'invalid_request_error', message: 'bad request' } } },
    end: async () => {},
  },
  {
    how: 'a stop',
    first: { turn: { text: ['Working on the first thing', ' (never finished)'] }, stallAfterFrames: 4 },
    end: async (driver) => {
      await waitForChatText(driver, 'Working on the first thing', 'the first words');
      await clickWhenReady(driver, byTestId('stop-button'));
    },
  },
];

for (const ending of endings) {
  test(`a message typed while the agent works goes out when the run ends with ${ending.how}`, async () => {
    const driver = await ready([ending.first, { turn: { text: 'Here is the answer to what you added.' } }]);
    await send(driver, 'first task');
    await waitFor(() => taskRequests('first task').length === 1, { what: 'the first request' });
    await typeWhileRunning(driver, 'and also this');
    if (ending.how === 'an error') await screenshot(driver, 'run-truth-3-queued');
    await ending.end(driver);

    await waitForChatText(driver, 'Here is the answer to what you added.', 'the answer to the queued message');
    await waitFor(async () => (await queuedMark(driver)) === null, { what: 'the queued mark gone' });
    const asked = taskRequests('first task');
    assert.equal(asked.length, 2);
    assert.equal(userTexts(asked[1]).at(-1), 'and also this');
    const bubbles = await driver.executeScript(
      'return [...document.querySelectorAll(\'[data-testid="user-message"] .markdown-content\')].map((e) => e.innerText.trim());',
    );
    assert.deepEqual(bubbles, ['first task', 'and also this'], 'each message shown once');
    await screenshot(driver, `run-truth-4-sent-after-${ending.how === 'an error' ? 'error' : 'stop'}`);
  });
}

test('after a restart a queued message that never went out says so, and Retry sends it', async () => {
  let driver = await ready([{ hang: true }]);
  await send(driver, 'a long job');
  await waitFor(() => taskRequests('a long job').length === 1, { what: 'the first request' });
  await typeWhileRunning(driver, 'then summarise it');
  const id = await openConversationId(driver);
  await waitFor(() => fs.readFileSync(path.join(app.conversationsDir(), id, 'messages.jsonl'), 'utf8').includes('then summarise it'), {
    what: 'the queued message on disk',
  });

  // The program goes away while the model has not answered.
  driver = await app.restartAndOpen(driver, id);
  await waitFor(async () => (await queuedMark(driver)) === 'not-sent', { what: 'the not-sent mark' });
  assert.match(await textOf(driver, 'queued-mark'), /^Not sent/);
  await screenshot(driver, 'run-truth-5-not-sent');

  app.fake.setScript({ replies: withBackground([{ turn: { text: 'Summary: the long job was interrupted.' } }]) });
  await clickWhenReady(driver, byTestId('queued-retry'));
  await waitForChatText(driver, 'Summary: the long job was interrupted.', 'the answer after Retry');
  await waitFor(async () => (await queuedMark(driver)) === null, { what: 'the mark gone' });
  const asked = app.fake.requests.filter((request) => userTexts(request).includes('then summarise it'));
  assert.equal(asked.length, 1);
  assert.equal(userTexts(asked[0]).at(-1), 'then summarise it');
  await screenshot(driver, 'run-truth-6-retried');
});
