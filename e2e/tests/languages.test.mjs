// A walk through the views in each language, as a new user would go, at the window's own size and
// at 900×600: the screen holds no text of the other language (beyond what the user and the model
// wrote, brands, ids and the language picker's own names) and nothing runs out of its box
// sideways. Each view is saved as a screenshot.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { ORIGIN, START_PAGE, byTestId, clickWhenReady, screenshot, waitFor, waitForAppRoot } from '../lib/harness.mjs';
import { exists, newTask, programInOneHome, restartWithSettings, send, still, textOf, waitForChatText, withBackground } from '../lib/chat.mjs';
import { languageFindings } from '../lib/languages.mjs';

const app = programInOneHome('languages');

// A model id of 13 characters, as a user types one in: the chip shows it whole.
const MODEL_ID = 'custom-model1';

/** What the user and the model wrote in each walk, taken out of the text before it is judged. */
const CONTENT = {
  'en-US': {
    prompt: 'Write a short note and list the folder',
    answer: 'The note is written and the folder listed.',
    file: 'note.md',
    title: 'Quarterly planning notes for the whole team, with the open questions',
  },
  'zh-CN': {
    prompt: '写一份简短的笔记并列出文件夹',
    answer: '笔记已写好，文件夹也已列出。',
    file: 'note.md',
    title: '全组季度计划笔记，以及还没有答案的问题和下一步',
  },
};

async function audit(driver, locale, view, findings) {
  const c = CONTENT[locale];
  const content = [c.prompt, c.answer, `# ${c.prompt}`, c.title, c.file, c.file.replace(/\.\w+$/, ''), MODEL_ID, MODEL_ID.replace(/-/g, ' ')];
  findings.push(...(await languageFindings(driver, locale, view, content)));
}

async function shot(driver, name) {
  await still();
  await screenshot(driver, `languages-${name}`);
}

/** Clicks every tab of a side navigation in turn, auditing and saving each page. */
async function walkTabs(driver, { prefix, page, locale, tag, findings }) {
  const ids = await driver.executeScript(
    'return [...document.querySelectorAll(`[data-testid^="${arguments[0]}"]`)].map((e) => e.dataset.testid.slice(arguments[0].length));',
    prefix,
  );
  assert.ok(ids.length > 1, `tabs named ${prefix}*`);
  for (const id of ids) {
    await clickWhenReady(driver, byTestId(`${prefix}${id}`), { what: `the ${id} tab` });
    // A page of its own where the view names one, else the tab marked as the current page.
    await waitFor(
      async () => (page ? exists(driver, `${page}${id}`) : (await driver.findElement(byTestId(`${prefix}${id}`)).getAttribute('aria-current')) === 'page'),
      { what: `the ${id} page` },
    );
    await audit(driver, locale, `${tag} ${id}`, findings);
    await shot(driver, `${locale}-${tag}-${id}-${sizeTag(driver)}`);
  }
  return ids;
}

async function openSidebar(driver) {
  const sidebar = await driver.findElement(byTestId('sidebar-toggle'));
  if ((await sidebar.getAttribute('aria-expanded')) !== 'true') await clickWhenReady(driver, sidebar, { what: 'the sidebar toggle' });
  // The sidebar slides in within the chat view: judged once it has its whole width.
  await waitFor(
    () => driver.executeScript('const s = document.querySelector(\'[data-testid="sidebar-slot"]\'); const a = document.querySelector(\'[data-testid="sidebar"]\'); return !!s && !!a && Math.abs(s.getBoundingClientRect().width - a.getBoundingClientRect().width) < 1;'),
    { what: 'the sidebar open' },
  );
}

const sizes = new WeakMap();
const sizeTag = (driver) => sizes.get(driver) ?? 'default';

async function resize(driver, size) {
  if (!size) return;
  await driver.manage().window().setRect({ width: size.width, height: size.height });
  await waitFor(async () => {
    const [w, h] = await driver.executeScript('return [innerWidth, innerHeight];');
    return Math.abs(w - size.width) <= 40 && Math.abs(h - size.height) <= 80;
  }, { what: `the window at ${size.width}×${size.height}` });
  sizes.set(driver, `${size.width}x${size.height}`);
}

async function walk(locale, size) {
  const findings = [];
  const driver = await app.session();
  await resize(driver, size);
  const c = CONTENT[locale];
  const project = fs.mkdtempSync(path.join(app.envr.dirs.home, 'walk-'));
  await restartWithSettings(driver, {
    model: { providerId: 'anthropic', baseUrl: app.fake.url, modelId: MODEL_ID },
    apiKey: 'sk-test',
    settings: { language: locale, sidebarCollapsed: false },
  });
  const tag = sizeTag(driver);

  await newTask(driver);
  await audit(driver, locale, 'main', findings);
  await shot(driver, `${locale}-main-${tag}`);

  app.fake.setScript({
    replies: withBackground([
      {
        turn: {
          toolCalls: [
            { name: 'write_file', input: { path: path.join(project, c.file), content: `# ${c.prompt}` } },
            { name: 'run_command', input: { command: `ls ${project}`, cwd: project } },
          ],
        },
      },
      // A command the safety rules ask about: its reason shows in the confirmation dialog. Named
      // relative to its folder: the random folder names could read as an option of rm.
      { turn: { toolCalls: [{ name: 'run_command', input: { command: 'rm old.txt', cwd: project } }] } },
      { turn: { text: c.answer } },
    ]),
  });
  const contentOfTurn = [project, `ls ${project}`, path.join(project, c.file), 'rm old.txt'];
  const chatAudit = async (view) => {
    const before = findings.length;
    await audit(driver, locale, view, findings);
    // The command and the paths the model chose are its own text.
    for (let i = findings.length - 1; i >= before; i--) if (contentOfTurn.some((p) => findings[i].includes(p))) findings.splice(i, 1);
  };
  await send(driver, c.prompt);
  await waitFor(() => exists(driver, 'command-confirm-dialog'), { timeout: 30000, what: 'the confirmation dialog' });
  await chatAudit('confirmation');
  const reason = await textOf(driver, 'command-confirm-dialog');
  assert.match(reason, locale === 'en-US' ? /Deletes files/ : /删除文件操作/);
  await shot(driver, `${locale}-confirmation-${tag}`);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await exists(driver, 'command-confirm-dialog')), { what: 'the dialog answered' });
  await waitForChatText(driver, c.answer, 'the answer');
  await waitFor(() => exists(driver, 'answer-actions'), { timeout: 30000, what: 'the end of the turn' });
  // A written document opens in the preview beside the chat; the walk looks at the chat first.
  if (await exists(driver, 'file-preview-close')) {
    await clickWhenReady(driver, byTestId('file-preview-close'), { what: 'the preview close button' });
    await waitFor(async () => !(await exists(driver, 'file-preview-close')), { what: 'the preview closed' });
  }
  await clickWhenReady(driver, byTestId('task-steps-header'), { what: 'the steps header' });
  await waitFor(() => exists(driver, 'step-row'), { what: 'the step rows' });

  await openSidebar(driver);
  // A title that fills its row in the sidebar, as the user names the conversation.
  const row = await driver.findElement(byTestId('conversation-row'));
  await clickWhenReady(driver, row, { context: true, what: 'the conversation row' });
  await clickWhenReady(driver, byTestId('menu-rename'), { what: 'the rename item' });
  const rename = await waitFor(async () => (await driver.findElements(byTestId('rename-input')))[0], { what: 'the rename box' });
  // The box keeps what is typed without the page's help; the name is put in whole (no input method
  // for Chinese on this display) and Enter takes it.
  await driver.executeScript('arguments[0].value = arguments[1];', rename, c.title);
  await rename.sendKeys('\uE007');
  await waitFor(async () => (await textOf(driver, 'conversation-title')) === c.title, {
    what: 'the new title',
  });
  await chatAudit('chat');
  await shot(driver, `${locale}-chat-${tag}`);

  const toggle = await driver.findElement(byTestId('right-panel-toggle'));
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await clickWhenReady(driver, toggle, { what: 'the right panel toggle' });
  await waitFor(async () => (await driver.findElement(byTestId('right-panel-toggle')).getAttribute('aria-expanded')) === 'true', {
    what: 'the right panel open',
  });
  await chatAudit('right panel');
  await shot(driver, `${locale}-right-panel-${tag}`);

  await clickWhenReady(driver, byTestId('settings-button'), { what: 'the settings button' });
  await walkTabs(driver, { prefix: 'settings-tab-', page: 'settings-panel-', locale, tag: 'settings', findings });

  const backToChat = async () => {
    await clickWhenReady(driver, byTestId('title-back'), { what: 'the way back to the chat' });
    await waitFor(() => exists(driver, 'nav-toolbox'), { what: 'the sidebar back' });
  };
  await backToChat();
  await clickWhenReady(driver, byTestId('nav-toolbox'), { what: 'the toolbox' });
  await walkTabs(driver, { prefix: 'toolbox-tab-', page: null, locale, tag: 'toolbox', findings });

  await backToChat();
  await clickWhenReady(driver, byTestId('nav-automation'), { what: 'automation' });
  await walkTabs(driver, { prefix: 'automation-tab-', page: 'automation-page-', locale, tag: 'automation', findings });

  // The stop button's own page, as its window over the screen loads it.
  await driver.get(`${ORIGIN}/stop-button.html`);
  await waitFor(async () => (await driver.executeScript('return document.body?.innerText ?? "";')).trim() !== '', { what: 'the stop button page' });
  const stopText = await driver.executeScript('return document.body.innerText;');
  if (locale === 'en-US') assert.doesNotMatch(stopText, /[\u3400-\u9fff]/, `stop button: ${stopText}`);
  else assert.match(stopText, /停止/, `stop button: ${stopText}`);
  await shot(driver, `${locale}-stop-button-${tag}`);
  await driver.get(START_PAGE);
  await waitForAppRoot(driver);

  assert.deepEqual(findings, [], findings.join('\n'));
}

/**
 * What was drawn in one language is drawn again in the other after a switch in the preferences:
 * the steps of a finished run and the diagnostic results found before it.
 */
async function switchLanguage() {
  const findings = [];
  const driver = await app.session();
  const en = CONTENT['en-US'];
  const project = fs.mkdtempSync(path.join(app.envr.dirs.home, 'switch-'));
  await restartWithSettings(driver, {
    model: { providerId: 'anthropic', baseUrl: app.fake.url, modelId: MODEL_ID },
    apiKey: 'sk-test',
    settings: { language: 'en-US', sidebarCollapsed: false },
  });
  await newTask(driver);
  const command = `ls ${project}`;
  app.fake.setScript({
    replies: withBackground([
      { turn: { toolCalls: [{ name: 'write_file', input: { path: path.join(project, en.file), content: '# note' } }, { name: 'run_command', input: { command, cwd: project } }] } },
      { turn: { text: en.answer } },
    ]),
  });
  await send(driver, en.prompt);
  await waitForChatText(driver, en.answer, 'the answer');
  await waitFor(() => exists(driver, 'answer-actions'), { timeout: 30000, what: 'the end of the turn' });

  await openSidebar(driver);
  await clickWhenReady(driver, byTestId('settings-button'), { what: 'the settings button' });
  await clickWhenReady(driver, byTestId('settings-tab-diagnostic'), { what: 'the diagnostic tab' });
  await waitFor(async () => /healthy|issue|warning/i.test((await textOf(driver, 'diagnostic-banner-text')) ?? ''), {
    timeout: 30000,
    what: 'the diagnostic results',
  });
  await clickWhenReady(driver, byTestId('settings-tab-general'), { what: 'the preferences' });
  await clickWhenReady(driver, By.css('[data-testid="language-choice"] [data-value="zh-CN"]'), { what: 'Chinese in the language choice' });
  await waitFor(async () => (await textOf(driver, 'settings-tab-general')) === '偏好', { what: 'the interface in Chinese' });

  const content = [en.prompt, en.answer, en.file, 'note', MODEL_ID, MODEL_ID.replace(/-/g, ' '), command, project];
  const check = async (view) => findings.push(...(await languageFindings(driver, 'zh-CN', view, content)));
  await clickWhenReady(driver, byTestId('settings-tab-diagnostic'), { what: 'the diagnostic tab again' });
  await check('diagnostic after the switch');
  await shot(driver, 'switch-diagnostic');
  await clickWhenReady(driver, byTestId('title-back'), { what: 'the way back to the chat' });
  await clickWhenReady(driver, byTestId('task-steps-header'), { what: 'the steps header' });
  await waitFor(() => exists(driver, 'step-row'), { what: 'the step rows' });
  await check('chat after the switch');
  await shot(driver, 'switch-chat');
  assert.deepEqual(findings, [], findings.join('\n'));
}

test('a switch from English to Chinese redraws the steps and the diagnostic results drawn before it', () => switchLanguage());

for (const locale of ['en-US', 'zh-CN']) {
  for (const size of [null, { width: 900, height: 600 }]) {
    test(`${locale}${size ? ` at ${size.width}×${size.height}` : ' at the window\'s own size'}: one language on every view, nothing out of its box`, () =>
      walk(locale, size));
  }
}
