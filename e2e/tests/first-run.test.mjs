// A new user's first steps in the real window, against the scripted fake model: from the quick
// start to a service with a key and a model, and a chat that works with it (on a server that has
// no Responses endpoint); what the chat says when a service cannot be reached or answers slowly;
// input checked where it is typed; the version panel when the update manifest cannot be fetched;
// and the skill editor's question before unsaved changes are thrown away.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import { ENTER, answerText, buttonByText, chatViewText, composer, exists, newTask, restartWithSettings, startChatSession, still, textOf, waitForChatText, withBackground, elapse, clickInSidebar } from '../lib/chat.mjs';

/** A loopback port nothing listens on: connections to it are refused at once. */
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

let chat;
let driver;
let fake;
let refusedPort;

before(async () => {
  refusedPort = await closedPort();
  // The update manifest's address: nothing answers there.
  process.env.TARVOLEN_TEST_UPDATER_ENDPOINT = `https://127.0.0.1:${refusedPort}/latest.json`;
  chat = await startChatSession('first-run');
  ({ driver, fake } = chat);
});

after(() => chat?.stop());

const click = (element) => clickWhenReady(driver, element);
const find = (testId, what = testId) => waitFor(async () => (await driver.findElements(byTestId(testId)))[0], { what });
const lastCard = async () => (await driver.findElements(byTestId('provider-card'))).at(-1);
const inWindow = (element) =>
  driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight };`,
    element,
  );
/** Clears a text field the way a person does: select all, then type over it. */
async function retype(input, text) {
  await input.sendKeys('\uE009a', '\uE003');
  if (text) await input.sendKeys(text);
}

// Runs first: the program as a new user finds it, the gateway selected and nobody signed in.
test('a new user adds a chat-completions-only service with a key and a model, and chats with it', async () => {
  fake.setScript({
    chatCompletionsOnly: true,
    replies: withBackground([
      { match: { path: '/models' }, repeat: true, body: { object: 'list', data: [{ id: 'fake-chat' }, { id: 'text-embedding-3' }] } },
      // The connection test asks for one token.
      { match: { path: '/chat/completions', body: '"max_tokens":1,' }, repeat: true, turn: { text: 'H' } },
      { match: { path: '/chat/completions' }, turn: { text: ['Hello from a server ', 'that speaks chat-completions only.'] } },
    ]),
  });

  const guide = await find('quick-start-dialog', 'the quick start');
  await still();
  await screenshot(driver, 'first-run-1-quick-start');
  await clickOn(await buttonByText(guide, 'Go to AI Service Settings'));
  await find('settings-panel-ai-services', 'the models panel');
  await waitFor(async () => !(await exists(driver, 'quick-start-dialog')), { what: 'the quick start to close' });

  await clickWhenReady(driver, By.css('[data-testid="providers-section"] button[aria-label="Add service"]'));
  // The menu scrolls: the custom services come last, below its fold.
  const item = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="menuitemradio"]')].find((o) => o.textContent.trim() === 'Custom OpenAI-compatible service') ?? null;`,
      ),
    { what: 'the custom service in the add menu' },
  );
  await driver.executeScript('arguments[0].scrollIntoView({ block: "nearest" });', item);
  await clickOn(item);
  const card = await waitFor(lastCard, { what: 'the new service card' });

  // An address without http(s) is refused under the field.
  const address = await card.findElement(byTestId('provider-base-url'));
  await address.sendKeys('localhost:8080/v1', ENTER);
  await waitFor(async () => (await card.findElements(byTestId('provider-base-url-error'))).length === 1, { what: 'the address error' });
  assert.equal(await card.findElement(byTestId('provider-base-url-error')).getText(), 'Enter an address that starts with http:// or https://');
  await screenshot(driver, 'first-run-2-address-refused');
  await retype(address, `${fake.url}/v1`);
  await address.sendKeys(ENTER);
  await waitFor(async () => (await card.findElements(byTestId('provider-base-url-error'))).length === 0, { what: 'the address kept' });

  // Fields are cut to a sane length as they are typed.
  const modelField = await card.findElement(byTestId('provider-model-add'));
  await modelField.sendKeys('m'.repeat(300));
  assert.equal((await modelField.getAttribute('value')).length, 256);
  await retype(modelField, '');

  await card.findElement(byTestId('provider-key-input')).sendKeys('sk-first-run');
  await clickOn(card.findElement(byTestId('provider-key-save')));
  await waitFor(async () => (await card.findElement(byTestId('provider-key-status')).getText()) === 'Configured', { what: 'the key saved' });

  // The model list and the connection test from the card.
  await clickOn(card.findElement(byTestId('provider-fetch-models')));
  await waitFor(async () => (await card.findElements(byTestId('provider-model'))).length === 1, { what: 'the listed chat model' });
  assert.equal(await card.findElement(byTestId('provider-model')).getAttribute('data-model-id'), 'fake-chat');
  await clickOn(card.findElement(byTestId('provider-test')));
  const result = await waitFor(
    async () => {
      const [line] = await card.findElements(byTestId('provider-check-result'));
      return line && (await line.getText()).startsWith('Connected') && line;
    },
    { what: 'the connection test result' },
  );
  assert.match(await result.getText(), /^Connected, latency \d+ms$/);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', card);
  await screenshot(driver, 'first-run-3-service-card');

  // Back in the chat: the composer offers the service's model instead of the sign-in.
  await clickInSidebar(driver, byTestId('nav-new-task'), 'nav-new-task');
  const input = await composer(driver);
  assert.equal(await input.getAttribute('placeholder'), 'Choose one of your models to start chatting');
  assert.equal(await textOf(driver, 'model-button'), 'Choose a model');
  await input.sendKeys('Hello there', ENTER);
  const picker = await find('model-picker', 'the model list');
  assert.equal(await exists(driver, 'settings-view'), false, 'not the sign-in page');
  assert.equal(await input.getAttribute('value'), 'Hello there', 'the draft stays');
  const box = await inWindow(picker);
  assert.ok(box.left >= 0 && box.right <= box.width && box.top >= 0, `the model list lies inside the window: ${JSON.stringify(box)}`);
  await still();
  await screenshot(driver, 'first-run-4-model-list');

  const row = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-testid="model-picker"] [role="option"]')].find((o) => o.textContent.includes('fake-chat')) ?? null;`,
      ),
    { what: 'the service model in the list' },
  );
  await clickOn(row);
  await waitFor(async () => (await textOf(driver, 'model-button')) === 'fake-chat', { what: 'the chosen model on the button' });
  await input.sendKeys(ENTER);
  await waitForChatText(driver, 'Hello from a server that speaks chat-completions only.', 'the answer');
  await chat.turnOver();
  await screenshot(driver, 'first-run-5-answer');

  const posts = fake.requests.filter((request) => request.method === 'POST');
  assert.equal(posts.filter((request) => request.path === '/v1/responses').length, 1, 'the Responses endpoint is asked once, then remembered');
  const asked = posts.find((request) => request.path === '/v1/chat/completions' && JSON.stringify(request.body).includes('Hello there'));
  assert.ok(asked, 'the message went to chat-completions');
  assert.equal(asked.headers.authorization, 'Bearer sk-first-run');
  assert.equal(asked.body.model, 'fake-chat');
});

test('a slow model shows the seconds it has waited, and a retry its attempt and wait', async () => {
  await restartWithSettings(driver, { model: { providerId: 'openai', baseUrl: `${fake.url}/v1`, modelId: 'gpt-4o' }, apiKey: 'sk-openai' });
  fake.setScript({
    replies: withBackground([
      { status: 503, body: { error: { message: 'The server is overloaded right now' } } },
      { turn: { text: 'Finally here.' }, delayMs: 3500 },
    ]),
  });
  await newTask(driver);
  const input = await composer(driver);
  await input.sendKeys('Are you there?', ENTER);
  const retry = await find('retry-status', 'the retry line');
  // The cause in one sentence naming the service; the server's own words are the line's title.
  assert.match(await retry.getText(), /^Retrying in \d+s \(attempt 2 of 4\)· OpenAI had a problem on its side \(a server error\)\.$/);
  assert.equal(await driver.findElement(byTestId('retry-cause')).getAttribute('title'), 'The server is overloaded right now');
  await screenshot(driver, 'first-run-6-retrying');
  await waitFor(async () => /^Trying again \(attempt 2 of 4\)/.test((await textOf(driver, 'retry-status')) ?? ''), {
    what: 'the attempt running',
    timeout: 10000,
  });
  await waitFor(async () => Number.parseInt((await textOf(driver, 'waiting-seconds')) ?? '0', 10) >= 7, {
    what: 'the seconds counting up',
    timeout: 15000,
  });
  await screenshot(driver, 'first-run-7-waiting');
  await waitForChatText(driver, 'Finally here.', 'the late answer');
  assert.equal(await exists(driver, 'retry-status'), false);
});

test('an unreachable service is named in one sentence with a way to its settings; the raw text waits under Details', async () => {
  await restartWithSettings(driver, {
    model: { providerId: 'openai', baseUrl: `http://127.0.0.1:${refusedPort}/v1`, modelId: 'gpt-4o' },
    apiKey: 'sk-openai',
  });
  await newTask(driver);
  await (await composer(driver)).sendKeys('Hello?', ENTER);
  await find('retry-status', 'the retries of a refused connection');
  const failure = await find('service-failure', 'the failure under the answer');
  assert.ok((await chatViewText(driver)).includes("Couldn't connect to OpenAI. Check that the service is running and its address is right."));
  assert.equal(await failure.findElement(byTestId('service-failure-settings')).getText(), 'Open OpenAI settings');
  assert.doesNotMatch(await answerText(driver), /error sending request/, 'the raw text is not in the answer');
  await clickOn(failure.findElement(byTestId('service-failure-details')));
  await waitFor(async () => /Couldn't connect to server/.test(await failure.getText()), { what: 'the raw text under Details' });
  await screenshot(driver, 'first-run-8-unreachable');

  await clickOn(failure.findElement(byTestId('service-failure-settings')));
  const card = await find('provider-card', 'the service card');
  await waitFor(async () => (await card.getAttribute('data-focused')) === 'true', { what: 'the service card marked' });
  assert.equal(await card.getAttribute('data-provider-id'), 'openai');
  await screenshot(driver, 'first-run-9-service-settings');
});

test('a server error is shown cut to a readable length, never echoing a huge answer', async () => {
  await restartWithSettings(driver, { model: { providerId: 'openai', baseUrl: `${fake.url}/v1`, modelId: 'gpt-4o' }, apiKey: 'sk-openai' });
  const huge = `bad input: ${'x'.repeat(200_000)}`;
  fake.setScript({ replies: withBackground([{ status: 400, body: { error: { message: huge } } }]) });
  await newTask(driver);
  await (await composer(driver)).sendKeys('Try this', ENTER);
  await waitForChatText(driver, 'bad input: xxx', 'the error line');
  await chat.turnOver();
  const shown = await answerText(driver);
  assert.ok(shown.length < 1500, `the error is cut: ${shown.length} characters shown`);
  assert.match(shown, /more characters\)$/);
});

test('the version panel says it could not check, with the reason, when the manifest cannot be fetched', async () => {
  await clickInSidebar(driver, byTestId('settings-button'), 'settings-button');
  await click(await find('settings-tab-about', 'the Version tab'));
  const panel = await find('about-panel', 'the version panel');
  await clickOn(await panel.findElement(byTestId('about-check')));
  await waitFor(async () => (await textOf(driver, 'about-check')) === 'Check for Updates' && (await exists(driver, 'about-check-error')), {
    what: 'the failed check',
    timeout: 20000,
  });
  const status = await textOf(driver, 'about-status');
  assert.ok(status.startsWith('Update check failed'), status);
  assert.doesNotMatch(status, /up to date/);
  assert.equal(await textOf(driver, 'about-check-error'), "Couldn't connect to the update server. Check your network connection, or try again later.");
  await clickOn(panel.findElement(byTestId('about-check-details')));
  assert.match(await waitFor(() => textOf(driver, 'about-check-details-text'), { what: 'the raw reason' }), /failed to fetch the update manifest/);
  await elapse(3500); // past the moment a passing note would fade
  assert.doesNotMatch(await textOf(driver, 'about-status'), /up to date/);
  await screenshot(driver, 'first-run-10-version');
});

test('the skill editor asks before throwing away unsaved changes', async () => {
  await clickInSidebar(driver, byTestId('nav-toolbox'), 'nav-toolbox');
  await click(await find('skills-add-menu', 'the add menu of the skills'));
  await click(await find('skills-create-manual', 'the create-manually item'));
  await (await find('skill-editor-name', 'the skill editor')).sendKeys('trip planner');
  await clickWhenReady(driver, byTestId('skill-editor-back'));
  const dialog = await find('confirm-dialog', 'the question');
  await waitFor(async () => (await dialog.getText()).includes('Discard unsaved changes?'), { what: 'the question text' });
  await still();
  await screenshot(driver, 'first-run-11-skill-editor');
  await clickOn(await buttonByText(dialog, 'Keep editing'));
  assert.equal(await driver.findElement(byTestId('skill-editor-name')).getAttribute('value'), 'trip-planner');
  await waitFor(async () => !(await exists(driver, 'confirm-dialog')), { what: 'the question to close' });
  // Leaving the toolbox for the chat asks the same, and goes only once the user agrees.
  await clickWhenReady(driver, byTestId('title-back'), { what: 'the back button' });
  await find('confirm-dialog', 'the question on leaving the toolbox');
  assert.ok(await exists(driver, 'skill-editor'), 'the editor stays while the question is open');
  await clickOn(await find('confirm-dialog-confirm', 'the discard button'));
  await waitFor(async () => !(await exists(driver, 'skill-editor')), { what: 'the editor closed' });
  await waitFor(() => exists(driver, 'chat-input'), { what: 'the new task' });
});
