#!/usr/bin/env node
// A scripted stand-in for the Feishu open platform's long connection, for tests. It listens
// on 127.0.0.1 only, over HTTPS with a self-signed certificate made at start (openssl):
//
//   POST /open-apis/auth/v3/tenant_access_token/internal   the tenant token
//   POST /callback/ws/endpoint                             the WebSocket address and settings
//   wss  /ws                                               frames (protocol buffers)
//
// It sends frames when told to, acknowledges nothing itself, and records every request, ping,
// acknowledgement and other frame the client sends. See README.md beside this file.
//
//   node e2e/fake-feishu/server.mjs --port 0 [--dir DIR] [--app-id ID --app-secret SECRET]
//
// prints {"type":"listening","port":P,"baseUrl":"https://127.0.0.1:P","caFile":"..."} when
// ready, then one JSON line per record; reads one JSON command per line on standard input.

import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';
import { platformRoute } from '../fake-im/server.mjs';

// ---------------------------------------------------------------------------
// Frames: a small protocol-buffers codec of its own, so that the client's codec is checked
// against an independent one.

function varint(value) {
  let v = BigInt(value);
  if (v < 0n) v += 1n << 64n; // negative 32-bit numbers travel sign-extended
  const out = [];
  while (v >= 0x80n) {
    out.push(Number((v & 0x7fn) | 0x80n));
    v >>= 7n;
  }
  out.push(Number(v));
  return Buffer.from(out);
}

function lenField(field, bytes) {
  return Buffer.concat([varint((field << 3) | 2), varint(bytes.length), bytes]);
}

const bytesOf = (v) => (Buffer.isBuffer(v) ? v : Buffer.from(String(v), 'utf8'));

/**
 * Encodes a frame: {seqId, logId, service, method, headers: [[key, value]...] or
 * {key: value}, payloadEncoding, payloadType, payload (text or Buffer), logIdNew}.
 */
export function encodeFrame(frame) {
  const parts = [];
  [frame.seqId, frame.logId, frame.service, frame.method].forEach((v, i) => {
    if (v !== undefined && BigInt(v) !== 0n) parts.push(varint((i + 1) << 3), varint(v));
  });
  const headers = Array.isArray(frame.headers) ? frame.headers : Object.entries(frame.headers ?? {});
  for (const [key, value] of headers) {
    const inner = [];
    if (key) inner.push(lenField(1, bytesOf(key)));
    if (value) inner.push(lenField(2, bytesOf(value)));
    parts.push(lenField(5, Buffer.concat(inner)));
  }
  [frame.payloadEncoding, frame.payloadType, frame.payload, frame.logIdNew].forEach((v, i) => {
    if (v !== undefined && v !== null) parts.push(lenField(i + 6, bytesOf(v)));
  });
  return Buffer.concat(parts);
}

function readVarint(buf, pos) {
  let v = 0n;
  for (let shift = 0n; ; shift += 7n) {
    if (pos >= buf.length) throw new Error('truncated varint');
    const b = buf[pos++];
    v |= BigInt(b & 0x7f) << shift;
    if (b < 0x80) return [v, pos];
  }
}

function readFields(buf) {
  const fields = [];
  let pos = 0;
  while (pos < buf.length) {
    let key;
    [key, pos] = readVarint(buf, pos);
    const field = Number(key >> 3n);
    const wire = Number(key & 7n);
    if (wire === 0) {
      let v;
      [v, pos] = readVarint(buf, pos);
      fields.push({ field, wire, value: v });
    } else if (wire === 2) {
      let len;
      [len, pos] = readVarint(buf, pos);
      const end = pos + Number(len);
      if (end > buf.length) throw new Error('length past the end');
      fields.push({ field, wire, bytes: buf.subarray(pos, end) });
      pos = end;
    } else {
      throw new Error(`unexpected wire type ${wire}`);
    }
  }
  return fields;
}

/** Decodes a frame into {seqId, logId, service, method, headers: [[k, v]], payload...}. */
export function decodeFrame(buf) {
  const frame = { seqId: 0, logId: 0, service: 0, method: 0, headers: [] };
  for (const f of readFields(buf)) {
    const num = (v) => Number(BigInt.asUintN(64, v));
    if (f.field === 1) frame.seqId = num(f.value);
    else if (f.field === 2) frame.logId = num(f.value);
    else if (f.field === 3) frame.service = Number(BigInt.asIntN(32, f.value));
    else if (f.field === 4) frame.method = Number(BigInt.asIntN(32, f.value));
    else if (f.field === 5) {
      let key = '';
      let value = '';
      for (const h of readFields(f.bytes)) {
        if (h.field === 1) key = h.bytes.toString('utf8');
        if (h.field === 2) value = h.bytes.toString('utf8');
      }
      frame.headers.push([key, value]);
    } else if (f.field === 6) frame.payloadEncoding = f.bytes.toString('utf8');
    else if (f.field === 7) frame.payloadType = f.bytes.toString('utf8');
    else if (f.field === 8) frame.payload = f.bytes.toString('utf8');
    else if (f.field === 9) frame.logIdNew = f.bytes.toString('utf8');
  }
  return frame;
}

const headerOf = (frame, key) => frame.headers.find(([k]) => k === key)?.[1];

/** An event envelope as the platform sends it (by default a text message received). */
export function messageEvent({ messageId = `om_${Date.now()}`, text = 'hello', createTime = Date.now(), chatId = 'oc_fake_chat', eventType = 'im.message.receive_v1' } = {}) {
  return {
    schema: '2.0',
    header: {
      event_id: `ev_${messageId}`,
      event_type: eventType,
      create_time: String(createTime),
      token: '',
      app_id: 'cli_fake',
      tenant_key: 'fake_tenant',
    },
    event: {
      sender: { sender_id: { open_id: 'ou_fake_user' }, sender_type: 'user' },
      message: {
        message_id: messageId,
        chat_id: chatId,
        chat_type: 'p2p',
        message_type: 'text',
        content: JSON.stringify({ text }),
        create_time: String(createTime),
      },
    },
  };
}

// ---------------------------------------------------------------------------
// The server

function makeCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '-addext', 'basicConstraints=critical,CA:TRUE',
  ], { stdio: 'ignore' });
  return { key, cert };
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

/**
 * Starts the fake. Options (all optional; `configure` changes them later):
 *   port (0), dir (where the certificate goes; a temporary folder by default),
 *   appId, appSecret: the credentials accepted (any when unset),
 *   clientConfig: the ClientConfig object of the endpoint answer (omitted when undefined),
 *   serviceId ("42"), tokenReply / endpointReply: {status?, body} answered instead,
 *   tokenDelayMs: how long token requests wait for their answer,
 *   onConnect: frames sent to each client right after it connects (as for `send`),
 *   onRecord(record): called for every record as it is made.
 */
export async function startFakeFeishu(options = {}) {
  const opts = { serviceId: '42', ...options };
  const dir = opts.dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'fake-feishu-'));
  fs.mkdirSync(dir, { recursive: true });
  const { key, cert } = makeCertificate(dir);
  const records = [];
  const counter = { n: 0 };
  const waiters = new Set();
  const sockets = new Set();

  const record = (r) => {
    const entry = { at: Date.now(), ...r };
    records.push(entry);
    opts.onRecord?.(entry);
    for (const w of [...waiters]) w.check();
    return entry;
  };

  const json = (res, status, body) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  };
  const credentialsOk = (id, secret) =>
    (opts.appId === undefined || id === opts.appId) && (opts.appSecret === undefined || secret === opts.appSecret);

  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, async (req, res) => {
    const raw = await readBody(req);
    let body = null;
    try {
      body = JSON.parse(raw);
    } catch {
      // recorded as it came
    }
    const port = server.address().port;
    if (req.method === 'POST' && req.url === '/open-apis/auth/v3/tenant_access_token/internal') {
      record({ type: 'token', body: body ?? raw, contentType: req.headers['content-type'] ?? null, authorization: req.headers.authorization ?? null });
      if (opts.tokenDelayMs) await new Promise((resolve) => setTimeout(resolve, opts.tokenDelayMs));
      if (opts.tokenReply) return json(res, opts.tokenReply.status ?? 200, opts.tokenReply.body);
      if (!credentialsOk(body?.app_id, body?.app_secret)) return json(res, 200, { code: 10003, msg: 'app not found' });
      return json(res, 200, { code: 0, msg: 'ok', tenant_access_token: 't-fake-token', expire: 7200 });
    }
    if (req.method === 'POST' && req.url === '/callback/ws/endpoint') {
      record({ type: 'endpoint', body: body ?? raw, contentType: req.headers['content-type'] ?? null, authorization: req.headers.authorization ?? null });
      if (opts.endpointReply) return json(res, opts.endpointReply.status ?? 200, opts.endpointReply.body);
      if (!credentialsOk(body?.AppID, body?.AppSecret)) return json(res, 200, { code: 1000040351, msg: 'incorrect app credentials' });
      const data = { URL: `wss://127.0.0.1:${port}/ws?device_id=1&access_key=secret-key&service_id=${opts.serviceId}` };
      if (opts.clientConfig !== undefined) data.ClientConfig = opts.clientConfig;
      return json(res, 200, { code: 0, msg: 'ok', data });
    }
    // The open platform's message, reaction and user routes, answered as the recording IM server does.
    const answer = platformRoute(req.method, req.url, counter, opts.userNames);
    if (answer) {
      record({ type: 'api', method: req.method, url: req.url, authorization: req.headers.authorization ?? null, contentType: req.headers['content-type'] ?? null, raw, body });
      return json(res, answer.status, answer.body);
    }
    record({ type: 'unknown-request', method: req.method, url: req.url });
    json(res, 404, { code: 404, msg: 'not found' });
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    if (url.pathname !== '/ws') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      record({ type: 'connect', path: url.pathname, query: Object.fromEntries(url.searchParams) });
      ws.on('message', (data, isBinary) => {
        if (!isBinary) return record({ type: 'text', text: data.toString('utf8') });
        let frame;
        try {
          frame = decodeFrame(data);
        } catch (err) {
          return record({ type: 'undecodable', error: String(err.message), base64: data.toString('base64') });
        }
        const kind = headerOf(frame, 'type');
        const base64 = Buffer.from(data).toString('base64');
        if (kind === 'ping') return record({ type: 'ping', seqId: frame.seqId, serviceId: headerOf(frame, 'service_id'), frame, base64 });
        if (kind === 'pong') return record({ type: 'ack', seqId: frame.seqId, logId: frame.logId, payload: frame.payload, payloadType: frame.payloadType, frame, base64 });
        record({ type: 'frame', frame, base64 });
      });
      ws.on('close', (code, reason) => {
        sockets.delete(ws);
        record({ type: 'disconnect', code, reason: reason.toString('utf8') });
      });
      for (const f of opts.onConnect ?? []) send(f, ws);
    });
  });

  let nextSeq = 100;
  // A command's frame: {event} (an event object, sent as an "event" frame), {frame} (a frame
  // object), {base64} (raw bytes) or {text} (a text message).
  function bytesFor(cmd) {
    if (cmd.base64 !== undefined) return Buffer.from(cmd.base64, 'base64');
    if (cmd.frame) return encodeFrame(cmd.frame);
    const seqId = cmd.seqId ?? nextSeq++;
    return encodeFrame({
      seqId,
      logId: cmd.logId ?? seqId + 1000,
      service: 1,
      method: 1,
      headers: [['type', cmd.type ?? 'event'], ['message_id', `msg_${seqId}`], ['sum', '1'], ['seq', '0']],
      payload: typeof cmd.event === 'string' ? cmd.event : JSON.stringify(cmd.event),
    });
  }
  function send(cmd, only) {
    const targets = only ? [only] : [...sockets];
    if (cmd.text !== undefined) targets.forEach((ws) => ws.send(cmd.text, { binary: false }));
    else {
      const bytes = bytesFor(cmd);
      targets.forEach((ws) => ws.send(bytes, { binary: true }));
    }
    return targets.length;
  }

  server.listen(opts.port ?? 0, '127.0.0.1');
  await once(server, 'listening');
  const port = server.address().port;

  const fake = {
    port,
    baseUrl: `https://127.0.0.1:${port}`,
    caFile: cert,
    dir,
    records,
    /** Changes options (credentials, clientConfig, serviceId, tokenReply, endpointReply, onConnect). */
    configure(changes) {
      Object.assign(opts, changes);
    },
    /** Sends a frame to every connected client (or the given socket); answers how many got it. */
    send,
    /** A close frame to every client. */
    closeAll(code = 1000, reason = '') {
      sockets.forEach((ws) => ws.close(code, reason));
    },
    /** Ends every connection without a close frame. */
    dropAll() {
      sockets.forEach((ws) => ws.terminate());
    },
    connections: () => sockets.size,
    /** Resolves with the first `count` records that pass `test` once they exist. */
    waitFor(test, { count = 1, timeout = 15000 } = {}) {
      return new Promise((resolve, reject) => {
        const w = {
          check() {
            const found = records.filter(test);
            if (found.length >= count) {
              waiters.delete(w);
              clearTimeout(w.timer);
              resolve(found.slice(0, count));
            }
          },
        };
        w.timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`fake-feishu: timed out waiting for ${count} record(s); have ${JSON.stringify(records.map((r) => r.type))}`));
        }, timeout);
        waiters.add(w);
        w.check();
      });
    },
    async close() {
      sockets.forEach((ws) => ws.terminate());
      wss.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      if (!opts.dir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return fake;
}

// ---------------------------------------------------------------------------
// Command line: JSON commands on standard input, records on standard output.

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '').replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    out[name] = argv[i + 1];
  }
  if (out.port !== undefined) out.port = Number(out.port);
  if (out.config !== undefined) Object.assign(out, JSON.parse(out.config));
  delete out.config;
  return out;
}

async function main() {
  const print = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);
  const fake = await startFakeFeishu({ ...parseArgs(process.argv.slice(2)), onRecord: print });
  print({ type: 'listening', port: fake.port, baseUrl: fake.baseUrl, caFile: fake.caFile });
  const stop = async () => {
    await fake.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    if (!line.trim()) return;
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (err) {
      return print({ type: 'error', error: `bad command: ${err.message}` });
    }
    try {
      if (cmd.cmd === 'send') print({ type: 'sent', clients: fake.send(cmd) });
      else if (cmd.cmd === 'close') {
        fake.closeAll(cmd.code, cmd.reason);
        print({ type: 'sent', close: true });
      } else if (cmd.cmd === 'drop') {
        fake.dropAll();
        print({ type: 'sent', drop: true });
      } else if (cmd.cmd === 'configure') {
        fake.configure(cmd.options ?? {});
        print({ type: 'configured' });
      } else print({ type: 'error', error: `unknown command ${cmd.cmd}` });
    } catch (err) {
      print({ type: 'error', error: String(err.message) });
    }
  });
  lines.on('close', stop);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) main();
