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

const app = programInOneHome('languages');

// A model id of 13 characters, as a user types one in: the chip shows it whole.
const MODEL_ID = 'custom-model1';

// Names the interface shows as they are in either language (the product itself is 塔沃AI in Chinese):
// services, models, protocols,
// keys, the example servers' ids, the language picker's "English", and the loanwords the Chinese
// texts themselves use for the product's own things (agent, skill, prompt, model, token, provider).
// Abbreviations in capitals (MD, SQL, IM, SOP) are taken as they are.
const PROPER_NAMES = `
  English Agent Agents Skill Skills Prompt Model Models Token Tokens Provider Sonnet Opus Haiku Search
  memory fetch postgres sqlite puppeteer playwright docker sentry linear slack github notion brave chrome devtools browser bridge
  AI MCP API Key URL HTTP HTTPS JSON SSE Token ID OpenAI Anthropic Claude GPT Gemini Google DeepSeek Moonshot Kimi
  Zhipu GLM Qwen Volcengine Bailian SiliconFlow Qiniu OpenRouter Ollama LM Studio Groq Mistral xAI Grok Brave Bing Tavily SearXNG
  GitHub Slack Notion Linear Sentry Docker Chrome DevTools Puppeteer Playwright PostgreSQL SQLite Feishu DingTalk WeCom Lark
  Telegram Discord Webhook Markdown PDF Word Excel PowerPoint macOS Linux Windows Ctrl Shift Alt Esc Enter Tab Cmd
  Shell Bash Python Node npm npx Git Base UTF Bot App Secret AES
`.trim().split(/\s+/);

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

/**
 * Runs in the page: every visible text (the user's messages and conversation titles, code and the prompt of a built-in
 * agent, which is written for the model in the language it comes in, left out) and placeholder
 * in the wrong language, and every box that scrolls sideways or cuts a control off at its side.
 */
const AUDIT = `
const [locale, content, names] = arguments;
const visible = (el) => {
  for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;
  }
  const r = el.getBoundingClientRect();
  return r.width > 1 && r.height > 1 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;
};
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const el = node.parentElement;
  if (!el || !node.textContent.trim() || el.closest('script, style, pre, code, textarea, [data-testid="user-message"], [data-testid="conversation-row"], [data-testid="agent-prompt"]')) continue;
  if (visible(el)) texts.push(node.textContent);
}
for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
  if (visible(el) && !el.value) texts.push(el.placeholder);
}
let all = texts.join('\\n');
for (const piece of content) all = all.split(piece).join(' ');
const wrong = new Set();
if (locale === 'en-US') {
  const cleaned = all.replace(/简体中文|中文/g, ' ');
  for (const m of cleaned.matchAll(/[^\\n]*[\\u3000-\\u303f\\u3400-\\u9fff\\uf900-\\ufaff\\uff00-\\uffef][^\\n]*/g)) wrong.add(m[0].trim());
} else {
  const allowed = new Set(names.map((n) => n.toLowerCase()));
  for (const line of all.split('\\n')) {
    // Ids, paths, addresses, versions and placeholders are not words of a language.
    const words = line.replace(/#\\w+|[\\w.+-]*[\\w-]*(?:[\\/@:_.\\d]|-)[\\w.\\/@:+-]*/g, ' ').match(/[A-Za-z]{2,}/g) ?? [];
    if (words.some((w) => !allowed.has(w.toLowerCase()) && !/^[A-Z]{2,5}$/.test(w))) wrong.add(line.trim());
  }
}
const overflow = [];
const describe = (el) => {
  const id = el.closest('[data-testid]')?.dataset.testid;
  return (id ? '[' + id + '] ' : '') + el.tagName.toLowerCase() + ' "' + (el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40) + '"';
};
if (document.documentElement.scrollWidth > innerWidth + 1) overflow.push('the page is ' + document.documentElement.scrollWidth + ' px wide in ' + innerWidth);
for (const el of document.body.querySelectorAll('*')) {
  if (!visible(el) || el.closest('pre, code, table, [data-testid="mcp-server-target"]')) continue;
  const s = getComputedStyle(el);
  if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1) {
    overflow.push(describe(el) + ' scrolls sideways: ' + el.scrollWidth + ' px in ' + el.clientWidth);
  }
  if (!el.matches('button, a, input, select, textarea, [role="button"], svg')) continue;
  const r = el.getBoundingClientRect();
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const as = getComputedStyle(a);
    if (as.overflowX === 'visible') continue;
    const ar = a.getBoundingClientRect();
    if (ar.width > 1 && (r.right > ar.right + 1 || r.left < ar.left - 1)) overflow.push(describe(el) + ' is cut off by ' + describe(a));
    break;
  }
}
// The model chip has room for a short id: it is never cut.
for (const label of document.querySelectorAll('[data-testid="model-button"] .truncate')) {
  if (visible(label) && label.scrollWidth > label.clientWidth + 1) overflow.push('the model chip cuts "' + label.textContent + '"');
}
return { wrong: [...wrong], overflow: [...new Set(overflow)] };
`;

async function audit(driver, locale, view, findings) {
  const c = CONTENT[locale];
  const content = [c.prompt, c.answer, `# ${c.prompt}`, c.title, c.file, c.file.replace(/\.\w+$/, ''), MODEL_ID, MODEL_ID.replace(/-/g, ' ')];
  const { wrong, overflow } = await driver.executeScript(AUDIT, locale, content, PROPER_NAMES);
  for (const text of wrong) findings.push(`${view}: other language: ${JSON.stringify(text)}`);
  for (const text of overflow) findings.push(`${view}: ${text}`);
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
  const check = async (view) => {
    const { wrong, overflow } = await driver.executeScript(AUDIT, 'zh-CN', content, PROPER_NAMES);
    for (const text of wrong) findings.push(`${view}: other language: ${JSON.stringify(text)}`);
    for (const text of overflow) findings.push(`${view}: ${text}`);
  };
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
