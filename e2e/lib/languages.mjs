// What a screen shows of the other language, and what runs out of its box: the audit the language
// walk makes of every view, for any test that shows a view in one language; and the switch of
// language a user makes in Preferences.
import { By } from 'selenium-webdriver';
import { byTestId, clickWhenReady, waitFor } from './harness.mjs';
import { clickInSidebar } from './chat.mjs';

// Names the interface shows as they are in either language (the product itself is 塔沃AI in Chinese):
// services, models, protocols,
// keys, the example servers' ids, the language picker's "English", and the loanwords the Chinese
// texts themselves use for the product's own things (agent, skill, prompt, model, token, provider).
// Abbreviations in capitals (MD, SQL, IM, SOP) are taken as they are.
export const PROPER_NAMES = `
  English Agent Agents Skill Skills Prompt Model Models Token Tokens Provider Sonnet Opus Haiku Search
  memory fetch postgres sqlite puppeteer playwright docker sentry linear slack github notion brave chrome devtools browser bridge
  AI MCP API Key URL HTTP HTTPS JSON SSE Token ID OpenAI Anthropic Claude GPT Gemini Google DeepSeek Moonshot Kimi
  Zhipu GLM Qwen Volcengine Bailian SiliconFlow Qiniu OpenRouter Ollama LM Studio Groq Mistral xAI Grok Brave Bing Tavily SearXNG
  GitHub Slack Notion Linear Sentry Docker Chrome DevTools Puppeteer Playwright PostgreSQL SQLite Feishu DingTalk WeCom Lark
  Telegram Discord Webhook Markdown PDF Word Excel PowerPoint macOS Linux Windows Ctrl Shift Alt Esc Enter Tab Cmd
  Shell Bash Python Node npm npx Git Base UTF Bot App Secret AES
`.trim().split(/\s+/);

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

/**
 * The texts of the other language on screen and the boxes that overflow, each as one finding
 * naming `view`. `content` lists what the user and the model wrote, which is left out.
 */
export async function languageFindings(driver, locale, view, content) {
  const { wrong, overflow } = await driver.executeScript(AUDIT, locale, content, PROPER_NAMES);
  return [...wrong.map((text) => `${view}: other language: ${JSON.stringify(text)}`), ...overflow.map((text) => `${view}: ${text}`)];
}

const PREFERENCES = { 'en-US': 'Preferences', 'zh-CN': '偏好' };

/** Chooses the interface language in Settings → Preferences, as a user does, and goes back to the chat. */
export async function chooseLanguage(driver, locale) {
  await clickInSidebar(driver, byTestId('settings-button'), 'the settings button');
  await clickWhenReady(driver, byTestId('settings-tab-general'), { what: 'the preferences' });
  await clickWhenReady(driver, By.css(`[data-testid="language-choice"] [data-value="${locale}"]`), { what: `${locale} in the language choice` });
  await waitFor(async () => (await driver.findElement(byTestId('settings-tab-general')).getText()) === PREFERENCES[locale], {
    what: `the interface in ${locale}`,
  });
  await clickWhenReady(driver, byTestId('title-back'), { what: 'the way back to the chat' });
}
