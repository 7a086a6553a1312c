// Event intake in the real window: the page starts the trigger server and the Feishu long
// connection through the bridge, and what outside programs send arrives in the page as events.
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { messageEvent, startFakeFeishu } from '../fake-feishu/server.mjs';

const fake = await startFakeFeishu({ appId: 'cli_e2e', appSecret: 'e2e-secret', clientConfig: { PingInterval: 60 } });
Object.assign(process.env, { TARVOLEN_FEISHU_BASE_URL: fake.baseUrl, TARVOLEN_FEISHU_CA_FILE: fake.caFile });
const { invoke, launchApp, waitFor } = await import('../lib/harness.mjs');

let app;
before(async () => {
  app = await launchApp('intake');
  await app.driver.executeAsyncScript(`
    const done = arguments[0];
    window.__intake = [];
    const names = ['trigger-http-event', 'im-inbound-event', 'feishu-ws-status'];
    Promise.all(names.map((n) => window.__TARVOLEN__.event.listen(n, (e) => window.__intake.push({ name: n, payload: e.payload }))))
      .then(() => done());`);
});
after(async () => {
  await app?.stop();
  await fake.close();
});

const received = (name) =>
  app.driver.executeScript('return window.__intake.filter((e) => e.name === arguments[0]).map((e) => e.payload);', name);
const waitReceived = (name, count = 1) =>
  waitFor(async () => {
    const got = await received(name);
    return got.length >= count && got;
  }, { what: `${count} "${name}" event(s) in the page` });

// A plain program's request: no Origin header, as curl or a script sends it.
function post(port, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', headers: { 'content-type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

describe('trigger server', () => {
  let port;
  test('the page starts it once, on the port the system picks', async () => {
    // The trigger engine starts it at mount; the harness lets the system choose the port.
    port = (await waitFor(async () => (await invoke(app.driver, 'get_trigger_server_port')).ok, { what: 'the trigger server started by the page' }));
    assert.equal(typeof port, 'number');
    assert.notEqual(port, 18080);
    assert.equal((await invoke(app.driver, 'start_trigger_server', { port: 0 })).err, 'Trigger server already running');
  });

  test('a program fires a trigger and the page gets the event', async () => {
    const answer = await post(port, '/trigger/e2e_nightly', '{"from":"e2e"}');
    assert.deepEqual(answer, { status: 200, body: '{"success":true,"message":"Trigger e2e_nightly fired"}' });
    const [event] = await waitReceived('trigger-http-event');
    assert.deepEqual(event, { triggerId: 'e2e_nightly', payload: { from: 'e2e' } });
  });

  test('a web page cannot fire one', async () => {
    // The application's own page stands in for any page in a browser: its fetch carries an Origin.
    const result = await app.driver.executeAsyncScript(`
      const [port, done] = arguments;
      fetch('http://127.0.0.1:' + port + '/trigger/from_page', { method: 'POST', body: '{}' })
        .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));`, port);
    assert.deepEqual(result, { status: 403, body: '{"success":false,"message":"Forbidden"}' });
    assert.equal((await received('trigger-http-event')).length, 1);
  });
});

// Signed as each platform signs its callbacks.
const dingTalkSigned = (secret, ts = String(Date.now())) => ({
  timestamp: ts,
  sign: createHmac('sha256', secret).update(`${ts}\n${secret}`).digest('base64'),
});
const slackSigned = (secret, body, ts = String(Math.floor(Date.now() / 1000))) => ({
  'x-slack-request-timestamp': ts,
  'x-slack-signature': `v0=${createHmac('sha256', secret).update(`v0:${ts}:${body}`).digest('hex')}`,
});

describe('IM webhooks', () => {
  let port;
  const ding = JSON.stringify({ text: { content: '你好' }, senderStaffId: 'u1', conversationId: 'c1', conversationType: '1' });
  const slack = JSON.stringify({ type: 'event_callback', event: { type: 'message', text: 'hi', user: 'U1', channel: 'D1' } });

  test('with no channel configured, even a correctly signed message is refused', async () => {
    // The trigger server starts after the page handed over its channels' secrets: none here.
    port = await waitFor(async () => (await invoke(app.driver, 'get_trigger_server_port')).ok, { what: 'the trigger server' });
    const answer = await post(port, '/im/dingtalk/webhook', ding, dingTalkSigned('ding-secret'));
    assert.deepEqual(answer, { status: 403, body: '{"success":false,"message":"Forbidden"}' });
    assert.deepEqual(await received('im-inbound-event'), []);
  });

  test('a signed message is taken; a forged, unsigned or stale one is refused and never reaches the page', async () => {
    const secrets = [{ platform: 'dingtalk', secret: 'ding-secret', key: '' }, { platform: 'slack', secret: 'slack-secret', key: '' }];
    assert.deepEqual(await invoke(app.driver, 'set_im_webhook_secrets', { channels: secrets }), { ok: null });
    const refused = [
      ['/im/dingtalk/webhook', ding, dingTalkSigned('guessed')],
      ['/im/dingtalk/webhook', ding, {}],
      ['/im/dingtalk/webhook', ding, dingTalkSigned('ding-secret', String(Date.now() - 2 * 3600_000))],
      ['/dingtalk', ding, dingTalkSigned('guessed')],
      ['/im/slack/webhook', slack, slackSigned('guessed', slack)],
      ['/im/slack/webhook', slack, slackSigned('slack-secret', '{"other":"body"}')],
    ];
    for (const [path, body, headers] of refused) {
      const answer = await post(port, path, body, headers);
      assert.deepEqual(answer, { status: 401, body: '{"success":false,"message":"Unauthorized"}' }, `${path} ${JSON.stringify(headers)}`);
    }
    assert.equal((await post(port, '/im/dingtalk/webhook', ding, dingTalkSigned('ding-secret'))).status, 200);
    assert.equal((await post(port, '/im/slack/webhook', slack, slackSigned('slack-secret', slack))).status, 200);
    const events = await waitReceived('im-inbound-event', 2);
    // Every refusal was answered before any of these was sent, so nothing else can still arrive.
    assert.deepEqual(events, [
      { platform: 'dingtalk', payload: JSON.parse(ding) },
      { platform: 'slack', payload: JSON.parse(slack) },
    ]);
  });
});

describe('Feishu long connection', () => {
  test('connects, hands a message to the page, and stops', async () => {
    assert.deepEqual(await invoke(app.driver, 'start_feishu_ws', { appId: 'cli_e2e', appSecret: 'e2e-secret' }), { ok: null });
    await fake.waitFor((r) => r.type === 'connect');
    await waitFor(async () => (await received('feishu-ws-status')).some((s) => s.connected), { what: 'a connected status' });

    const message = messageEvent({ messageId: 'om_e2e_1', text: '你好' });
    fake.send({ event: message, seqId: 3, logId: 4 });
    // After the two IM webhooks above.
    const inbound = (await waitReceived('im-inbound-event', 3)).at(-1);
    assert.deepEqual(inbound, { platform: 'feishu', payload: message });
    const [ack] = await fake.waitFor((r) => r.type === 'ack');
    assert.equal(ack.seqId, 3);
    assert.equal(ack.logId, 4);

    assert.deepEqual(await invoke(app.driver, 'stop_feishu_ws'), { ok: null });
    await fake.waitFor((r) => r.type === 'disconnect');
    const status = await waitFor(async () => {
      const s = await invoke(app.driver, 'get_feishu_ws_status');
      return !s.ok.connected && !s.ok.connecting && s.ok;
    }, { what: 'the connection to end' });
    assert.deepEqual(status, { connected: false, connecting: false, error: null, reconnect_attempts: 0 });
  });
});
