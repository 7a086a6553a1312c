// Automation in the real window, one source each: a scheduled task that came due while the
// program was closed runs at start and its conversation appears; curl fires an HTTP trigger made
// in the triggers page, and its result goes to a recording webhook on 127.0.0.1; a Slack message
// posted to the trigger server's webhook runs its IM trigger and an interval trigger fires on its
// own; a file watch rule the agent sets up with its tool runs once for files that land together.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startRecordingServer } from '../fake-im/server.mjs';
import { HOLD_STORAGE_UNTIL_RELOAD, byTestId, invoke, screenshot, waitFor, waitForAppRoot, clickOn, clickWhenReady } from '../lib/harness.mjs';
import { chatViewText, exists, newTask, restartWithSettings, send, startChatSession, still, textOf, userTexts, withBackground, clickInSidebar } from '../lib/chat.mjs';

let session;
let driver;
let webhook;

before(async () => {
  webhook = await startRecordingServer();
  session = await startChatSession('automation');
  driver = session.driver;
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: session.fake.url }, apiKey: 'sk-test' });
});

after(async () => {
  await session?.stop();
  await webhook?.close();
});

/** Puts entries into local storage and loads the page again, as the next start of the program reads them. */
async function reloadWith(entries) {
  await driver.executeScript(
    `for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value); ${HOLD_STORAGE_UNTIL_RELOAD}`,
    entries,
  );
  await driver.navigate().refresh();
  await waitForAppRoot(driver);
}

// The sidebar may be folded away at this window size; its rows are there all the same.
const rowText = (row) => driver.executeScript('return arguments[0].textContent;', row);

/** The Recents row whose text holds `text`, once it shows. */
function recentsRow(text, what) {
  return waitFor(
    async () => {
      for (const row of await driver.findElements(byTestId('conversation-row'))) if ((await rowText(row)).includes(text)) return row;
      return null;
    },
    { timeout: 30000, what },
  );
}

const click = (testId) => clickWhenReady(driver, byTestId(testId), { what: testId });

/**
 * Opens the automation view from the sidebar. The sidebar folds away as the view opens: the
 * view's own buttons are clicked only once they stand still.
 */
async function openAutomationView() {
  await clickInSidebar(driver, byTestId('nav-automation'), 'Automation in the sidebar');
  await waitFor(() => exists(driver, 'automation-view'), { what: 'the automation view' });
  await still();
}

test('a scheduled task that came due while the program was closed runs at start, and its conversation appears', async () => {
  session.fake.setScript({
    replies: withBackground([{ match: { body: '整理今天的待办' }, repeat: true, turn: { text: '今天有三件待办：写周报、回邮件、下午三点开会。' } }]),
  });
  const day = 86_400_000;
  const now = Date.now();
  const task = {
    id: 'task-morning',
    name: '晨间待办',
    prompt: '整理今天的待办',
    schedule: { frequency: 'daily', time: { hour: 9, minute: 0 } },
    status: 'active',
    createdAt: now - 3 * day,
    updatedAt: now - 2 * day,
    lastRunAt: now - 2 * day,
    nextRunAt: now - day,
    runs: [{ id: 'run-old', scheduledTaskId: 'task-morning', conversationId: 'gone', startedAt: now - 2 * day, completedAt: now - 2 * day + 60_000, status: 'completed' }],
    totalRuns: 1,
  };
  await reloadWith({ 'tarvolen-schedule': JSON.stringify({ state: { tasks: { [task.id]: task } }, version: 3 }) });

  // A scheduled run is not listed under Recents: it is found through its task.
  await openAutomationView();
  await click('scheduled-task-item');
  await waitFor(async () => (await driver.findElements(byTestId('scheduled-run-item'))).length === 2, { timeout: 30000, what: 'the run at start beside the old one' });
  await waitFor(async () => /共执行 2 次|2 total runs/.test(await textOf(driver, 'task-detail')), { what: 'two runs counted' });
  await waitFor(async () => (await textOf(driver, 'scheduled-run-item')).match(/已完成|Completed/), { timeout: 30000, what: 'the new run completed' }).catch(
    async (error) => {
      throw new Error(`${error.message}; the runs: ${await driver.executeScript('return localStorage.getItem("tarvolen-schedule");')}`);
    },
  );
  // Only one run for the days missed.
  const asked = session.fake.requests.filter((r) => userTexts(r)[0] === '整理今天的待办');
  assert.equal(asked.length, 1);
  await still();
  await screenshot(driver, 'automation-scheduled-task');

  const [newest] = await driver.findElements(byTestId('scheduled-run-item'));
  await clickOn(await newest.findElement(By.css('button')));
  await waitFor(async () => (await chatViewText(driver)).includes('今天有三件待办'), { timeout: 30000, what: 'the answer of the run' });
  assert.match(await textOf(driver, 'automation-bar'), /晨间待办/);
  const index = JSON.parse(await driver.executeScript('return localStorage.getItem("tarvolen-chat");')).state.conversationIndex;
  const entry = Object.values(index).find((e) => e.scheduledTaskId === 'task-morning');
  assert.match(entry.title, /^\[定时\] 晨间待办 - \d\d\/\d\d \d\d:\d\d$/);
  await still();
  await screenshot(driver, 'automation-scheduled-conversation');
  // The bar leads back to the task.
  await click('automation-bar');
  await waitFor(() => exists(driver, 'task-detail'), { what: 'the task page again' });
  await still();
});

test('curl fires an HTTP trigger made in the triggers page, and the result goes to the webhook', async () => {
  session.fake.setScript({
    replies: withBackground([{ match: { body: '分析这条告警' }, repeat: true, turn: { text: '已分析：web-1 磁盘使用率 95%，建议清理 /var/log。' } }]),
  });
  await click('automation-tab-trigger');
  await waitFor(() => exists(driver, 'trigger-template-alert'), { what: 'the templates of the empty triggers page' });
  await still();
  await screenshot(driver, 'automation-triggers-empty');
  await click('trigger-create');
  const type = async (testId, text) => (await driver.findElement(byTestId(testId))).sendKeys(text);
  await type('trigger-name', '磁盘告警');
  await type('trigger-prompt', '分析这条告警：$EVENT_DATA');
  await click('trigger-output');
  await clickOn(await driver.findElement(By.css('[data-testid="trigger-output-platform"] [data-value="custom"]')));
  await type('trigger-webhook-url', `${webhook.url}/alerts`);
  await type('trigger-custom-headers', 'Authorization: Bearer hook-token');
  await still();
  await screenshot(driver, 'automation-trigger-editor');
  await click('trigger-editor-save');

  const endpointText = await waitFor(async () => {
    const text = await textOf(driver, 'trigger-endpoint');
    return text && !text.includes(':18080/') && text;
  }, { what: 'the endpoint on the trigger server\'s port' });
  const endpoint = endpointText.replace(/^POST /, '');
  const port = (await invoke(driver, 'get_trigger_server_port')).ok;
  assert.match(endpoint, new RegExp(`^http://localhost:${port}/trigger/[0-9a-z]+$`));
  const curl = await textOf(driver, 'trigger-curl');
  assert.ok(curl.startsWith(`curl -X POST ${endpoint} \\`), `the curl line: ${JSON.stringify(curl)}`);
  await still();
  await screenshot(driver, 'automation-trigger-detail');

  // The push settings are credentials: local storage keeps markers.
  const stored = await driver.executeScript('return localStorage.getItem("tarvolen-triggers");');
  assert.ok(!stored.includes('/alerts') && !stored.includes('hook-token') && stored.includes('••••••••'), `stored triggers: ${stored}`);

  const answer = execFileSync('curl', ['-s', '-X', 'POST', endpoint, '-H', 'Content-Type: application/json', '-d', '{"data": {"content": "web-1 磁盘使用率 95%"}}'], {
    encoding: 'utf8',
  });
  assert.match(answer, /"success":true/);

  const [pushed] = await webhook.waitFor((r) => r.path === '/alerts', 60000);
  assert.equal(pushed.headers.authorization, 'Bearer hook-token');
  const body = JSON.parse(pushed.body);
  assert.equal(body.title, '磁盘告警');
  assert.equal(body.content, '已分析：web-1 磁盘使用率 95%，建议清理 /var/log。');
  assert.match(body.footer, /^Tarvolen AI · \d{4}\/\d{1,2}\/\d{1,2} \d\d:\d\d:\d\d$/);
  const prompt = session.fake.requests.map((r) => userTexts(r)[0]).find((text) => text?.startsWith('分析这条告警'));
  assert.equal(prompt, '分析这条告警：{\n  "content": "web-1 磁盘使用率 95%"\n}');

  await waitFor(async () => (await driver.findElements(By.css('[data-testid="trigger-run"][data-status="completed"]'))).length === 1, {
    timeout: 20000,
    what: 'the completed run in the history',
  });
  await waitFor(async () => (await textOf(driver, 'trigger-detail')).match(/已推送|Pushed/), { what: 'the run marked pushed' });
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', await driver.findElement(byTestId('trigger-run')));
  await still();
  await screenshot(driver, 'automation-trigger-run');
});

test('a file watch rule the agent sets up runs once for files that land together', async () => {
  const folder = path.join(session.env.dirs.home, 'Downloads', 'inbox');
  fs.mkdirSync(folder, { recursive: true });
  session.fake.setScript({
    replies: withBackground([
      {
        match: { body: '帮我监听下载文件夹' },
        turn: { toolCalls: [{ name: 'manage_file_watch', input: { action: 'add', path: folder, pattern: '*.pdf', event: 'create', prompt: '总结新文件 {fileName}' } }] },
      },
      { match: { body: '"tool_result"' }, turn: { text: '好的，已开始监听。' } },
      { match: { body: '总结新文件 ' }, repeat: true, turn: { text: '文件已总结：一份季度报告。' } },
    ]),
  });
  await newTask(driver);
  await send(driver, '帮我监听下载文件夹里的 PDF');
  await session.turnOver();
  const rules = JSON.parse(fs.readFileSync(path.join(session.env.dirs.home, '.tarvolen', 'watch-rules.json'), 'utf8'));
  assert.equal(rules.length, 1);
  assert.deepEqual({ ...rules[0], id: undefined }, { id: undefined, path: folder, pattern: '*.pdf', event: 'create', prompt: '总结新文件 {fileName}', enabled: true });
  assert.match(await chatViewText(driver), /已开始监听/);

  fs.writeFileSync(path.join(folder, 'q1-report.pdf'), '%PDF-1.4 q1');
  fs.writeFileSync(path.join(folder, 'q2-report.pdf'), '%PDF-1.4 q2');
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a pdf');

  const row = await recentsRow('[监听]', 'the watch run in Recents');
  assert.match(await rowText(row), /\[监听\] q[12]-report\.pdf - \d\d:\d\d/);
  // Past the settling delay and well inside the cool-down: still one run.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const runs = [];
  for (const r of await driver.findElements(byTestId('conversation-row'))) if ((await rowText(r)).includes('[监听]')) runs.push(r);
  assert.equal(runs.length, 1);
  const asked = session.fake.requests.filter((r) => userTexts(r)[0]?.startsWith('总结新文件'));
  assert.equal(asked.length, 1);
  await clickInSidebar(driver, row, 'the watch run in Recents');
  await waitFor(async () => (await chatViewText(driver)).includes('文件已总结'), { timeout: 30000, what: 'the answer of the watch run' });
  await still();
  await screenshot(driver, 'automation-file-watch');
});

test('a channel message runs its IM trigger, and an interval trigger fires on its own', async () => {
  session.fake.setScript({
    replies: withBackground([
      { match: { body: '处理群里的构建消息' }, repeat: true, turn: { text: '构建失败原因：单元测试超时。' } },
      { match: { body: '检查系统状态' }, repeat: true, turn: { text: '系统正常。' } },
    ]),
  });
  const now = Date.now();
  const base = { filter: { type: 'always' }, debounce: { enabled: false, windowSeconds: 300 }, status: 'active', createdAt: now, updatedAt: now, runs: [], totalRuns: 0 };
  const channel = {
    id: 'ch-slack',
    platform: 'slack',
    name: '构建群',
    appId: 'A0SLACK',
    appSecret: '',
    capability: 'read_tools',
    responseMode: 'mention_only',
    allowedUsers: [],
    workspacePaths: [],
    sessionTimeoutMinutes: 0,
    enabled: true,
    status: 'connected',
    createdAt: now,
    updatedAt: now,
  };
  const triggers = {
    im: {
      ...base,
      id: 'im',
      name: '构建消息',
      source: { type: 'im', channelId: 'ch-slack', listenScope: 'mention_only' },
      filter: { type: 'keyword', keywords: ['失败'], field: 'text' },
      action: { prompt: '处理群里的构建消息：$EVENT_DATA' },
      // An older version kept the address in clear: it moves into the secret store at start.
      output: { enabled: true, target: 'webhook', platform: 'custom', webhookUrl: `${webhook.url}/builds`, extractMode: 'last_message' },
    },
    cron: { ...base, id: 'cron', name: '健康检查', source: { type: 'cron', intervalSeconds: 10 }, action: { prompt: '检查系统状态' } },
  };
  // The trigger server takes a Slack callback only when it is signed with the channel's signing secret.
  const signingSecret = 'slack-signing-e2e';
  assert.deepEqual(await invoke(driver, 'secret_set', { key: 'im-channel:ch-slack:webhook-secret', value: signingSecret }), { ok: null });
  await reloadWith({
    'tarvolen-im-channel': JSON.stringify({ state: { channels: { 'ch-slack': channel }, sessions: {}, archivedSessions: {} }, version: 2 }),
    'tarvolen-triggers': JSON.stringify({ state: { triggers }, version: 4 }),
  });
  const started = Date.now();
  const port = await waitFor(async () => (await invoke(driver, 'get_trigger_server_port')).ok, { what: 'the trigger server' });
  await waitFor(async () => !(await driver.executeScript('return localStorage.getItem("tarvolen-triggers");')).includes('/builds'), {
    what: 'the webhook address moved out of local storage',
  });

  const message = (text, ts) =>
    JSON.stringify({ type: 'event_callback', event: { type: 'message', text, user: 'U1', channel: 'C1', channel_type: 'channel', ts } });
  const post = (body) => {
    const ts = String(Math.floor(Date.now() / 1000));
    const signature = `v0=${createHmac('sha256', signingSecret).update(`v0:${ts}:${body}`).digest('hex')}`;
    return execFileSync('curl', ['-s', '-X', 'POST', `http://127.0.0.1:${port}/im/slack/webhook`, '-H', 'Content-Type: application/json',
      '-H', `X-Slack-Request-Timestamp: ${ts}`, '-H', `X-Slack-Signature: ${signature}`, '-d', body], { encoding: 'utf8' });
  };
  // Without a mention the trigger's scope leaves the message alone; with one it runs.
  assert.match(post(message('构建失败了', '1.1')), /"success":true/);
  assert.match(post(message('<@U0BOT> 构建失败了', '1.2')), /"success":true/);
  const [pushed] = await webhook.waitFor((r) => r.path === '/builds', 60000);
  assert.equal(JSON.parse(pushed.body).content, '构建失败原因：单元测试超时。');
  const imPrompts = session.fake.requests.map((r) => userTexts(r)[0]).filter((text) => text?.startsWith('处理群里的构建消息'));
  assert.equal(imPrompts.length, 1);
  assert.match(imPrompts[0], /"text": "构建失败了"[\s\S]*"isMention": true[\s\S]*（注意：这是自动触发器任务/);

  const cronRun = await waitFor(
    () => session.fake.requests.map((r) => userTexts(r)[0]).find((text) => text?.startsWith('检查系统状态')),
    { timeout: 30000, what: 'the interval trigger\'s first run' },
  );
  assert.equal(cronRun, '检查系统状态');
  assert.ok(Date.now() - started >= 9000, 'the first tick comes one interval after the start');

  await openAutomationView();
  await click('automation-tab-trigger');
  await waitFor(async () => (await driver.findElements(byTestId('trigger-row'))).length === 2, { what: 'both triggers listed' });
  await waitFor(async () => /上次触发|Last triggered/.test(await textOf(driver, 'triggers-page')), { what: 'the last-triggered times' });
  await still();
  await screenshot(driver, 'automation-triggers-list');
});
