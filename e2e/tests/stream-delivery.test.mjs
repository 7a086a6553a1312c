// On the way to the screen: native events that come in a burst reach the page's listeners
// all, once each, in order and unchanged; and while an answer streams, one
// blinking bar stands at the end of its text (inside the last paragraph, at the foot of a code
// block still being written) and is gone once the answer is whole.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { screenshot, waitFor } from '../lib/harness.mjs';
import { answerText, send, startChatSession } from '../lib/chat.mjs';

let chat;
let driver;

before(async () => {
  chat = await startChatSession('stream-delivery');
  ({ driver } = chat);
});

after(() => chat?.stop());

test('a burst of events reaches every listener once each, in order, with its payload; events for another window do not', async () => {
  const result = await driver.executeAsyncScript(`
    const done = arguments[0];
    const api = window.__TARVOLEN__;
    const got = [];
    const mine = [];
    Promise.all([
      api.event.listen('burst-a', (e) => got.push(['a', e.payload])),
      api.event.listen('burst-b', (e) => got.push(['b', e.payload])),
      api.event.listen('burst-a', (e) => mine.push(e.payload.seq)),
    ]).then(async () => {
      const sent = [];
      for (let seq = 0; seq < 600; seq++) {
        const payload = { seq, text: 'piece ' + seq + ' 中文 \\u2028 </script> "q" \\\\', list: [seq, null, true] };
        const name = seq % 3 === 0 ? 'burst-b' : 'burst-a';
        sent.push([name === 'burst-a' ? 'a' : 'b', payload]);
        // Not awaited: the calls follow each other faster than the page is handed their events.
        api.event.emit(name, payload);
        if (seq % 50 === 0) api.event.emitTo('no-such-window', 'burst-a', { seq: -1 });
      }
      await api.event.emit('burst-a', { seq: 'last' });
      const until = Date.now() + 20000;
      while (got.length < sent.length + 1 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      done({ sent, got, mine });
    }, (e) => done({ error: String(e) }));`);
  assert.equal(result.error, undefined);
  const expected = [...result.sent, ['a', { seq: 'last' }]];
  assert.equal(result.got.length, expected.length, 'every event arrived, once');
  assert.deepEqual(result.got, expected, 'in the order emitted, with its payload unchanged');
  assert.deepEqual(
    result.mine,
    expected.filter(([name]) => name === 'a').map(([, payload]) => payload.seq),
    'a second listener of the same event got each one too',
  );
});

test('one blinking bar stands at the end of a streaming answer and is gone once it is whole', async () => {
  const pieces = ['The plan has two steps.', '\n\nFirst, read', ' the input file', '\n\n```python\nx = 1', '\ny = 2', '\n```\n\nThat is all.'];
  // Each piece stays on screen long enough for a busy machine to look at it.
  await chat.startTask([{ turn: { text: pieces }, frameDelayMs: 700 }]);
  await send(driver, 'Show me the plan');

  const cursorState = () =>
    driver.executeScript(`
      const turns = document.querySelectorAll('[data-testid="turn"]');
      const turn = turns[turns.length - 1];
      const bars = turn ? [...turn.querySelectorAll('.markdown-content .streaming-cursor')] : [];
      const bar = bars[0];
      const parent = bar && bar.parentElement;
      const answer = parent && parent.closest('.markdown-content');
      return {
        count: bars.length,
        streaming: !!document.querySelector('[data-streaming]'),
        where: !parent ? null : parent.dataset.testid === 'code-block' ? 'code' : parent.tagName,
        last: !!bar && bar.nextSibling === null && (parent.tagName !== 'P' || parent === answer.lastElementChild),
      };`);
  const seen = new Set();
  await waitFor(
    async () => {
      const state = await cursorState();
      if (state.streaming) {
        assert.equal(state.count, 1, 'one bar while the answer streams');
        assert.ok(state.last, `the bar ends the text: ${JSON.stringify(state)}`);
        if (!seen.has(state.where)) {
          seen.add(state.where);
          await screenshot(driver, `stream-cursor-${state.where === 'code' ? 'code' : 'text'}`);
        }
      }
      return !state.streaming && (await answerText(driver)).endsWith('That is all.');
    },
    { timeout: 30000, interval: 20, what: 'the whole answer' },
  );
  assert.ok(seen.has('P'), `the bar was seen in the last paragraph: ${[...seen]}`);
  assert.ok(seen.has('code'), `the bar was seen at the foot of the code being written: ${[...seen]}`);
  await chat.turnOver();
  assert.equal((await cursorState()).count, 0, 'no bar once the answer is whole');
  await screenshot(driver, 'stream-cursor-whole');
});
