// The chat view in the real window against the scripted fake model: where a task goes when no
// model can take it yet, an answer growing while it streams and the usage it cost, a message
// queued while the model works, a reasoning model's thinking, and a file the agent delivers
// opening in the preview. One program start serves every test; each begins from a fresh page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import {
  ENTER,
  answerText,
  composer,
  exists,
  newTask,
  restartWithSettings,
  send,
  startChatSession,
  still,
  textOf,
  userTexts,
  waitForChatText,
} from '../lib/chat.mjs';

let chat;
let driver;
let fake;

before(async () => {
  chat = await startChatSession('chat-view');
  ({ driver, fake } = chat);
});

after(() => chat?.stop());

/** The texts of the user's messages as shown, in order. */
const userMessages = () =>
  driver.executeScript(
    'return [...document.querySelectorAll(\'[data-testid="user-message"] .markdown-content\')].map((e) => e.innerText.trim());',
  );

// Runs first: no provider key has been stored in this program's secret store yet.
const setupCases = [
  { why: 'a provider that needs a key and has none', model: () => ({ providerId: 'anthropic', baseUrl: fake.url }), tab: 'ai-services' },
  { why: "the maker's model service without sign-in", model: () => ({ providerId: 'tarvolen' }), tab: 'account' },
];

for (const c of setupCases) {
  test(`a task typed with ${c.why} opens the settings on "${c.tab}" and sends nothing`, async () => {
    fake.setScript({ replies: [{ turn: { text: 'must not be asked' } }] });
    await restartWithSettings(driver, { model: c.model() });
    await newTask(driver);
    await send(driver, 'hi');

    await waitFor(() => exists(driver, 'settings-view'), { what: 'the settings view' });
    const tab = await waitFor(async () => (await driver.findElements(byTestId(`settings-tab-${c.tab}`)))[0], {
      what: `the "${c.tab}" tab`,
    });
    await waitFor(async () => (await tab.getAttribute('aria-current')) === 'page', { what: `the "${c.tab}" tab to be selected` });
    assert.equal(await exists(driver, `settings-panel-${c.tab}`), true, 'its panel is shown');
    await still();
    await screenshot(driver, `chat-view-setup-${c.tab}`);
    assert.equal(fake.requests.length, 0, 'nothing reached the model');
    assert.equal((await driver.findElements(byTestId('conversation-row'))).length, 0, 'no conversation was started');
  });
}

test('an answer grows on screen as it streams; then the footer shows what it cost', async () => {
  const pieces = [
    'Paris is the capital of France.',
    ' It lies on the Seine,',
    ' in the north of the country,',
    ' and about two million people',
    ' live within its city limits.',
  ];
  const whole = pieces.join('');
  await chat.startTask([{ turn: { text: pieces, usage: { input: 1200, output: 345 } }, frameDelayMs: 250 }]);
  await send(driver, 'Tell me about Paris');

  const seen = [];
  await waitFor(
    async () => {
      const text = await answerText(driver);
      if (text && text !== seen[seen.length - 1]) seen.push(text);
      return text === whole;
    },
    { timeout: 30000, interval: 20, what: 'the whole answer' },
  );
  for (const text of seen) assert.ok(whole.startsWith(text), `only the answer's own beginning is shown: ${JSON.stringify(text)}`);
  const partial = seen.filter((text) => text.length < whole.length);
  assert.ok(partial.length >= 2, `the answer was seen growing: ${JSON.stringify(seen)}`);

  await chat.turnOver();
  const chip = await waitFor(async () => (await driver.findElements(byTestId('token-chip')))[0], { what: 'the token usage chip' });
  await waitFor(async () => (await textOf(driver, 'token-chip')) === '1.5k · 1 request', { what: 'the usage of one request' });
  assert.equal(await chip.getAttribute('title'), 'Input: 1.2k · Output: 345 · 1 request');
  await screenshot(driver, 'chat-view-streamed');
});

test('a message typed while the model works shows at once and reaches its next request', async () => {
  await chat.startTask([
    { turn: { text: ['Reading the brief', ' — this takes', ' a little while', ' longer than usual.'] }, frameDelayMs: 500 },
    { turn: { text: 'Noted: the summary will be in English.' } },
  ]);
  await send(driver, 'Summarise the brief');
  await waitFor(async () => (await answerText(driver)).startsWith('Reading the brief'), { timeout: 30000, what: 'the first words' });

  const input = await composer(driver);
  await input.sendKeys('Please answer in English', ENTER);
  // Memory extraction may ask the model about a finished conversation (this one, or the last
  // test's, late) at any time; only this conversation's own requests count here.
  const asked = () => fake.requests.filter((request) => userTexts(request)[0] === 'Summarise the brief');
  // Shown while the first answer is still streaming, before the model is asked again.
  await waitFor(async () => (await userMessages()).includes('Please answer in English'), {
    timeout: 10000,
    what: 'the queued message in the conversation',
  });
  assert.equal(asked().length, 1, 'shown before the model is asked again');
  assert.equal(await input.getAttribute('value'), '', 'the box is emptied');
  await screenshot(driver, 'chat-view-queued');

  await waitForChatText(driver, 'Noted: the summary will be in English.', 'the answer to the queued message');
  const [first, second, ...more] = asked();
  assert.equal(more.length, 0);
  assert.ok(!userTexts(first).includes('Please answer in English'));
  assert.equal(userTexts(second).at(-1), 'Please answer in English', 'the next request ends with it');
  assert.deepEqual(await userMessages(), ['Summarise the brief', 'Please answer in English']);
});

// A reasoning model thinks before it answers: right away, or after a tool call, when the
// thinking joins the turn's steps and streams into its own box.
const thinkingCases = [
  { when: 'before its first words', tool: false, summary: 'Thinking Process', rows: 1 },
  { when: 'after a tool call', tool: true, summary: 'Executed command', rows: 2 },
];

for (const c of thinkingCases) {
  test(`a reasoning model's thinking ${c.when} shows while it streams and folds into the steps after`, async () => {
    const thought = ['The user wants a haiku about autumn. ', 'Five, seven, five syllables. ', 'Falling leaves will do.'];
    const poem = ['Crisp leaves drift and fall,', ' the maple lets go softly,', ' cold light on the path.'];
    const thinking = { turn: { thinking: thought, signature: 'sig-fake', text: poem }, frameDelayMs: 300 };
    const tool = { turn: { toolCalls: [{ name: 'run_command', input: { command: 'ls', cwd: chat.work } }] } };
    await chat.startTask(c.tool ? [tool, thinking] : [thinking], { modelId: 'claude-opus-4-6' });
    await send(driver, 'Write a haiku about autumn');

    if (c.tool) {
      // The thinking step leads the open steps, its text growing in its box.
      const stepsText = () => driver.executeScript('return document.querySelector(\'[data-testid="task-steps"]\')?.innerText ?? "";');
      await waitFor(async () => (await stepsText()).includes(thought[1].trim()), { timeout: 30000, what: 'the thinking in its box' });
    } else {
      // "Thinking" and the seconds waited so far.
      await waitFor(async () => /^Thinking\d+s$/.test((await textOf(driver, 'turn-thinking')) ?? ''), { timeout: 30000, what: 'the thinking line' });
    }
    assert.equal(await answerText(driver), '', 'no answer text yet');
    await screenshot(driver, `chat-view-thinking${c.tool ? '-after-tool' : ''}`);

    await waitFor(async () => (await answerText(driver)) === poem.join(''), { timeout: 30000, what: 'the answer' });
    await chat.turnOver();
    await waitFor(async () => (await driver.findElements(byTestId('step-row'))).length === 0, { what: 'the steps to fold' });
    assert.equal(await textOf(driver, 'task-steps-header'), c.summary);

    await clickWhenReady(driver, byTestId('task-steps-header'));
    const rows = await waitFor(async () => {
      const found = await driver.findElements(byTestId('step-row'));
      return found.length === c.rows && found;
    }, { what: 'the steps' });
    const rowText = () => driver.executeScript('return arguments[0].textContent;', rows[0]);
    const [, seconds] = (await rowText()).match(/^Thought for (\d+) seconds/) ?? [];
    assert.ok(Number(seconds) >= 1, `the thinking step comes first with its time: ${await rowText()}`);
    const toggle = await rows[0].findElement(By.xpath('.//button[normalize-space()="Thinking Process"]'));
    if (!(await rowText()).includes(thought[2])) await clickOn(toggle);
    await waitFor(async () => (await rowText()).includes(thought.join('').trim()), { what: 'the whole thinking text' });
    await screenshot(driver, `chat-view-thought${c.tool ? '-after-tool' : ''}`);
  });
}

test('a file the agent writes shows as a card under the answer and opens in the preview', async () => {
  const folder = path.join(chat.work, 'notes');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'summary.md');
  const content = '# Summary\n\n- Ship on Friday\n- Review on Monday\n';
  await chat.startTask([
    { turn: { toolCalls: [{ name: 'write_file', input: { path: file, content } }] } },
    { turn: { text: `The summary is in \`${file}\`.` } },
  ]);

  assert.equal(await chat.chooseWorkspace(folder), folder, 'the access question names the folder');

  await send(driver, 'Summarise our plan into a file');
  await chat.turnOver();
  assert.equal(fs.readFileSync(file, 'utf8'), content);

  const card = await waitFor(async () => (await driver.findElements(By.css('[data-testid="deliverables"] [data-testid="file-card"]')))[0], {
    what: "the file's card under the answer",
  });
  assert.match(await driver.executeScript('return arguments[0].textContent;', card), /^summaryDocument · MD/);
  const previewOf = async () => {
    const preview = (await driver.findElements(byTestId('file-preview')))[0];
    return preview ? preview.getAttribute('data-path') : null;
  };
  await waitFor(async () => (await previewOf()) === file, { what: 'the preview to open on the file' });
  assert.equal(await exists(driver, 'right-panel'), true);
  await still();
  await screenshot(driver, 'chat-view-deliverable');

  await clickWhenReady(driver, byTestId('file-preview-close'));
  await waitFor(async () => (await previewOf()) === null, { what: 'the preview to close' });
  await clickOn(card);
  await waitFor(async () => (await previewOf()) === file, { what: 'the card to open the preview again' });
});
