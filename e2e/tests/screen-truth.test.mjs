// The steps and the right-hand panel say what happened, in the real program against the scripted
// fake model: a tool that failed is no "Done", the user's own stop is a calm "Stopped", the plan
// stays after the run, the operated files list only what was done, with its kind, and the note of
// a run cut off by a restart is shown in the conversation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { byTestId, clickWhenReady, screenshot, waitFor } from '../lib/harness.mjs';
import { exists, newTask, openConversationId, programInOneHome, restartWithSettings, send, still, textOf, userTexts, waitForChatText, withBackground } from '../lib/chat.mjs';

const app = programInOneHome('screen-truth');

async function ready(replies) {
  const driver = await app.session();
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: app.fake.url }, apiKey: 'sk-test' });
  app.fake.setScript({ replies: withBackground(replies) });
  await newTask(driver);
  return driver;
}

const stepStatuses = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(\'[data-testid="step-row"]\')].map((r) => r.dataset.status);');
const closingRows = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(\'[data-testid="closing-row"]\')].map((r) => r.textContent);');

async function openWholeList(driver) {
  await clickWhenReady(driver, await driver.findElement(byTestId('task-steps-header')), { what: 'the steps header' });
  await waitFor(async () => (await closingRows(driver)).length > 0, { what: 'the closing row of the whole list' });
}

async function openRightPanel(driver) {
  // A written document opens in the preview, which takes the panel's place: close it first.
  if (await exists(driver, 'file-preview-close')) {
    await clickWhenReady(driver, await driver.findElement(byTestId('file-preview-close')), { what: 'the preview close button' });
    await waitFor(async () => !(await exists(driver, 'file-preview-close')), { what: 'the preview closed' });
  }
  const toggle = await driver.findElement(byTestId('right-panel-toggle'));
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await clickWhenReady(driver, toggle, { what: 'the right panel toggle' });
}

test('a search with no service and a tool of a server that is not connected fail their steps; nothing reads "Done"', async () => {
  const driver = await ready([
    { turn: { toolCalls: [{ name: 'web_search', input: { query: 'weather' } }, { name: 'gone__lookup', input: { id: 1 } }] } },
    { turn: { text: 'Neither worked.' } },
  ]);
  await send(driver, 'look things up');
  await waitForChatText(driver, 'Neither worked.', 'the closing answer');
  await openWholeList(driver);
  assert.deepEqual(await stepStatuses(driver), ['error', 'error']);
  const closing = await closingRows(driver);
  assert.equal(closing.length, 1);
  assert.match(closing[0], /^Error occurred/);
  const steps = await driver.executeScript('return document.querySelector(\'[data-testid="task-steps"]\').textContent;');
  assert.doesNotMatch(steps, /Unknown tool|\bDone\b/);
  const told = JSON.stringify(app.fake.requests.at(-1));
  assert.match(told, /MCP server \\"gone\\" is not connected/);
  assert.match(told, /No search API Key configured/);
  await still();
  await screenshot(driver, 'screen-truth-1-failed-tools');
});

test('the user\'s stop ends the running step as stopped, not as an error', async () => {
  const driver = await ready([{ turn: { toolCalls: [{ name: 'run_command', input: { command: 'sleep 60', cwd: app.envr.dirs.home } }] } }]);
  await send(driver, 'wait a minute');
  await waitFor(async () => (await stepStatuses(driver)).includes('running'), { what: 'the command running', timeout: 30000 });
  await clickWhenReady(driver, await driver.findElement(byTestId('stop-button')), { what: 'the stop button' });
  await waitFor(async () => !(await exists(driver, 'stop-button')), { what: 'the run ended' });
  await openWholeList(driver);
  assert.deepEqual(await stepStatuses(driver), ['cancelled']);
  assert.equal(await textOf(driver, 'step-cancelled'), 'Stopped by you');
  assert.deepEqual(await closingRows(driver), ['Stopped']);
  assert.doesNotMatch(await driver.findElement(byTestId('chat-view')).getText(), /Error occurred|interrupted by user/);
  await still();
  await screenshot(driver, 'screen-truth-2-stopped');
});

test('after the run the plan stays, and the operated files list the new file as created and nothing for a failed command', async () => {
  const project = fs.mkdtempSync(path.join(app.envr.dirs.home, 'proj-'));
  fs.writeFileSync(path.join(project, 'old.md'), 'before');
  const created = path.join(project, 'report.md');
  const driver = await ready([
    {
      turn: {
        toolCalls: [
          { name: 'report_plan', input: { steps: ['Read files', 'Summarise', 'Report'] } },
          { name: 'write_file', input: { path: created, content: '# Report' } },
          { name: 'write_file', input: { path: path.join(project, 'old.md'), content: 'after' } },
          { name: 'run_command', input: { command: `cat /nonexistent-dir/x.txt > ${path.join(project, 'never.txt')}`, cwd: project } },
        ],
      },
    },
    { turn: { text: 'Report written.' } },
  ]);
  await send(driver, 'write the report');
  await waitForChatText(driver, 'Report written.', 'the closing answer');
  await waitFor(async () => !(await exists(driver, 'stop-button')), { what: 'the run ended' });
  let count = null;
  await waitFor(async () => {
    // The written documents open in the preview, which may take the panel's place at any moment.
    await openRightPanel(driver);
    count = (await exists(driver, 'progress-count')) ? await textOf(driver, 'progress-count') : null;
    return count === '3/3';
  }, {
    what: 'the plan kept after the run',
  }).catch(async (error) => {
    await screenshot(driver, 'screen-truth-3-failed');
    throw new Error(`${error.message}; the count: ${count}`);
  });
  const plan = await driver.executeScript('return [...document.querySelectorAll(\'[data-testid="progress-step"]\')].map((r) => r.textContent);');
  assert.deepEqual(plan, ['Read files', 'Summarise', 'Report']);
  await waitFor(() => exists(driver, 'operated-file'), { what: 'the operated files' });
  const files = await driver.executeScript(
    'return [...document.querySelectorAll(\'[data-testid="operated-file"]\')].map((r) => [r.title || r.textContent, r.dataset.operation]);',
  );
  const kinds = Object.fromEntries(files.map(([label, operation]) => [/report\.md/.test(label) ? 'report' : /old\.md/.test(label) ? 'old' : label, operation]));
  assert.deepEqual(kinds, { report: 'create', old: 'write' }, JSON.stringify(files));
  // The steps' summary counts them the same way: one made, one changed.
  assert.match(await textOf(driver, 'task-steps-header'), /^Created file, Modified file\b/);
  await still();
  await screenshot(driver, 'screen-truth-3-plan-and-files');
});

test('the note of a run cut off by a restart is shown in the conversation', async () => {
  let driver = await ready([{ hang: true }]);
  await send(driver, 'a long job');
  await waitFor(() => app.fake.requests.some((request) => userTexts(request)[0] === 'a long job'), { what: 'the request' });
  const id = await openConversationId(driver);
  driver = await app.restartAndOpen(driver, id);
  await waitFor(() => exists(driver, 'system-note'), { what: 'the recovery note', timeout: 30000 });
  // Stored as the model reads it, drawn in the interface's language.
  assert.match(await textOf(driver, 'system-note'), /^⚠️ The last run was cut off in round \d+ while waiting for the model's answer\. Send a message to carry on\.$/);
  await still();
  await screenshot(driver, 'screen-truth-4-recovery-note');
});
