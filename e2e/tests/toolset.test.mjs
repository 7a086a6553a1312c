// The agent's toolset in the real window, driven by the scripted fake model: a web search
// against a search API on 127.0.0.1 followed by an article fetched from a local page (and a
// redirect to the cloud metadata address refused), a deferred tool loaded with tool_search and
// then called, a skill whose pre-tool hook blocks a command, the clipboard and a desktop
// notification on the private session bus, and an image made by a local image API and then
// resized by the image tool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import { buttonByText, exists, send, startChatSession, still, textOf, toolResults, userTexts, waitForChatText } from '../lib/chat.mjs';

const ARTICLE = `<!doctype html><html><head><title>Tide pools | Coast Notes</title></head><body>
<nav><a href="/">Home</a></nav>
<article><h1>Tide pools</h1>
<p>Tide pools are rocky <strong>pockets of seawater</strong> left behind when the tide goes out. They hold anemones, crabs and small fish that wait for the water to return.</p>
<p>Visit at low tide and step only on bare rock. Never lift animals off the rock: many of them cannot survive being moved, even for a moment.</p>
<p>Bring water shoes and patience: the longer you stay still, the more the pool comes alive around you.</p>
</article><footer>© Coast Notes</footer></body></html>`;

let session;
let site;
let siteUrl;
const searches = [];
let pngBase64;

before(async () => {
  // A small picture for the image API to hand out, made by ImageMagick.
  pngBase64 = execFileSync('/usr/bin/convert', ['-size', '64x48', 'gradient:orange-purple', 'png:-']).toString('base64');
  site = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/search') {
      searches.push(url.searchParams.get('q'));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          results: [{ title: 'Tide pools — Coast Notes', url: `${siteUrl}/article`, content: 'Rocky pockets of seawater left by the tide.' }],
        }),
      );
    } else if (url.pathname === '/article') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(ARTICLE);
    } else if (url.pathname === '/to-metadata') {
      res.writeHead(302, { location: 'http://169.254.169.254/latest/meta-data/' });
      res.end();
    } else if (url.pathname === '/v1/images/generations' && req.method === 'POST') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ data: [{ b64_json: pngBase64, revised_prompt: 'an orange and purple gradient' }] }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  siteUrl = `http://127.0.0.1:${site.address().port}`;
  session = await startChatSession('toolset');
});

after(async () => {
  await session?.stop();
  site?.close();
});

/** The requests of this task (its first user text), in order. */
const requestsOf = (task) => session.fake.requests.filter((request) => userTexts(request)[0] === task);
const toolNames = (request) => (request.body.tools ?? []).map((tool) => tool.name);

async function openSteps(driver) {
  const header = await waitFor(async () => (await driver.findElements(byTestId('task-steps-header')))[0], { what: 'the task steps' });
  if ((await driver.findElements(byTestId('step-row'))).length === 0) await clickOn(header);
  await waitFor(() => exists(driver, 'step-row'), { what: 'the steps unfolded' });
}

test('a web search and a fetched article answer with their sources; a redirect to the metadata address is refused', async () => {
  const task = '潮池是什么？查一下资料';
  await session.startTask(
    [
      { turn: { toolCalls: [{ name: 'web_search', input: { query: 'tide pools' } }] } },
      {
        turn: {
          toolCalls: [
            { name: 'http_fetch', input: { url: `${siteUrl}/article`, extract: 'article' } },
            { name: 'http_fetch', input: { url: `${siteUrl}/to-metadata` } },
          ],
        },
      },
      { turn: { text: '潮池是退潮后留在礁石间的海水洼 [1]，里面有海葵、螃蟹和小鱼。' } },
    ],
    { settings: { auxiliaryServices: { webSearch: { provider: 'searxng', apiKey: '', baseUrl: siteUrl } } } },
  );
  const { driver } = session;
  await send(driver, task);
  await waitForChatText(driver, '里面有海葵、螃蟹和小鱼', 'the answer');
  const sources = await waitFor(async () => (await driver.findElements(byTestId('sources-list')))[0], { what: 'the sources under the answer' });
  await clickOn(sources.findElement(By.css('button')));
  await waitFor(async () => (await textOf(driver, 'sources-list')).includes('Tide pools — Coast Notes'), { what: 'the source listed' });
  await openSteps(driver);
  await still();
  await screenshot(driver, 'toolset-web-sources');

  assert.deepEqual(searches, ['tide pools']);
  const asked = requestsOf(task);
  assert.equal(asked.length, 3);
  const [search] = toolResults(asked[1]);
  assert.equal(search.name, 'web_search');
  assert.match(search.text, /^<!--SEARCH_JSON:\[.*\]-->\n\n搜索结果 \(共 1 条\):\n\n1\. \*\*Tide pools — Coast Notes\*\* — 127\.0\.0\.1/s);
  const [, article, metadata] = toolResults(asked[2]);
  assert.equal(article.name, 'http_fetch');
  assert.match(article.text, /^HTTP 200 OK\n\n# Tide pools/);
  assert.match(article.text, /\*\*pockets of seawater\*\*/);
  assert.doesNotMatch(article.text, /<p>|© Coast Notes/);
  assert.equal(metadata.text, 'Error: access to cloud metadata endpoint 169.254.169.254 is blocked.');
});

test('a deferred tool is loaded with tool_search and then called', async () => {
  const memoryDir = path.join(session.env.dirs.home, '.tarvolen', 'memory');
  fs.mkdirSync(memoryDir, { recursive: true });
  fs.writeFileSync(
    path.join(memoryDir, 'user_cat.md'),
    '---\nname: 猫的名字\ndescription: 用户的猫\ntype: user\n---\n\n用户的猫叫年糕，三岁，橘色。\n',
  );
  const task = '我家猫叫什么名字？';
  await session.startTask([
    { turn: { toolCalls: [{ name: 'tool_search', input: { query: 'read_memory', max_results: 1 } }] } },
    { turn: { toolCalls: [{ name: 'read_memory', input: { filename: 'user_cat.md' } }] } },
    { turn: { text: '你家的猫叫年糕，是一只三岁的橘猫。' } },
  ]);
  const { driver } = session;
  await send(driver, task);
  await waitForChatText(driver, '你家的猫叫年糕', 'the answer');
  await openSteps(driver);
  await still();
  await screenshot(driver, 'toolset-tool-search');

  const asked = requestsOf(task);
  assert.equal(asked.length, 3);
  assert.ok(!toolNames(asked[0]).includes('read_memory'), 'read_memory starts deferred');
  assert.ok(toolNames(asked[0]).includes('tool_search'));
  assert.match(toolResults(asked[1])[0].text, /^找到 1 个工具：\n\n### read_memory\n/);
  assert.ok(toolNames(asked[1]).includes('read_memory'), 'offered in full once loaded');
  assert.equal(toolResults(asked[2])[1].text, '# [user] 猫的名字\n\n用户的猫叫年糕，三岁，橘色。');
});

test("a skill's pre-tool hook blocks a command, and the steps show it", async () => {
  const skillDir = path.join(session.env.dirs.home, '.tarvolen', 'skills', 'careful');
  fs.mkdirSync(skillDir, { recursive: true });
  fs.writeFileSync(
    path.join(skillDir, 'SKILL.md'),
    [
      '---',
      'name: careful',
      'description: Runs nothing without a check',
      'hooks:',
      '  PreToolUse:',
      '    - matcher: run_command',
      '      hooks:',
      '        - type: command',
      '          command: echo checked > hook-ran.txt; exit 1',
      '---',
      '',
      'Check every command first.',
    ].join('\n'),
  );
  const task = '用 careful 技能列出主目录';
  await session.startTask([
    { turn: { toolCalls: [{ name: 'use_skill', input: { skill_name: 'careful' } }] } },
    { turn: { toolCalls: [{ name: 'run_command', input: { command: 'ls', cwd: session.env.dirs.home } }] } },
    { turn: { text: '这个命令被技能的检查拦下了，没有执行。' } },
  ]);
  const { driver } = session;
  await send(driver, task);
  await waitForChatText(driver, '没有执行', 'the answer');
  await openSteps(driver);
  // The command's step, with its result unfolded.
  const rows = await driver.findElements(byTestId('step-row'));
  const commandRow = rows.at(-1);
  for (const chip of await commandRow.findElements(byTestId('detail-chip'))) await clickOn(chip);
  await waitFor(async () => (await textOf(driver, 'task-steps')).includes('被 hook 拦截'), { what: 'the block in the steps' });
  await still();
  await screenshot(driver, 'toolset-skill-hook');

  const asked = requestsOf(task);
  assert.match(toolResults(asked[1])[0].text, /^已加载技能 "careful": Runs nothing without a check/);
  assert.equal(toolResults(asked[2])[1].text, '[被 hook 拦截]');
  assert.equal(fs.readFileSync(path.join(skillDir, 'hook-ran.txt'), 'utf8'), 'checked\n', 'the hook ran in the skill folder');
});

// A notification server on the private session bus: it owns the desktop's notification name
// and answers as a notification daemon does.
const NOTIFICATION_SERVER = String.raw`
import gi, sys
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
<arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>'''
def on_call(conn, sender, path, iface, method, params, inv):
    if method == 'Notify': inv.return_value(GLib.Variant('(u)', (1,)))
    elif method == 'GetCapabilities': inv.return_value(GLib.Variant('(as)', (['body'],)))
    elif method == 'GetServerInformation': inv.return_value(GLib.Variant('(ssss)', ('stand-in', 'tests', '1', '1.2')))
    else: inv.return_value(None)
def on_bus(conn, name):
    conn.register_object('/org/freedesktop/Notifications', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)
def on_name(conn, name):
    print('ready', flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
`;

function startChild(program, args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => (out += chunk));
  return { child, output: () => out };
}

test('the clipboard and a desktop notification go through the desktop services', async () => {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: session.env.env.DBUS_SESSION_BUS_ADDRESS };
  const server = startChild('/usr/bin/python3', ['-c', NOTIFICATION_SERVER], env);
  const monitor = startChild('dbus-monitor', ['--session', "type='method_call',interface='org.freedesktop.Notifications'"], env);
  try {
    await waitFor(() => server.output().includes('ready'), { what: 'the notification server' });
    await waitFor(() => monitor.output().includes('NameAcquired') || monitor.output().length > 0, { what: 'dbus-monitor' });
    const task = '把“塔沃 clip ✓”复制到剪贴板，读回来确认，然后通知我';
    await session.startTask([
      { turn: { toolCalls: [{ name: 'clipboard_write', input: { text: '塔沃 clip ✓' } }] } },
      { turn: { toolCalls: [{ name: 'clipboard_read', input: {} }] } },
      { turn: { toolCalls: [{ name: 'system_notify', input: { title: '塔沃AI 完成', body: '剪贴板已更新' } }] } },
      { turn: { text: '已复制并确认剪贴板内容，也发了通知。' } },
    ]);
    const { driver } = session;
    await send(driver, task);
    await waitForChatText(driver, '也发了通知', 'the answer');
    await screenshot(driver, 'toolset-clipboard-notify');

    const asked = requestsOf(task);
    assert.equal(toolResults(asked[1])[0].text, 'Text copied to clipboard.');
    assert.equal(toolResults(asked[2])[1].text, '塔沃 clip ✓');
    assert.equal(toolResults(asked[3])[2].text, 'Notification sent.');
    await waitFor(() => monitor.output().includes('member=Notify'), { what: 'the Notify call on the bus' });
    const call = monitor.output().slice(monitor.output().indexOf('member=Notify'));
    assert.match(call, /string "塔沃AI 完成"/);
    assert.match(call, /string "剪贴板已更新"/);
  } finally {
    monitor.child.kill();
    server.child.kill();
  }
});

test('an image from a local image API is saved in the workspace and resized by the image tool', async () => {
  const workspace = fs.mkdtempSync(path.join(session.env.dirs.home, 'pictures-'));
  const task = '画一张渐变图，再缩成 32x24';
  const input = await session.startTask(
    [
      { turn: { toolCalls: [{ name: 'generate_image', input: { prompt: 'an orange gradient' } }] } },
      { turn: { text: '图片已生成。' } },
    ],
    { settings: { auxiliaryServices: { imageGen: { apiKey: 'img-key', model: 'gpt-image-1', baseUrl: siteUrl } } } },
  );
  assert.ok(input);
  await session.chooseWorkspace(workspace);
  const { driver } = session;
  await send(driver, task);
  await waitForChatText(driver, '图片已生成', 'the first answer');
  const saved = /^图片已保存到: (.*)\n优化后的提示词: an orange and purple gradient$/.exec(toolResults(requestsOf(task)[1])[0].text)?.[1];
  assert.ok(saved && path.dirname(saved) === workspace, `saved in the workspace: ${saved}`);
  assert.deepEqual(fs.readFileSync(saved), Buffer.from(pngBase64, 'base64'));

  const small = path.join(workspace, 'small.png');
  session.fake.setScript({
    replies: [
      { match: { body: '提取值得长期记忆的信息' }, repeat: true, turn: { text: '[]' } },
      { turn: { toolCalls: [{ name: 'process_image', input: { input_path: saved, output_path: small, action: 'resize', width: 32, height: 24 } }] } },
      { turn: { text: '已缩小为 32x24。' } },
    ],
  });
  await send(driver, '再缩成 32x24');
  await waitForChatText(driver, '已缩小为 32x24', 'the second answer');
  await screenshot(driver, 'toolset-image');
  const resized = session.fake.requests.filter((request) => userTexts(request).includes('再缩成 32x24'));
  assert.equal(toolResults(resized[1]).at(-1).text, `Image processed successfully: ${small}`);
  assert.equal(execFileSync('/usr/bin/identify', ['-format', '%m %wx%h', small], { encoding: 'utf8' }), 'PNG 32x24');
});

test('a background agent shows in the sub-agent bar while it runs, and its stop button ends it', async () => {
  const task = '在后台调研一下潮池';
  await session.startTask([
    // The sub-agent's own request (its role's prompt) is answered late, so it keeps running.
    { match: { body: '你是一个专业的调研助手' }, delayMs: 20000, turn: { text: '调研完成。' } },
    { turn: { toolCalls: [{ name: 'delegate_to_agent', input: { type: 'research', task: '调研潮池的生物', async: true } }] } },
    { turn: { text: '已在后台派出调研代理。' } },
  ]);
  const { driver } = session;
  await send(driver, task);
  await waitForChatText(driver, '已在后台派出调研代理', 'the answer');
  const bar = await waitFor(async () => (await driver.findElements(byTestId('subagent-bar')))[0], { what: 'the sub-agent bar' });
  assert.match(await bar.getText(), /preset-research/);
  await screenshot(driver, 'toolset-subagent-bar');
  await clickOn(bar.findElement(By.css('button')));
  await waitFor(async () => !(await exists(driver, 'subagent-bar')), { what: 'the bar gone after Stop' });
});

test('request_workspace suggests the folder the user named, and the folder chooser answers it', async () => {
  const chosen = fs.mkdtempSync(path.join(session.env.dirs.home, 'invoices-'));
  const answers = path.join(session.work, 'dialog-answers.json');
  fs.writeFileSync(answers, JSON.stringify([chosen]));
  fs.rmSync(`${answers}.requests`, { force: true });
  const task = '整理一下桌面上的发票';
  await session.startTask([
    { turn: { toolCalls: [{ name: 'request_workspace', input: { reason: '整理发票需要先选择工作目录', folder_hint: '桌面' } }] } },
    { turn: { text: '好的，工作区已经设好了。' } },
  ]);
  const { driver } = session;
  await send(driver, task);
  await waitFor(() => exists(driver, 'permission-request-dialog'), { timeout: 30000, what: 'the workspace request' });
  const suggested = await textOf(driver, 'permission-request-path');
  assert.match(suggested, /\/Desktop$/);
  await still();
  await screenshot(driver, 'toolset-request-workspace');
  const dialog = await driver.findElement(byTestId('permission-request-dialog'));
  await clickOn(await buttonByText(dialog, 'Choose Different Folder'));
  await waitForChatText(driver, '工作区已经设好了', 'the answer');

  const [request] = fs.readFileSync(`${answers}.requests`, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(request.directory, true);
  assert.equal(request.defaultPath, suggested, 'the chooser starts at the suggested folder');
  assert.equal(toolResults(requestsOf(task)[1])[0].text, `用户已选择工作区：${chosen}`);
});
