// Failures name the service and the cause, in the real program: a refused key of the model
// service, a retry after the service's own fault, and the Web Search settings tab, whose check
// runs one real search through a SearXNG stand-in on 127.0.0.1 and whose service the agent's
// web_search then uses. Both languages.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { byTestId, clickWhenReady, screenshot, waitFor } from '../lib/harness.mjs';
import { ENTER, exists, newTask, programInOneHome, restartWithSettings, send, still, textOf, toolResultFor, waitForChatText, withBackground } from '../lib/chat.mjs';

const app = programInOneHome('error-truth');

/** A SearXNG instance as far as the program asks one: GET /search?q=…&format=json. */
function startFakeSearxng() {
  const queries = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/search' || url.searchParams.get('format') !== 'json') {
      res.writeHead(404).end('not found');
      return;
    }
    const q = url.searchParams.get('q') ?? '';
    queries.push(q);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(
      JSON.stringify({
        query: q,
        results: [
          { title: `About ${q}`, url: 'https://docs.example.org/about', content: `What ${q} is.` },
          { title: `${q} news`, url: 'https://www.news.example.com/item', content: 'The latest.' },
        ],
      }),
    );
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}`, queries, close: () => new Promise((done) => server.close(done)) }),
    ),
  );
}

let searxng;
before(async () => {
  searxng = await startFakeSearxng();
});
after(async () => {
  await searxng?.close();
});

async function ready(replies, settings) {
  const driver = await app.session();
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: app.fake.url }, apiKey: 'sk-test', settings });
  app.fake.setScript({ replies: withBackground(replies) });
  await newTask(driver);
  return driver;
}

async function openWebSearchTab(driver) {
  // At this window size the sidebar, which holds the settings button, starts folded away.
  const toggle = await driver.findElement(byTestId('sidebar-toggle'));
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await clickWhenReady(driver, toggle, { what: 'the sidebar toggle' });
  await clickWhenReady(driver, byTestId('settings-button'), { what: 'the settings button' });
  await clickWhenReady(driver, byTestId('settings-tab-web-search'), { what: 'the Web Search tab' });
  await waitFor(() => exists(driver, 'web-search-service'), { what: 'the search service card' });
}

async function checkResult(driver, expected) {
  await clickWhenReady(driver, byTestId('web-search-check'), { what: 'the test search button' });
  return waitFor(async () => (await textOf(driver, 'web-search-check-result')) === expected, { what: `the check to read ${expected}` });
}

test('a key the model service refuses is named as such, with the way to its settings and the raw words under Details', async () => {
  const driver = await ready([{ status: 401, body: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } }]);
  await send(driver, 'hello');
  await waitForChatText(driver, "Anthropic didn't accept the API key. Check the key in its settings.", 'the wrong-key sentence');
  assert.equal(await driver.findElement(byTestId('service-failure')).getAttribute('data-cause'), 'wrong-key');
  assert.equal(await textOf(driver, 'service-failure-settings'), 'Open Anthropic settings');
  assert.doesNotMatch(await driver.findElement(byTestId('chat-view')).getText(), /invalid x-api-key/);
  await clickWhenReady(driver, byTestId('service-failure-details'), { what: 'the details toggle' });
  await waitFor(async () => (await textOf(driver, 'service-failure-details-text')) === 'invalid x-api-key', { what: 'the raw words' });
  await still();
  await screenshot(driver, 'error-truth-1-wrong-key');

  await clickWhenReady(driver, byTestId('service-failure-settings'), { what: 'the settings button of the failure' });
  await waitFor(() => exists(driver, 'settings-panel-ai-services'), { what: 'the models settings' });
});

test('a retry after the service failed on its side says so in the waiting line, then the answer comes', async () => {
  // The OpenAI-compatible client leaves its retries to the agent loop, which shows them.
  const driver = await app.session();
  await restartWithSettings(driver, { model: { providerId: 'openai', baseUrl: `${app.fake.url}/v1` }, apiKey: 'sk-test' });
  app.fake.setScript({
    replies: withBackground([
      { status: 503, body: { error: { message: 'upstream connect error' } } },
      // Slow enough that the line of the running second attempt is there to be read.
      { turn: { text: 'Back again.' }, delayMs: 3000 },
    ]),
  });
  await newTask(driver);
  await send(driver, 'are you there');
  const line = await waitFor(async () => textOf(driver, 'retry-cause'), { what: 'the retry line with its cause', timeout: 30000 });
  assert.equal(line, '· OpenAI had a problem on its side (a server error).');
  await screenshot(driver, 'error-truth-2-retry');
  await waitForChatText(driver, 'Back again.', 'the answer after the retry');
});

test('Web Search: SearXNG set up in the tab, checked with one real search, then used by the agent (English)', async () => {
  const driver = await ready([
    { turn: { toolCalls: [{ name: 'web_search', input: { query: 'tarvolen release' } }] } },
    { turn: { text: 'Searched.' } },
  ]);
  await openWebSearchTab(driver);
  await checkResult(driver, 'Not checked: save the Brave Search API Key first.');

  await clickWhenReady(driver, driver.findElement({ css: '[data-testid="web-search-provider"] [data-value="searxng"]' }), { what: 'the SearXNG choice' });
  const address = await waitFor(async () => (await driver.findElements(byTestId('web-search-base-url')))[0], { what: 'the address field' });
  await address.sendKeys(searxng.url, ENTER);
  await checkResult(driver, 'SearXNG answered: 2 results for "Tarvolen AI"');
  assert.deepEqual(searxng.queries, ['Tarvolen AI']);
  assert.equal(await driver.findElement(byTestId('web-search-check-result')).getAttribute('data-ok'), 'true');
  await still();
  await screenshot(driver, 'error-truth-3-web-search-en');

  await newTask(driver);
  await send(driver, 'search for it');
  await waitForChatText(driver, 'Searched.', 'the answer after the search');
  assert.deepEqual(searxng.queries, ['Tarvolen AI', 'tarvolen release']);
  const told = toolResultFor(app.fake.requests.at(-1), 'web_search');
  assert.match(told, /搜索结果 \(共 2 条\)/);
  assert.match(told, /About tarvolen release/);
  await clickWhenReady(driver, byTestId('task-steps-header'), { what: 'the steps header' });
  const statuses = await waitFor(
    async () => {
      const seen = await driver.executeScript('return [...document.querySelectorAll(\'[data-testid="step-row"]\')].map((r) => r.dataset.status);');
      return seen.length > 0 && seen;
    },
    { what: 'the step rows' },
  );
  assert.deepEqual(statuses, ['completed']);
});

test('Web Search in Chinese: the tab, a check that succeeds, and one that cannot connect named in one sentence', async () => {
  const driver = await ready([], {
    language: 'zh-CN',
    auxiliaryServices: { webSearch: { provider: 'searxng', apiKey: '', baseUrl: searxng.url } },
  });
  await openWebSearchTab(driver);
  assert.equal(await textOf(driver, 'settings-tab-web-search'), '网络搜索');
  await checkResult(driver, 'SearXNG 已响应：“Tarvolen AI”共 2 条结果');
  await still();
  await screenshot(driver, 'error-truth-4-web-search-zh');

  // A port nobody listens on: the transport's words go under the details.
  const closed = await new Promise((resolve) => {
    const probe = http.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
  const address = await driver.findElement(byTestId('web-search-base-url'));
  // Emptied key by key, as a person does: React sees each change.
  await address.sendKeys(Key.END, ...Array.from(await address.getAttribute('value'), () => Key.BACK_SPACE), closed, ENTER);
  assert.equal(await address.getAttribute('value'), closed);
  await checkResult(driver, '无法连接到 SearXNG。请确认服务已启动、地址填写正确。');
  await clickWhenReady(driver, byTestId('web-search-check-details'), { what: 'the details toggle' });
  const raw = await waitFor(async () => textOf(driver, 'web-search-check-details-text'), { what: 'the raw words' });
  assert.match(raw, /127\.0\.0\.1/);
  await still();
  await screenshot(driver, 'error-truth-5-web-search-zh-unreachable');
});
