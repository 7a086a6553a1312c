// Event intake in the real window: the page starts the trigger server and the Feishu long
// connection through the bridge, and what outside programs send arrives in the page as events.
import assert from 'node:assert/strict';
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
function post(port, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', headers: { 'content-type': 'application/json' } }, (res) => {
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

describe('Feishu long connection', () => {
  test('connects, hands a message to the page, and stops', async () => {
    assert.deepEqual(await invoke(app.driver, 'start_feishu_ws', { appId: 'cli_e2e', appSecret: 'e2e-secret' }), { ok: null });
    await fake.waitFor((r) => r.type === 'connect');
    await waitFor(async () => (await received('feishu-ws-status')).some((s) => s.connected), { what: 'a connected status' });

    const message = messageEvent({ messageId: 'om_e2e_1', text: '你好' });
    fake.send({ event: message, seqId: 3, logId: 4 });
    const [inbound] = await waitReceived('im-inbound-event');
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
