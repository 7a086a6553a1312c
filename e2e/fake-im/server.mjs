// A recording HTTP server on 127.0.0.1 standing in for the instant-messaging platforms'
// APIs and for users' webhooks. Every request is kept as it arrived (method, path, headers,
// the body's exact text) so tests can check outgoing formats byte for byte; the platforms'
// reply, reaction, user and token routes answer as the real services do. No dependencies:
// the interface's unit tests import it as well as the end-to-end tests.
import http from 'node:http';

/**
 * The answer of a platform route, or null when the address is none of them. `counter` numbers
 * the ids handed out; `names` maps Feishu open ids to display names.
 */
export function platformRoute(method, url, counter, names = {}) {
  const { pathname, searchParams } = new URL(url, 'http://127.0.0.1');
  const next = () => ++counter.n;
  if (method === 'POST' && pathname === '/open-apis/auth/v3/tenant_access_token/internal') {
    return { status: 200, body: { code: 0, msg: 'ok', tenant_access_token: 't-im-token', expire: 7200 } };
  }
  let m;
  if (method === 'POST' && (m = pathname.match(/^\/open-apis\/im\/v1\/messages\/([^/]+)\/reply$/))) {
    return { status: 200, body: { code: 0, msg: 'success', data: { message_id: `om_reply_${next()}` } } };
  }
  if (method === 'POST' && pathname === '/open-apis/im/v1/messages' && searchParams.has('receive_id_type')) {
    return { status: 200, body: { code: 0, msg: 'success', data: { message_id: `om_sent_${next()}` } } };
  }
  if (method === 'POST' && /^\/open-apis\/im\/v1\/messages\/[^/]+\/reactions$/.test(pathname)) {
    return { status: 200, body: { code: 0, msg: 'success', data: { reaction_id: `re_${next()}` } } };
  }
  if (method === 'DELETE' && /^\/open-apis\/im\/v1\/messages\/[^/]+\/reactions\/[^/]+$/.test(pathname)) {
    return { status: 200, body: { code: 0, msg: 'success' } };
  }
  if (method === 'GET' && (m = pathname.match(/^\/open-apis\/contact\/v3\/users\/([^/]+)$/))) {
    const name = names[decodeURIComponent(m[1])];
    return name ? { status: 200, body: { code: 0, data: { user: { name } } } } : { status: 200, body: { code: 41050, msg: 'no user authority' } };
  }
  if (method === 'GET' && pathname === '/cgi-bin/gettoken') {
    return { status: 200, body: { errcode: 0, errmsg: 'ok', access_token: 'wc-token', expires_in: 7200 } };
  }
  if (method === 'POST' && pathname === '/cgi-bin/appchat/send') return { status: 200, body: { errcode: 0, errmsg: 'ok' } };
  if (method === 'POST' && pathname === '/api/chat.postMessage') return { status: 200, body: { ok: true, ts: `1700000000.${next()}` } };
  return null;
}

/**
 * Starts the server. Options: `names` (Feishu open id -> name). Answers
 *   { url, requests, script(method, path, ...answers), waitFor(pred), close() }
 * where a scripted answer ({status, body}) is used once, in order, before the default; a path
 * that matches no route and no script answers 200 {"ok":true} (a webhook that accepts).
 */
export async function startRecordingServer(options = {}) {
  const requests = [];
  const scripts = [];
  const waiters = new Set();
  const counter = { n: 0 };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const { pathname, search } = new URL(req.url, 'http://127.0.0.1');
      requests.push({ method: req.method, path: pathname, query: search, headers: req.headers, body, at: Date.now() });
      for (const w of [...waiters]) w();
      const i = scripts.findIndex((s) => s.method === req.method && s.path === pathname && s.answers.length > 0);
      const answer = i >= 0 ? scripts[i].answers.shift() : platformRoute(req.method, req.url, counter, options.names) ?? { status: 200, body: { ok: true } };
      const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {});
      res.writeHead(answer.status ?? 200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    script(method, path, ...answers) {
      scripts.push({ method, path, answers });
    },
    waitFor(pred, timeout = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = requests.filter(pred);
          if (found.length) {
            waiters.delete(check);
            clearTimeout(timer);
            resolve(found);
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error('no matching request within the time'));
        }, timeout);
        waiters.add(check);
        check();
      });
    },
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
