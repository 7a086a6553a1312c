// A workspace under /tmp, as a new user might pick one: the agent lists /tmp and the workspace,
// the workspace's .tarvolen rules reach the model, project instructions are saved there, and
// Diagnostics finds its folders writable, says nothing of a bug and leaves no probe file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { byTestId, clickOn, clickWhenReady, screenshot, waitFor } from '../lib/harness.mjs';
import { exists, send, startChatSession, still, textOf, toolResults, userTexts, waitForChatText } from '../lib/chat.mjs';

const RULE = 'Name every listed folder in capitals (rule 7731).';
let session;
let workspace;

before(async () => {
  session = await startChatSession('tmp-workspace');
  // The session's scratch folder lies in the system's temporary folder.
  workspace = path.join(session.work, 'project');
  assert.ok(workspace.startsWith('/tmp/'), `a workspace under /tmp: ${workspace}`);
  fs.mkdirSync(path.join(workspace, '.tarvolen', 'rules'), { recursive: true });
  fs.writeFileSync(path.join(workspace, '.tarvolen', 'rules', 'style.md'), `${RULE}\n`);
  fs.writeFileSync(path.join(workspace, 'notes.txt'), 'draft\n');
});

after(async () => {
  await session?.stop();
});

const probesIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.startsWith('tarvolen-diag-')) : []);

test('the agent lists /tmp and the workspace, and the workspace rules reach the model', async () => {
  const task = 'What is in my workspace?';
  await session.startTask([
    { turn: { toolCalls: [{ name: 'list_directory', input: { path: '/tmp' } }, { name: 'list_directory', input: { path: workspace } }] } },
    { turn: { text: 'The workspace holds NOTES.TXT.' } },
  ]);
  const { driver } = session;
  await session.chooseWorkspace(workspace);
  await send(driver, task);
  await waitForChatText(driver, 'The workspace holds NOTES.TXT.', 'the answer');

  const asked = session.fake.requests.filter((request) => userTexts(request)[0] === task);
  assert.equal(asked.length, 2);
  assert.ok(JSON.stringify(asked[0].body.system).includes('rule 7731'), 'the .tarvolen rules are in the prompt');
  const [tmp, own] = toolResults(asked[1]);
  assert.equal(tmp.name, 'list_directory');
  assert.doesNotMatch(tmp.text, /forbidden path|Error/i);
  assert.ok(tmp.text.includes(path.basename(session.work)), `the session folder listed in /tmp: ${tmp.text.slice(0, 400)}`);
  assert.doesNotMatch(own.text, /forbidden path|Error/i);
  assert.match(own.text, /notes\.txt/);
});

test('project instructions are saved in the workspace', async () => {
  const { driver } = session;
  const toggle = await driver.findElement(byTestId('right-panel-toggle'));
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await clickWhenReady(driver, toggle, { what: 'the right panel toggle' });
  const button = await waitFor(async () => (await driver.findElements(byTestId('workspace-instructions')))[0], {
    what: 'the project instructions button',
  });
  await clickOn(button);
  const editor = await waitFor(async () => (await driver.findElements(byTestId('instructions-editor')))[0], { what: 'the instructions editor' });
  await waitFor(async () => (await editor.isEnabled()) && (await editor.getAttribute('value')) === '', { what: 'the empty instructions loaded' });
  await editor.sendKeys('Answer in short sentences.');
  await clickWhenReady(driver, byTestId('instructions-save'));
  await waitFor(async () => !(await exists(driver, 'instructions-dialog')), { what: 'the dialog closed after saving' });
  const file = path.join(workspace, '.tarvolen', 'TARVOLEN.md');
  assert.equal(fs.readFileSync(file, 'utf8'), 'Answer in short sentences.');
  await waitFor(async () => (await textOf(driver, 'workspace-instructions')).includes('TARVOLEN.md'), {
    what: 'the instructions button showing the saved file',
  });
});

test('Diagnostics finds the workspace writable, reports no bug and leaves no probe file', async () => {
  const { driver } = session;
  const sidebar = await driver.findElement(byTestId('sidebar-toggle'));
  if ((await sidebar.getAttribute('aria-expanded')) === 'false') await clickOn(sidebar);
  await clickWhenReady(driver, byTestId('settings-button'));
  await clickWhenReady(driver, byTestId('settings-tab-diagnostic'));
  // The page runs every check by itself the first time it opens. The group is looked up anew
  // each time: the page draws it again as results come in.
  const group = async () => (await driver.findElements({ css: '[data-testid="diagnostic-category"][data-category="permissions"]' }))[0];
  const summary = () =>
    driver.executeScript(
      'return document.querySelector(\'[data-category="permissions"] [data-testid="diagnostic-category-summary"]\')?.textContent ?? "";',
    );
  await waitFor(async () => /passed|failed|warn/.test(await summary()), { timeout: 30000, what: 'the permissions checks done' });
  const items = async () => (await group()).findElements(byTestId('diagnostic-item'));
  if ((await items()).length === 0) await clickOn((await group()).findElement(byTestId('diagnostic-category-header')));
  const shown = await waitFor(async () => {
    const found = await items();
    return found.length === 3 && found;
  }, { what: 'the three permission items' });
  const statuses = {};
  for (const item of shown) statuses[await item.getAttribute('data-item-id')] = await item.getAttribute('data-status');
  assert.deepEqual(statuses, {
    'permissions:app-data': 'passed',
    'permissions:workspace': 'passed',
    'permissions:workspace-tarvolen': 'passed',
  });
  const text = await driver.findElement(byTestId('diagnostic-panel')).getText();
  assert.doesNotMatch(text, /this is a bug|这是 bug/);
  assert.deepEqual(probesIn(workspace), []);
  assert.deepEqual(probesIn(path.join(workspace, '.tarvolen')), []);
  assert.deepEqual(probesIn(session.dataDir), []);
  await waitFor(async () => (await driver.findElement(byTestId('diagnostic-banner')).getAttribute('data-state')) !== 'checking', {
    timeout: 30000,
    what: 'the whole run done',
  });
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', await group());
  await still();
  await screenshot(driver, 'tmp-workspace-diagnostics');
});
