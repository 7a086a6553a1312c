// Checks of the fake model server itself: the command line, the control
// endpoints and the wire forms the application's providers read.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFakeModelServer } from './server.mjs';

const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'server.mjs');

const post = (url, body) =>
  fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

/** The `data:` payloads of a server-sent event stream, parsed where they are JSON. */
function dataOf(text) {
  return text
    .split('\n')
    .filter((line) => line.startsWith('data:'))
    .map((line) => line.slice(5).trim())
    .map((payload) => (payload === '[DONE]' ? payload : JSON.parse(payload)));
}

test('starts from the command line with a script, on a free loopback port', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-model-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({ replies: [{ status: 401, body: { error: { message: 'bad key' } } }] }));
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--script', script], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGTERM'));
  const [line] = await once(child.stdout, 'data');
  const { url, port } = JSON.parse(String(line));
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(port > 0);

  const answer = await post(`${url}/v1/messages`, { model: 'm' });
  assert.equal(answer.status, 401);
  assert.deepEqual(await answer.json(), { error: { message: 'bad key' } });

  const recorded = await (await fetch(`${url}/__fake/requests`)).json();
  assert.equal(recorded.length, 1);
  assert.equal(recorded[0].path, '/v1/messages');
  assert.deepEqual(recorded[0].body, { model: 'm' });

  assert.equal((await post(`${url}/__fake/script`, { replies: [{ format: 'chat', turn: { text: 'hi' } }] })).status, 204);
  const chunks = dataOf(await (await post(`${url}/v1/responses`, { model: 'm' })).text());
  assert.equal(chunks.at(-1), '[DONE]');
  assert.equal(chunks[1].choices[0].delta.content, 'hi');
  assert.equal((await (await fetch(`${url}/__fake/requests`)).json()).length, 1);

  const exhausted = await post(`${url}/v1/responses`, {});
  assert.equal(exhausted.status, 500);
  assert.equal((await exhausted.json()).error.type, 'fake_model_exhausted');
});

test('renders one turn in each protocol', async (t) => {
  const turn = { thinking: 'hm', text: ['a', 'b'], toolCalls: [{ name: 'read_file', arguments: ['{"p":', '1}'] }] };
  const fake = await startFakeModelServer({
    script: [
      { match: { path: '/messages' }, turn },
      { match: { path: '/responses' }, turn },
      { match: { path: '/responses' }, turn, format: 'chat' },
    ],
  });
  t.after(() => fake.close());

  const anthropic = dataOf(await (await post(`${fake.url}/v1/messages`, {})).text());
  assert.deepEqual(
    anthropic.map((e) => e.type),
    ['message_start', 'content_block_start', 'content_block_delta', 'content_block_stop', 'content_block_start', 'ping',
      'content_block_delta', 'content_block_delta', 'content_block_stop', 'content_block_start', 'content_block_delta',
      'content_block_delta', 'content_block_stop', 'message_delta', 'message_stop'],
  );
  assert.equal(anthropic.at(-2).delta.stop_reason, 'tool_use');

  const responses = dataOf(await (await post(`${fake.url}/v1/responses`, {})).text());
  const completed = responses.at(-1);
  assert.equal(completed.type, 'response.completed');
  assert.deepEqual(
    completed.response.output.map((item) => item.type),
    ['reasoning', 'message', 'function_call'],
  );
  assert.equal(completed.response.output[2].arguments, '{"p":1}');

  const chat = dataOf(await (await post(`${fake.url}/v1/responses`, {})).text());
  const finish = chat.find((chunk) => chunk.choices?.[0]?.finish_reason);
  assert.equal(finish.choices[0].finish_reason, 'tool_calls');
});

test('a repeating reply matched by body answers every such request and leaves the others their replies', async (t) => {
  const fake = await startFakeModelServer({
    script: [
      { match: { body: 'background' }, repeat: true, body: { who: 'background' } },
      { body: { who: 'first' } },
      { body: { who: 'second' } },
    ],
  });
  t.after(() => fake.close());
  const ask = async (text) => (await (await post(`${fake.url}/v1/messages`, { text })).json()).who;
  assert.deepEqual(
    [await ask('task'), await ask('background'), await ask('background'), await ask('task')],
    ['first', 'background', 'background', 'second'],
  );
  assert.equal((await post(`${fake.url}/v1/messages`, { text: 'task' })).status, 500, 'the task replies are used up');
});

test('a chat-completions-only server answers 404 on /responses and streams chunks on /chat/completions', async (t) => {
  const fake = await startFakeModelServer({ script: { chatCompletionsOnly: true, replies: [{ turn: { text: 'hi' } }] } });
  t.after(() => fake.close());
  const missing = await post(`${fake.url}/v1/responses`, {});
  assert.equal(missing.status, 404);
  assert.equal((await missing.json()).error.message, 'Not Found');
  const chunks = dataOf(await (await post(`${fake.url}/v1/chat/completions`, {})).text());
  assert.equal(chunks.at(-1), '[DONE]');
  assert.equal(chunks.map((chunk) => chunk.choices?.[0]?.delta?.content ?? '').join(''), 'hi', 'the 404 used up no reply');
});

test('answers a non-streaming request with one JSON body', async (t) => {
  const fake = await startFakeModelServer({ script: [{ turn: { text: 'x', toolCalls: [{ name: 'ls', input: {} }] } }] });
  t.after(() => fake.close());
  const body = await (await post(`${fake.url}/v1/responses`, { stream: false })).json();
  assert.equal(body.object, 'chat.completion');
  assert.equal(body.choices[0].message.tool_calls[0].function.name, 'ls');
});

test('cuts the stream anywhere, stalls and drops the connection on request', async (t) => {
  const fake = await startFakeModelServer({
    script: [
      { format: 'chat', turn: { text: '你好' }, chunkBytes: 1, chunkDelayMs: 0 },
      { format: 'chat', turn: { text: ['a', 'b'] }, closeAfterFrames: 2 },
      { format: 'chat', turn: { text: ['a', 'b'] }, stallAfterFrames: 1 },
    ],
  });
  t.after(() => fake.close());

  let reads = 0;
  let text = '';
  const decoder = new TextDecoder();
  for await (const piece of (await post(`${fake.url}/v1/responses`, {})).body) {
    reads += 1;
    text += decoder.decode(piece, { stream: true });
  }
  assert.ok(reads > 20, `expected many small reads, got ${reads}`);
  assert.ok(text.includes('你好'));

  const dropped = await post(`${fake.url}/v1/responses`, {});
  await assert.rejects(dropped.text());

  const stalled = await post(`${fake.url}/v1/responses`, {});
  const reader = stalled.body.getReader();
  await reader.read();
  const next = Promise.race([reader.read().then(() => 'data'), new Promise((resolve) => setTimeout(resolve, 200, 'silent'))]);
  assert.equal(await next, 'silent');
  await reader.cancel();
});

test('paces frames at a steady rate without losing or reordering any', async (t) => {
  const words = Array.from({ length: 400 }, (_, i) => `w${i} `);
  const fake = await startFakeModelServer({ script: [{ format: 'chat', turn: { text: words }, framesPerSecond: 2000 }] });
  t.after(() => fake.close());

  const started = performance.now();
  const arrivals = [];
  let text = '';
  const decoder = new TextDecoder();
  for await (const piece of (await post(`${fake.url}/v1/responses`, {})).body) {
    arrivals.push(performance.now() - started);
    text += decoder.decode(piece, { stream: true });
  }
  const streamed = dataOf(text)
    .filter((c) => c !== '[DONE]' && c.choices?.[0]?.delta?.content)
    .map((c) => c.choices[0].delta.content);
  assert.deepEqual(streamed, words);
  // Over 400 frames at 2,000 a second the last is due 200 ms after the first: never sooner.
  assert.ok(arrivals.at(-1) >= 195, `whole stream in ${arrivals.at(-1)} ms`);
  assert.ok(arrivals.length > 5, `expected the stream spread over many reads, got ${arrivals.length}`);
});
