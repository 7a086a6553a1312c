// A long conversation in the real window: it opens on its newest turn with only the turns
// around the view in the page, a jump to its first message shows it and the view holds still
// while the turns around are measured, a message far up can be edited and sent again, and a
// message file whose last line a crash cut short takes new messages on lines of their own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, clickWhenReady, screenshot, waitFor } from '../lib/harness.mjs';
import { answerText, composer, ENTER, restartWithSettings, startChatSession, still, withBackground, clickInSidebar, elapse } from '../lib/chat.mjs';

const TURNS = 300;
const LONG = 'long-conversation';
const TORN = 'torn-conversation';

let chat;
let driver;
let conversations;

const answer = (i) =>
  [
    `### Case ${i + 1}`,
    '',
    `Check the input against the limit, then write the result. Answer ${i + 1} ends here.`,
    '',
    '```python',
    `def handle_${i}(path):`,
    '    with open(path) as fh:',
    '        return [line.strip() for line in fh if line.strip()]',
    '```',
  ].join('\n');

function writeConversation(id, lines, title) {
  fs.mkdirSync(path.join(conversations, id), { recursive: true });
  fs.writeFileSync(path.join(conversations, id, 'messages.jsonl'), lines);
  const indexFile = path.join(conversations, 'index.json');
  const index = fs.existsSync(indexFile) ? JSON.parse(fs.readFileSync(indexFile, 'utf8')) : { version: 1, entries: {} };
  index.entries[id] = { id, title, createdAt: 1_700_000_000_000, updatedAt: Date.now(), messageCount: 0, workspacePath: null };
  fs.writeFileSync(indexFile, JSON.stringify(index, null, 2));
}

before(async () => {
  chat = await startChatSession('long-conversation');
  ({ driver } = chat);
  const appData = await driver.executeAsyncScript('window.__TARVOLEN__.path.appDataDir().then(arguments[0]);');
  conversations = path.join(appData, 'conversations');
  const messages = [];
  for (let i = 0; i < TURNS; i++) {
    const at = 1_700_000_000_000 + i * 60_000;
    messages.push({ id: `u${i}`, role: 'user', content: `Question ${i + 1}: how do I handle case ${i + 1}?`, timestamp: at, loopId: `l${i}` });
    messages.push({ id: `a${i}`, role: 'assistant', content: answer(i), timestamp: at + 1000, loopId: `l${i}` });
  }
  writeConversation(LONG, messages.map((m) => `${JSON.stringify(m)}\n`).join(''), 'A long conversation');
  // The file as a crash mid-write leaves it: its last line cut short.
  const kept = { id: 'k1', role: 'user', content: 'The message before the crash', timestamp: 1_700_000_000_000, loopId: 'k' };
  writeConversation(TORN, `${JSON.stringify(kept)}\n{"id":"k2","role":"assistant","content":"Half an ans`, 'Cut short by a crash');
  // The index is read when the interface starts: a reload takes the conversations in.
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: chat.fake.url }, apiKey: 'sk-test' });
});

after(() => chat?.stop());

const open = async (id) => {
  const row = await waitFor(
    async () => (await driver.findElements(By.css(`[data-testid="conversation-row"][data-conversation-id="${id}"]`)))[0],
    { what: `the row of ${id}` },
  );
  await clickInSidebar(driver, row, `the row of ${id}`);
  await waitFor(
    () => driver.executeScript(`return !!document.querySelector('[data-testid="chat-view"][data-conversation-id="${id}"] [data-testid="turn"]');`),
    { what: `${id} open` },
  );
};

/** The drawn turns' first lines, in page order. */
const drawnTurns = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="turn"]')].map((t) => t.innerText.split('\\n')[0]);`);

/** Where the turn holding `text` sits in the column, sampled over `frames` frames: its distance from the column's top each time. */
const tops = (text, frames = 40) =>
  driver.executeAsyncScript(
    `const [text, frames, done] = arguments;
     const column = document.querySelector('[data-testid="chat-column"]');
     const seen = [];
     const sample = () => {
       const turn = [...document.querySelectorAll('[data-testid="turn"]')].find((t) => t.innerText.includes(text));
       seen.push(turn ? Math.round(turn.getBoundingClientRect().top - column.getBoundingClientRect().top) : null);
       if (seen.length < frames) requestAnimationFrame(sample);
       else done(seen);
     };
     requestAnimationFrame(sample);`,
    text,
    frames,
  );

test('a long conversation opens on its newest turn with only the turns around the view in the page', async () => {
  await open(LONG);
  await waitFor(async () => (await answerText(driver)).includes(`Answer ${TURNS} ends here.`), { what: 'the newest answer' });
  const drawn = await drawnTurns();
  assert.ok(drawn.length < 20, `${drawn.length} turns in the page`);
  assert.equal(drawn.at(-1), `Question ${TURNS}: how do I handle case ${TURNS}?`);
  const atBottom = await driver.executeScript(
    'const c = document.querySelector(\'[data-testid="chat-column"]\'); return c.scrollTop + c.clientHeight >= c.scrollHeight - 2;',
  );
  assert.equal(atBottom, true, 'the column shows the end');
  await screenshot(driver, 'long-conversation-newest');
});

test('a jump to the first message shows it, and the view holds still while the turns around it are measured', async () => {
  // Right after a conversation opens, the column's scroll events are not taken as the user's for a moment.
  await elapse(1000);
  await driver.executeScript('document.querySelector(\'[data-testid="chat-column"]\').scrollTop = 0;');
  await waitFor(async () => (await drawnTurns())[0] === 'Question 1: how do I handle case 1?', { what: 'the first question' });
  const first = await tops('Question 1:');
  assert.ok(first.every((top) => top === first[0]), `the first turn moved: ${first.join(' ')}`);
  await screenshot(driver, 'long-conversation-first');

  // Halfway down, where nothing was measured yet: what shows first stays where it is.
  await driver.executeScript('const c = document.querySelector(\'[data-testid="chat-column"]\'); c.scrollTop = c.scrollHeight / 2;');
  const shown = await waitFor(
    () =>
      driver.executeScript(`
        const column = document.querySelector('[data-testid="chat-column"]').getBoundingClientRect();
        const turn = [...document.querySelectorAll('[data-testid="turn"]')].find((t) => t.getBoundingClientRect().bottom > column.top + 40);
        return turn && turn.innerText.split('\\n')[0];`),
    { what: 'a turn halfway down' },
  );
  const key = shown.split(':')[0] + ':';
  const middle = await tops(key, 60);
  assert.ok(middle.every((top) => top !== null && Math.abs(top - middle[0]) <= 1), `"${key}" moved: ${middle.join(' ')}`);
  assert.ok(Number(key.match(/\d+/)[0]) > 50 && Number(key.match(/\d+/)[0]) < TURNS - 50, `halfway means the middle, not ${key}`);
  await screenshot(driver, 'long-conversation-middle');
});

test('the first message, edited far up and sent again, ends the conversation there and its answer follows at the bottom', async () => {
  chat.fake.setScript({ replies: withBackground([{ turn: { text: ['The edited question', ' has its answer.'] } }]) });
  await driver.executeScript('document.querySelector(\'[data-testid="chat-column"]\').scrollTop = 0;');
  await waitFor(async () => (await drawnTurns())[0] === 'Question 1: how do I handle case 1?', { what: 'the first question' });
  const edit = await driver.findElement(By.css('[data-testid="turn"] [data-testid="user-message"] button[aria-label="Edit"]'));
  await clickWhenReady(driver, edit, { what: 'the Edit button of the first question' });
  const box = await waitFor(async () => (await driver.findElements(By.css('[data-testid="user-message-edit"] textarea')))[0], { what: 'the edit box' });
  await box.clear();
  await box.sendKeys('Question 1, edited');
  await clickWhenReady(driver, By.xpath('//*[@data-testid="user-message-edit"]//button[normalize-space()="Save & Resend"]'), { what: 'Save & Resend' });
  await waitFor(async () => (await answerText(driver)) === 'The edited question has its answer.', { timeout: 30000, what: 'the new answer' });
  await chat.turnOver();
  assert.deepEqual(await drawnTurns(), ['Question 1, edited']);
  const atBottom = await driver.executeScript(
    'const c = document.querySelector(\'[data-testid="chat-column"]\'); return c.scrollTop + c.clientHeight >= c.scrollHeight - 2;',
  );
  assert.equal(atBottom, true, 'the column follows the answer');
  await screenshot(driver, 'long-conversation-edited');
  // On disk too: the file holds the edited question and its answer only.
  await waitFor(() => fs.readFileSync(path.join(conversations, LONG, 'messages.jsonl'), 'utf8').includes('has its answer.'), {
    what: 'the answer on disk',
  });
  const ids = fs.readFileSync(path.join(conversations, LONG, 'messages.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l).id);
  assert.equal(new Set(ids).size, 2, `two messages in the file: ${ids.join(' ')}`);
});

test('a conversation whose file a crash cut short takes a new message on a line of its own', async () => {
  chat.fake.setScript({ replies: withBackground([{ turn: { text: 'Noted after the crash.' } }]) });
  await open(TORN);
  const input = await composer(driver);
  await input.sendKeys('A question after the crash', ENTER);
  await waitFor(async () => (await answerText(driver)) === 'Noted after the crash.', { timeout: 30000, what: 'the answer' });
  const file = path.join(conversations, TORN, 'messages.jsonl');
  await waitFor(() => fs.readFileSync(file, 'utf8').includes('Noted after the crash.'), { what: 'the answer on disk' });
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  assert.equal(lines[1], '{"id":"k2","role":"assistant","content":"Half an ans', 'the cut line stays as it was, on its own');
  // A new start of the interface reads the kept message and the new ones; the cut one is lost alone.
  await driver.navigate().refresh();
  await open(TORN);
  await waitFor(async () => (await answerText(driver)) === 'Noted after the crash.', { what: 'the answer after a reload' });
  const text = await driver.findElement(byTestId('chat-view')).getText();
  assert.ok(text.includes('The message before the crash') && text.includes('A question after the crash'), text);
  await screenshot(driver, 'long-conversation-torn');
});
