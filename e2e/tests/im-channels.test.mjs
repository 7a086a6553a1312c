// Instant-messaging channels and notices in the real window: a Feishu channel set up in the
// settings connects to the fake Feishu open platform; a message sent there reaches the agent
// (the fake model server), and the answer goes back to the fake's reply route with its footer;
// the conversation shows in Recents with its IM bar. A task that finishes while the window is
// hidden raises a desktop notification and the tray's count, both seen on the private session
// bus by dbus-monitor (a stand-in notification server owns the notifications name there).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { messageEvent, startFakeFeishu } from '../fake-feishu/server.mjs';
import { startRecordingServer } from '../fake-im/server.mjs';

const feishu = await startFakeFeishu({
  appId: 'cli_e2e_im',
  appSecret: 'im-secret',
  clientConfig: { PingInterval: 60 },
  userNames: { ou_fake_user: '王小明' },
});
Object.assign(process.env, { TARVOLEN_FEISHU_BASE_URL: feishu.baseUrl, TARVOLEN_FEISHU_CA_FILE: feishu.caFile });
const { byTestId, clickWhenReady, invoke, screenshot, waitFor, clickOn } = await import('../lib/harness.mjs');
const { exists, restartWithSettings, startChatSession, still, withBackground } = await import('../lib/chat.mjs');
const { chooseLanguage, languageFindings } = await import('../lib/languages.mjs');

// A desktop's notification server, reduced to what libnotify asks of it.
const NOTIFICATION_SERVER = String.raw`
import gi, sys
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
<arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>'''
count = [0]
def call(conn, sender, path, iface, method, params, inv):
    if method == 'GetCapabilities': inv.return_value(GLib.Variant('(as)', (['body'],)))
    elif method == 'Notify':
        count[0] += 1
        inv.return_value(GLib.Variant('(u)', (count[0],)))
    elif method == 'GetServerInformation': inv.return_value(GLib.Variant('(ssss)', ('stand-in', 'tests', '1', '1.2')))
    else: inv.return_value(None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object('/org/freedesktop/Notifications', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)
def owned(*a):
    print('ready', flush=True)
Gio.bus_own_name_on_connection(bus, 'org.freedesktop.Notifications', 0, owned, None)
GLib.MainLoop().run()
`;

let session;
let driver;
const children = [];

function startChild(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => (out += text));
  return { child, output: () => out };
}

before(async () => {
  session = await startChatSession('im-channels');
  driver = session.driver;
  // The model first: changing it reloads the page, which must happen before a channel connects.
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: session.fake.url }, apiKey: 'sk-test' });
  session.fake.setScript({
    replies: withBackground([
      { match: { body: '今天的天气怎么样' }, repeat: true, turn: { text: '今天晴，最高 25 度。' } },
      { match: { body: '帮我写个周报' }, repeat: true, turn: { text: '周报已写好。' } },
      { match: { body: '钉钉来的消息' }, repeat: true, turn: { text: '收到钉钉的消息。' } },
    ]),
  });
});

after(async () => {
  for (const child of children) child.kill('SIGTERM');
  await session?.stop();
  await feishu.close();
});

const textOfPage = () => driver.executeScript('return document.body.innerText;');

test('a Feishu channel set up in the settings connects to the platform', async () => {
  await clickWhenReady(driver, byTestId('settings-button'));
  await clickOn(await waitFor(async () => (await driver.findElements(byTestId('settings-tab-im-channels')))[0], { what: 'the IM Channels tab' }));
  await waitFor(() => exists(driver, 'im-empty'), { what: 'the empty channel list' });
  await clickWhenReady(driver, byTestId('im-add-open'));
  await driver.findElement(byTestId('im-add-name')).sendKeys('研发群机器人');
  await driver.findElement(byTestId('im-add-app-id')).sendKeys('cli_e2e_im');
  await driver.findElement(byTestId('im-add-app-secret')).sendKeys('im-secret');
  await clickWhenReady(driver, byTestId('im-add-save'));

  await feishu.waitFor((r) => r.type === 'connect');
  await waitFor(
    async () => (await driver.findElements(By.css('[data-testid="im-channel-status"][data-status="connected"]'))).length === 1,
    { what: 'the channel shown as connected' },
  );
  const [endpoint] = feishu.records.filter((r) => r.type === 'endpoint');
  assert.deepEqual(endpoint.body, { AppID: 'cli_e2e_im', AppSecret: 'im-secret' });
  // The secret went to the secret store, not into the stored channel record.
  const stored = await driver.executeScript('return localStorage.getItem("tarvolen-im-channel");');
  assert.ok(stored.includes('"appSecret":""') && !stored.includes('im-secret'), stored);
  await clickWhenReady(driver, byTestId('im-channel-head'));
  await waitFor(() => exists(driver, 'im-channel-body'), { what: 'the open channel card' });
  await still();
  await screenshot(driver, 'im-channels-panel');
});

// A program's POST, as DingTalk's robot callback comes: signed with the app secret when `secret` is given.
function postDingTalk(port, payload, secret) {
  const ts = String(Date.now());
  const headers = { 'content-type': 'application/json' };
  if (secret) Object.assign(headers, { timestamp: ts, sign: createHmac('sha256', secret).update(`${ts}\n${secret}`).digest('base64') });
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/im/dingtalk/webhook', method: 'POST', headers }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(payload));
  });
}

test('a DingTalk callback is taken only when signed with the channel\'s app secret, and never answers to an address it names', async () => {
  await clickWhenReady(driver, await driver.findElement(byTestId('im-channel-head')), { what: 'the Feishu card head, to close it' });
  await clickWhenReady(driver, await driver.findElement(byTestId('im-add-open')), { what: 'the add-channel button' });
  await driver.findElement(byTestId('im-add-name')).sendKeys('钉钉机器人');
  await clickWhenReady(driver, await driver.findElement(byTestId('im-add-platform-dingtalk')), { what: 'the DingTalk platform choice' });
  await driver.findElement(byTestId('im-add-app-id')).sendKeys('ding_app');
  await driver.findElement(byTestId('im-add-app-secret')).sendKeys('ding-secret');
  await clickWhenReady(driver, await driver.findElement(byTestId('im-add-save')), { what: 'the save button' });
  await waitFor(async () => (await driver.findElements(byTestId('im-channel-card'))).length === 2, { what: 'the DingTalk channel card' });

  const port = (await invoke(driver, 'get_trigger_server_port')).ok;
  const recorder = await startRecordingServer();
  try {
    const message = (text) => ({
      text: { content: text }, senderStaffId: 'ding_user', senderNick: '李四', conversationType: '1', conversationId: 'cid_e2e',
      // A reply address a forged or tampered message could name: never posted to.
      sessionWebhook: `${recorder.url}/answer-here`,
    });
    const unauthorized = { status: 401, body: '{"success":false,"message":"Unauthorized"}' };
    // The page hands the new channel's secret over as the channel is saved.
    const forged = await waitFor(async () => {
      const answer = await postDingTalk(port, message('伪造的消息'), 'guessed-secret');
      return answer.status !== 403 && answer;
    }, { what: 'the DingTalk secret handed to the trigger server' });
    assert.deepEqual(forged, unauthorized);
    assert.deepEqual(await postDingTalk(port, message('没有签名的消息')), unauthorized);
    assert.deepEqual(await postDingTalk(port, message('钉钉来的消息'), 'ding-secret'), { status: 200, body: '{"success":true}' });

    await waitFor(() => session.fake.requests.some((r) => JSON.stringify(r.body).includes('钉钉来的消息')), { what: 'the signed message at the model' });
    // The refused ones were answered before the signed one was sent: had they been taken, they would be here.
    const seen = session.fake.requests.map((r) => JSON.stringify(r.body)).join('\n');
    assert.ok(!seen.includes('伪造的消息') && !seen.includes('没有签名的消息'), 'a refused message reached the model');
    // The "thinking" placeholder goes out before the agent runs: the named address got nothing.
    assert.deepEqual(recorder.requests, []);
  } finally {
    await recorder.close();
  }
  await clickWhenReady(driver, (await driver.findElements(byTestId('im-channel-head')))[1], { what: 'the DingTalk card head' });
  await waitFor(() => exists(driver, 'im-webhook-verify-hint'), { what: 'the DingTalk card with its verification hint' });
  await still();
  await screenshot(driver, 'im-channels-dingtalk');
});

test('a message from Feishu is answered in the chat it came from, and its conversation shows in Recents', async () => {
  feishu.send({ event: messageEvent({ messageId: 'om_e2e_1', text: '今天的天气怎么样' }) });
  const [reply] = await feishu.waitFor((r) => r.type === 'api' && r.url === '/open-apis/im/v1/messages/om_e2e_1/reply', 60000);
  assert.equal(reply.authorization, 'Bearer t-fake-token');
  assert.equal(reply.body.msg_type, 'interactive');
  const card = JSON.parse(reply.body.content);
  assert.equal(card.elements[0].content, '今天晴，最高 25 度。');
  assert.match(card.elements[1].elements[0].content, /^Tarvolen AI · \d{4}\/\d{1,2}\/\d{1,2}/);
  // While the agent worked, the message carried the "working on it" reaction, taken off afterwards.
  await feishu.waitFor((r) => r.type === 'api' && r.method === 'DELETE');
  const api = feishu.records.filter((r) => r.type === 'api').map((r) => `${r.method} ${r.url.replace(/re_\d+$/, 're_N')}`);
  assert.deepEqual(api.filter((line) => line.includes('reactions')), [
    'POST /open-apis/im/v1/messages/om_e2e_1/reactions',
    'DELETE /open-apis/im/v1/messages/om_e2e_1/reactions/re_N',
  ]);
  const request = session.fake.requests.find((r) => JSON.stringify(r.body).includes('今天的天气怎么样'));
  assert.ok(request, 'the message reached the model');

  await clickWhenReady(driver, byTestId('title-back'));
  const rowText = (r) => driver.executeScript('return arguments[0].innerText;', r);
  const row = await waitFor(async () => {
    for (const r of await driver.findElements(byTestId('conversation-row'))) if ((await rowText(r)).includes('王小明')) return r;
    return null;
  }, { what: 'the conversation in Recents, named after its sender' });
  assert.match(await rowText(row), /^FS\s+王小明/, 'the row carries the platform mark in the interface language');
  await clickWhenReady(driver, row, { what: 'the Recents row' });
  await waitFor(() => exists(driver, 'im-bar'), { what: 'the IM bar above the conversation' });
  await waitFor(async () => (await textOfPage()).includes('今天晴，最高 25 度。'), { what: 'the answer in the conversation' });
  const bar = await rowText(await driver.findElement(byTestId('im-bar')));
  assert.ok(bar.includes('Feishu') && bar.includes('王小明'), bar);
  // What the sender and the model wrote is theirs; everything else speaks the interface's language.
  const written = ['今天的天气怎么样', '今天晴，最高 25 度。', '王小明'];
  await still();
  assert.deepEqual(await languageFindings(driver, 'en-US', 'IM conversation', written), []);
  await screenshot(driver, 'im-channels-conversation');

  // The same conversation in Chinese: the bar and the row name the platform in Chinese.
  await chooseLanguage(driver, 'zh-CN');
  await waitFor(async () => (await rowText(await driver.findElement(byTestId('im-bar')))).includes('飞书'), { what: 'the IM bar in Chinese' });
  // The sidebar slides back in with the chat view: it is judged once it stands still.
  await still();
  assert.deepEqual(await languageFindings(driver, 'zh-CN', 'IM conversation', written), []);
  await screenshot(driver, 'im-channels-conversation-zh');
  // Back to English for the tests after this one.
  await chooseLanguage(driver, 'en-US');
});

test('a task that finishes while the window is hidden raises a desktop notification and the tray count', async () => {
  const busEnv = session.env.env;
  const server = startChild('/usr/bin/python3', ['-c', NOTIFICATION_SERVER], busEnv);
  await waitFor(() => server.output().includes('ready'), { what: 'the notification server on the session bus' });
  const monitor = startChild('dbus-monitor', ['--session'], busEnv);
  await waitFor(() => monitor.output().includes('NameAcquired'), { what: 'dbus-monitor to start' });

  assert.deepEqual(await invoke(driver, 'window_hide'), { ok: null });
  feishu.send({ event: messageEvent({ messageId: 'om_e2e_2', text: '帮我写个周报' }) });
  await feishu.waitFor((r) => r.type === 'api' && r.url === '/open-apis/im/v1/messages/om_e2e_2/reply', 60000);

  const seen = await waitFor(() => {
    const out = monitor.output();
    return out.includes('member=Notify') && out.includes('塔沃AI完成啦！') && /member=XAyatanaNewLabel\s+string "\d+"/.test(out) && out;
  }, { timeout: 20000, what: 'the notification and the tray count on the bus' });
  const notify = seen.slice(seen.indexOf('member=Notify'));
  assert.match(notify, /string "塔沃AI完成啦！"\s+string "「王小明」"/);
  const counts = [...seen.matchAll(/member=XAyatanaNewLabel\s+string "(\d+)"/g)].map((m) => Number(m[1]));
  assert.ok(counts.at(-1) >= 1, `tray counts ${counts}`);

  assert.deepEqual(await invoke(driver, 'window_show'), { ok: null });
  await still();
});
