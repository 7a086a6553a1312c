// What the chat tests do in the window and read back from it: the program started against the
// fake model server, the model set up in the stored settings, a task typed into the composer,
// the answer as the page shows it, and the tool results the application sent back to the fake.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';
import { By } from 'selenium-webdriver';
import { startFakeModelServer } from '../fake-model/server.mjs';
import { START_PAGE, byTestId, HOLD_STORAGE_UNTIL_RELOAD, launchApp, settled, startEnvironment, waitFor, waitForAppRoot, clickOn, clickWhenReady } from './harness.mjs';

export const ENTER = '\uE007';

/** Waits until the window holds still (a dialog's entrance, a panel sliding in) before a look or a screenshot. */
export const still = (what) => settled({ what: what ?? 'the window to hold still' });

/**
 * Lets time pass on purpose, where passing time is what a test checks: that something does not
 * happen within a while, or a delay the program itself keeps. Never a wait for something to be ready.
 */
export const elapse = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Brings the sidebar on screen, as a person would before using it: back to the chat view when
 * another view is open (the sidebar belongs to the chat view), then unfolded when it is folded.
 */
export async function showSidebar(driver) {
  if (await exists(driver, 'title-back')) {
    await clickWhenReady(driver, byTestId('title-back'), { what: 'the back button' });
    await waitFor(() => exists(driver, 'sidebar-toggle'), { what: 'the chat view' });
  }
  const toggle = await waitFor(async () => (await driver.findElements(byTestId('sidebar-toggle')))[0], { what: 'the sidebar toggle' });
  if ((await toggle.getAttribute('aria-expanded')) === 'false') await clickWhenReady(driver, toggle, { what: 'the sidebar toggle' });
  await waitFor(async () => (await driver.findElement(byTestId('sidebar')).isDisplayed()), { what: 'the sidebar' });
}

/** Clicks something in the sidebar (a button, a row of Recents), showing the sidebar first. */
export async function clickInSidebar(driver, target, what) {
  await showSidebar(driver);
  await clickWhenReady(driver, target, { what });
}

export const exists = async (driver, testId) => (await driver.findElements(byTestId(testId))).length > 0;

export const textOf = (driver, testId) =>
  driver.executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null;', testId);

/**
 * A task's replies with a standing answer in front for the memory extraction the application
 * runs after a task: those requests would otherwise take the replies meant for the next task.
 */
export function withBackground(replies) {
  return [{ match: { body: '提取值得长期记忆的信息' }, repeat: true, turn: { text: '[]' } }, ...replies];
}

/**
 * Changes the stored settings and loads the page again, as a new start of the interface would
 * read them. `model` makes that provider (by id) the active one, pointed at `baseUrl`, with the
 * model `modelId` (its first model when not given); with `apiKey` the key goes into the native
 * secret store first; `settings` are further top-level fields to store. The first-start guide
 * is always marked as seen.
 */
export async function restartWithSettings(driver, { model, apiKey, settings } = {}) {
  const error = await driver.executeAsyncScript(
    `const [model, apiKey, settings, done] = arguments;
     const store = () => {
       const stored = JSON.parse(localStorage.getItem('tarvolen-settings'));
       stored.state.guideShown = true;
       Object.assign(stored.state, settings ?? {});
       if (model) {
         const p = stored.state.providers.find((x) => x.id === model.providerId);
         if (!p) return done('no provider ' + model.providerId);
         if (model.baseUrl) p.baseUrl = model.baseUrl;
         p.enabled = true;
         stored.state.activeModel = { providerId: p.id, modelId: model.modelId ?? p.models[0].id };
       }
       localStorage.setItem('tarvolen-settings', JSON.stringify(stored));
       ${HOLD_STORAGE_UNTIL_RELOAD}
       done(null);
     };
     if (apiKey && model) {
       window.__TARVOLEN__.core
         .invoke('secret_set', { key: 'provider:' + model.providerId, value: apiKey })
         .then(store, (e) => done(String(e)));
     } else store();`,
    model ?? null,
    apiKey ?? null,
    settings ?? null,
  );
  if (error) throw new Error(`settings not stored: ${error}`);
  await driver.navigate().refresh();
  await waitForAppRoot(driver);
}

/**
 * One program start that serves a whole file of chat tests, against the scripted fake model:
 * a scratch folder (`work`), the fake (`fake`), the window (`driver`) and its environment (`env`). Folder dialogs take
 * their answers from a file in `work` instead of showing themselves. `stop()` ends it all.
 */
export async function startChatSession(name) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `tarvolen-${name}-`));
  const dialogAnswers = path.join(work, 'dialog-answers.json');
  process.env.TARVOLEN_TEST_DIALOG_ANSWERS = dialogAnswers;
  fs.writeFileSync(dialogAnswers, '[]');
  let fake;
  let app;
  const stop = async () => {
    await app?.stop();
    await fake?.close();
    fs.rmSync(work, { recursive: true, force: true });
  };
  try {
    fake = await startFakeModelServer();
    app = await launchApp(name);
  } catch (error) {
    await stop();
    throw error;
  }
  const { driver } = app;
  return {
    work,
    fake,
    driver,
    stop,
    /** The program's data directory (conversations, outputs). */
    dataDir: path.join(app.env.dirs.home, 'Library', 'Application Support', 'ai.tarvolen.desktop'),
    /** Makes the next file dialogs answer these, in order. */
    answerDialogs: (...answers) => fs.writeFileSync(dialogAnswers, JSON.stringify(answers)),
    /** The program's environment: its home folder, display and session bus. */
    env: app.env,

    /** A new task on the Anthropic provider, pointed at the fake with `replies` as its script. */
    async startTask(replies, { modelId, settings } = {}) {
      await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: fake.url, modelId }, apiKey: 'sk-test', settings });
      // Only after the reload: a task the last test left running must not take these replies.
      fake.setScript({ replies: withBackground(replies) });
      return newTask(driver);
    },

    /** Waits until the last turn is over: the answer's action row shows once nothing streams or runs. */
    turnOver: () => waitFor(() => exists(driver, 'answer-actions'), { timeout: 30000, what: 'the end of the turn' }),

    /**
     * Makes `folder` the workspace as a person does: the folder picker, then the access question,
     * allowed. Answers the path the question named.
     */
    async chooseWorkspace(folder) {
      this.answerDialogs(folder);
      await clickWhenReady(driver, byTestId('workspace-picker'));
      // With recent folders the picker opens its menu first.
      const [browse] = await driver.findElements(byTestId('workspace-browse'));
      if (browse) await clickOn(browse);
      await waitFor(() => exists(driver, 'permission-request-dialog'), { what: 'the workspace access question' });
      const asked = await textOf(driver, 'permission-request-path');
      await clickWhenReady(driver, byTestId('permission-allow'));
      const name = path.basename(folder);
      await waitFor(async () => (await textOf(driver, 'workspace-picker')).includes(name), { what: 'the chosen workspace' });
      return asked;
    },
  };
}

/** Starts a new task: the welcome screen with its composer, ready for typing. */
export async function newTask(driver) {
  await clickInSidebar(driver, byTestId('nav-new-task'), 'New Task');
  await waitFor(() => exists(driver, 'welcome-screen'), { what: 'the welcome screen' });
  return composer(driver);
}

/** The composer's text box, once it is shown and enabled: just after a page load it may not take the focus yet. */
export async function composer(driver) {
  return waitFor(
    async () => {
      const [input] = await driver.findElements(byTestId('chat-input'));
      return input && (await input.isDisplayed()) && (await input.isEnabled()) && input;
    },
    { what: 'the chat input ready for typing' },
  );
}

/** Types a task and sends it with Enter, as a person does. */
export async function send(driver, text) {
  const input = await composer(driver);
  await input.sendKeys(text, ENTER);
  return input;
}

/** The rendered text of the last turn's answer (its text blocks, without the user's message). */
export function answerText(driver) {
  return driver.executeScript(`
    const turns = document.querySelectorAll('[data-testid="turn"]');
    const last = turns[turns.length - 1];
    if (!last) return '';
    return [...last.querySelectorAll('.markdown-content')]
      .filter((el) => !el.closest('[data-testid="user-message"]'))
      .map((el) => el.innerText.trim())
      .join('\\n');`);
}

export function chatViewText(driver) {
  return driver.findElement(byTestId('chat-view')).getText();
}

/** Waits until the chat view shows `text`. */
export function waitForChatText(driver, text, what = JSON.stringify(text), timeout = 30000) {
  return waitFor(async () => (await chatViewText(driver)).includes(text), { timeout, what });
}

/** The button of `root` whose visible text is `label`. */
export async function buttonByText(root, label) {
  for (const button of await root.findElements(By.css('button'))) {
    if ((await button.getText()).trim() === label) return button;
  }
  throw new Error(`no button "${label}"`);
}

/**
 * The text of the tool result that answered the first `toolName` call in a recorded Anthropic
 * request, or undefined. The application gives calls ids of its own, so the call is found by name.
 */
export function toolResultFor(request, toolName) {
  const blocks = (request.body?.messages ?? []).flatMap((message) => (Array.isArray(message.content) ? message.content : []));
  const call = blocks.find((block) => block.type === 'tool_use' && block.name === toolName);
  const result = call && blocks.find((block) => block.type === 'tool_result' && block.tool_use_id === call.id);
  if (!result) return undefined;
  if (typeof result.content === 'string') return result.content;
  return (result.content ?? []).map((part) => part.text ?? '').join('');
}

/** The texts the user said in a recorded Anthropic request, in order. */
export function userTexts(request) {
  return (request.body?.messages ?? [])
    .filter((message) => message.role === 'user')
    .flatMap((message) =>
      typeof message.content === 'string'
        ? [message.content]
        : message.content.filter((block) => block.type === 'text').map((block) => block.text),
    );
}

/** Every tool result of a recorded Anthropic request, in order, as {name, text}. */
export function toolResults(request) {
  const blocks = (request.body?.messages ?? []).flatMap((message) => (Array.isArray(message.content) ? message.content : []));
  const names = new Map(blocks.filter((block) => block.type === 'tool_use').map((block) => [block.id, block.name]));
  return blocks
    .filter((block) => block.type === 'tool_result')
    .map((block) => ({
      name: names.get(block.tool_use_id),
      text: typeof block.content === 'string' ? block.content : (block.content ?? []).map((part) => part.text ?? '').join(''),
    }));
}

export const openConversationId = (driver) => driver.findElement(byTestId('chat-view')).getAttribute('data-conversation-id');

/**
 * One private HOME (with its display and bus) for a file whose tests start the program, quit it
 * and start it again on the same data, against the scripted fake model (`app.fake`, with
 * `script` to begin with). `app.session()` opens a fresh window; the window a test leaves open
 * ends after it, also when it fails half-way, so the next test can start.
 */
export function programInOneHome(name, { script } = {}) {
  let current;
  const app = {
    envr: undefined,
    fake: undefined,
    async session() {
      const driver = await app.envr.newSession();
      current = driver;
      await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
      await driver.get(START_PAGE);
      await waitForAppRoot(driver);
      return driver;
    },
    conversationsDir: () => path.join(app.envr.dirs.home, 'Library/Application Support/ai.tarvolen.desktop/conversations'),
    /** Quits the program, starts it again and opens conversation `id` from Recents. */
    async restartAndOpen(driver, id) {
      await driver.quit().catch(() => {});
      const again = await app.session();
      const row = await waitFor(
        async () => (await again.findElements(By.css(`[data-testid="conversation-row"][data-conversation-id="${id}"]`)))[0],
        { what: `conversation ${id} in Recents` },
      );
      await clickInSidebar(again, row, `conversation ${id} in Recents`);
      await waitFor(async () => (await openConversationId(again)) === id, { what: `conversation ${id} to open` });
      return again;
    },
  };
  before(async () => {
    app.fake = await startFakeModelServer(script ? { script } : {});
    app.envr = await startEnvironment(name);
  });
  after(async () => {
    await app.envr?.close();
    await app.fake?.close();
  });
  afterEach(async () => {
    await current?.quit().catch(() => {});
    current = undefined;
  });
  return app;
}
