// MCP servers in the real application, against the published servers from npm: added in the
// toolbox's MCP panel, their tools listed, called by the agent in a scripted run, a local
// server killed and brought back, and remote servers over streamable HTTP and over SSE.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import { exists, newTask, restartWithSettings, send, startChatSession, still, textOf, toolResultFor, userTexts, waitForChatText, withBackground, clickInSidebar } from '../lib/chat.mjs';
import {
  EVERYTHING_SERVER,
  FILESYSTEM_SERVER,
  addServerByForm,
  addServersByJson,
  openMcpPanel,
  processesWith,
  serverLog,
  startRemoteEverything,
  waitForStatus,
} from '../lib/mcp.mjs';

// Lets the test find the server processes the application started.
const MARKER = `--tarvolen-e2e-${process.pid}`;

let session;
before(async () => {
  session = await startChatSession('mcp');
});
after(async () => {
  await session?.stop();
  for (const pid of processesWith(MARKER)) process.kill(pid, 'SIGKILL');
});

const selectServer = (driver, name) => clickWhenReady(driver, byTestId(`mcp-server-row-${name}`));

test('a local server added in the panel lists its tools, and the agent calls one of them', async () => {
  const { driver, fake } = session;
  // Settings with the fake model first: that start reloads the page.
  await session.startTask([]);
  await openMcpPanel(driver);
  await addServerByForm(driver, { name: 'everything', command: 'node', args: `${EVERYTHING_SERVER} stdio ${MARKER}`, shot: 'mcp-add-dialog' });
  await waitForStatus(driver, 'connected');
  await clickWhenReady(driver, byTestId('mcp-tools-toggle'));
  const tools = await driver.executeScript(
    'return [...document.querySelectorAll(\'[data-testid="mcp-tool-row"] .font-mono\')].map((el) => el.textContent);',
  );
  assert.ok(tools.includes('echo') && tools.includes('get-sum'), `tools listed: ${tools}`);
  assert.equal(await textOf(driver, 'mcp-server-target'), `node ${EVERYTHING_SERVER} stdio ${MARKER}`);
  await still();
  await screenshot(driver, 'mcp-panel-tools');

  fake.setScript({
    replies: withBackground([
      { turn: { toolCalls: [{ name: 'everything__echo', input: { message: 'hello through MCP' } }] } },
      { turn: { toolCalls: [{ name: 'everything__get-sum', input: { a: '17', b: 25 } }] } },
      { turn: { text: 'The server echoed it and summed to 42.' } },
    ]),
  });
  await newTask(driver);
  await send(driver, '用 MCP 回声工具说句话');
  await waitForChatText(driver, 'The server echoed it and summed to 42.');
  // The steps fold themselves when the run ends: open them only after that.
  await session.turnOver();

  const asked = fake.requests.filter((request) => userTexts(request)[0] === '用 MCP 回声工具说句话');
  assert.equal(toolResultFor(asked[1], 'everything__echo'), 'Echo: hello through MCP');
  // "17" came as text; the tool's schema says number, so it reaches the server as 17.
  assert.match(toolResultFor(asked[2], 'everything__get-sum'), /42/);

  await clickWhenReady(driver, byTestId('task-steps-header'));
  await waitFor(async () => (await driver.findElements(byTestId('step-row'))).length >= 2, { what: 'the steps' });
  const stepsText = () => driver.executeScript('return document.querySelector(\'[data-testid="task-steps"]\').innerText;');
  assert.match(await stepsText(), /\[everything\] echo/);
  // The step's result opens under it.
  await clickOn((await driver.findElements(byTestId('detail-chip')))[0]);
  await waitFor(async () => (await stepsText()).includes('Echo: hello through MCP'), { what: 'the tool result in the steps' });
  await still();
  await screenshot(driver, 'mcp-agent-steps');
});

test('a server whose process is killed shows the disconnect, and connecting brings it back', async () => {
  const { driver } = session;
  await openMcpPanel(driver);
  await selectServer(driver, 'everything');
  await waitForStatus(driver, 'connected');
  const pids = processesWith(MARKER);
  assert.ok(pids.length > 0, 'the server runs');
  for (const pid of pids) process.kill(pid, 'SIGKILL');

  await waitForStatus(driver, 'disconnected', 15000);
  let log = [];
  await waitFor(async () => (log = await serverLog(driver)).at(-1) === 'Disconnected: the server process ended. Click Connect to start it again.', {
    what: 'the disconnect in the log',
  }).catch((error) => {
    throw new Error(`${error.message}; the log: ${JSON.stringify(log)}`);
  });
  await still();
  await screenshot(driver, 'mcp-disconnected');

  await clickWhenReady(driver, byTestId('mcp-connect'));
  await waitForStatus(driver, 'connected');
  const again = processesWith(MARKER);
  assert.ok(again.length > 0, 'a new server process runs');

  // A new start of the page connects the enabled server by itself; the old page's process goes.
  await restartWithSettings(driver);
  await openMcpPanel(driver);
  await selectServer(driver, 'everything');
  await waitForStatus(driver, 'connected');
  await waitFor(() => again.every((pid) => !processesWith(MARKER).includes(pid)), { what: 'the old page\'s server to end' });
  assert.equal(processesWith(MARKER).filter((pid) => !again.includes(pid)).length > 0, true, 'the server runs again');
});

test('pasted JSON adds the filesystem server, whose tool reads a real file for the agent', async () => {
  const { driver, work, fake } = session;
  const folder = path.join(work, 'shared');
  fs.mkdirSync(folder, { recursive: true });
  const note = path.join(folder, 'note.txt');
  fs.writeFileSync(note, 'written by the test\n');
  await openMcpPanel(driver);
  await addServersByJson(driver, { mcpServers: { files: { command: 'node', args: [FILESYSTEM_SERVER, folder] } } });
  await selectServer(driver, 'files');
  await waitForStatus(driver, 'connected');
  await clickWhenReady(driver, byTestId('mcp-tools-toggle'));
  await waitFor(async () => (await driver.findElement(byTestId('mcp-server-detail')).getText()).includes('read_text_file'), {
    what: 'the filesystem tools',
  });
  await still();
  await screenshot(driver, 'mcp-filesystem');

  fake.setScript({
    replies: withBackground([
      { turn: { toolCalls: [{ name: 'files__read_text_file', input: { path: note } }] } },
      { turn: { text: 'The note says it was written by the test.' } },
    ]),
  });
  await newTask(driver);
  await send(driver, '读一下共享目录里的笔记');
  await waitForChatText(driver, 'The note says it was written by the test.');
  const asked = fake.requests.filter((request) => userTexts(request)[0] === '读一下共享目录里的笔记');
  assert.equal(toolResultFor(asked[1], 'files__read_text_file'), 'written by the test\n');

  // The right-hand panel lists the server among the conversation's connectors (the read file's
  // preview, which the panel opened, is closed first).
  await waitFor(
    async () => {
      if (await exists(driver, 'file-preview-close')) await clickWhenReady(driver, byTestId('file-preview-close'));
      return exists(driver, 'activity-toggle');
    },
    { interval: 300, what: 'the activity section' },
  );
  await clickWhenReady(driver, byTestId('activity-toggle'));
  await waitFor(() => exists(driver, 'connectors-section'), { what: 'the connectors' });
  assert.equal(await textOf(driver, 'connectors-count'), '1/1');
  assert.match(await textOf(driver, 'connector'), /^files\d+ tools$/);
  await still();
  await screenshot(driver, 'mcp-connectors');
});

for (const [mode, expected] of [
  ['streamableHttp', ['Trying StreamableHTTP transport...', 'Connected via StreamableHTTP']],
  ['sse', ['Trying StreamableHTTP transport...', /^StreamableHTTP failed: [\s\S]*, trying SSE\.\.\.$/, 'Trying SSE transport...', 'Connected via SSE']],
]) {
  test(`a remote server over ${mode} connects through the app's fetch`, async () => {
    const { driver } = session;
    const server = await startRemoteEverything(mode);
    try {
      await openMcpPanel(driver);
      const name = `remote-${mode.toLowerCase()}`;
      await addServerByForm(driver, { name, url: server.url, ...(mode === 'sse' && { shot: 'mcp-add-dialog-http' }) });
      await waitForStatus(driver, 'connected');
      let log = [];
      await waitFor(async () => (log = await serverLog(driver)).length > expected.length, { what: 'the connection steps in the log' });
      const attempt = log.slice(0, expected.length);
      expected.forEach((line, i) => (typeof line === 'string' ? assert.equal(attempt[i], line) : assert.match(attempt[i], line)));
      assert.match(log[expected.length], /^Connected, discovered \d+ tools$/);
      await still();
      await screenshot(driver, `mcp-remote-${mode}`);
    } finally {
      await server.close();
    }
  });
}

test("the diagnostics check every enabled server", async () => {
  const { driver } = session;
  await clickInSidebar(driver, byTestId('settings-button'), 'the settings button');
  await waitFor(() => exists(driver, 'settings-tab-diagnostic'), { what: 'the settings' });
  await clickWhenReady(driver, byTestId('settings-tab-diagnostic'));
  const group = await waitFor(async () => (await driver.findElements({ css: '[data-testid="diagnostic-category"][data-category="mcp"]' }))[0], {
    timeout: 60000,
    what: 'the MCP group of the diagnostics',
  });
  const item = (id) => group.findElements({ css: `[data-testid="diagnostic-item"][data-item-id="${id}"]` });
  if ((await item('mcp:everything')).length === 0) await clickOn(group.findElement(byTestId('diagnostic-category-header')));
  const [everything] = await waitFor(async () => {
    const found = await item('mcp:everything');
    return found.length > 0 && found;
  }, { what: 'the everything server among the checks' });
  assert.equal(await everything.getAttribute('data-status'), 'passed');
  assert.match(await everything.findElement(byTestId('diagnostic-item-metric')).getText(), /^\d+ tools$/);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', group);
  await still();
  await screenshot(driver, 'mcp-diagnostics');
});
