// The interface shell in the real application: start-up with conversations already on disk
// (Recents, the note for an interrupted task), search, delete with undo, rename, the profile
// picture and a toast, close requests with each close setting, and both interface languages.
// Screenshots of the welcome screen and the sidebar in both languages are kept as artefacts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolen-shell-'));

// Dialog answers: the host takes them from this file instead of showing a dialog.
const dialogAnswers = path.join(work, 'dialog-answers.json');
process.env.TARVOLEN_TEST_DIALOG_ANSWERS = dialogAnswers;

const { ARTIFACTS_DIR, HOLD_STORAGE_UNTIL_RELOAD, START_PAGE, byTestId, invoke, screenshot, settled, startEnvironment, waitFor, waitForAppRoot, clickOn, clickWhenReady } = await import(
  '../lib/harness.mjs'
);

const HOUR = 3_600_000;
const now = Date.now();

// Conversations on disk before the first start. "c3" was cut off while a tool ran.
const seeded = [
  { id: 'c1', title: 'Plan the team offsite', age: 6 },
  { id: 'c2', title: 'Quarterly budget review', age: 5 },
  { id: 'c3', title: '写一份项目进展周报', age: 4 },
  { id: 'c4', title: 'Translate the user guide', age: 3 },
  { id: 'c5', title: '[Attachment: `/home/me/report.pdf`] Summarise this report', age: 2 },
  { id: 'c6', title: '整理桌面文件', age: 1 },
  { id: 's1', title: '[定时] 每日晨报 - 09:00', age: 0.5, scheduledTaskId: 'task-1' },
];
const recentsAtStart = ['整理桌面文件', 'Summarise this report', 'Translate the user guide', '写一份项目进展周报', 'Quarterly budget review', 'Plan the team offsite'];

let envr;
let driver;
let dataDir;
const conversationsDir = () => path.join(dataDir, 'conversations');
const indexOnDisk = () => JSON.parse(fs.readFileSync(path.join(conversationsDir(), 'index.json'), 'utf8')).entries;
const messagesOnDisk = (id) => {
  const file = path.join(conversationsDir(), id, 'messages.jsonl');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : null;
};
const logText = () => {
  const dir = path.join(dataDir, 'logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((name) => fs.readFileSync(path.join(dir, name), 'utf8')).join('');
};

function seed(home) {
  dataDir = path.join(home, 'Library', 'Application Support', 'ai.tarvolen.desktop');
  const entries = {};
  for (const c of seeded) {
    const createdAt = Math.round(now - c.age * HOUR);
    entries[c.id] = {
      id: c.id,
      title: c.title,
      createdAt,
      updatedAt: createdAt,
      messageCount: 2,
      workspacePath: null,
      ...(c.scheduledTaskId ? { scheduledTaskId: c.scheduledTaskId } : {}),
    };
    const dir = path.join(conversationsDir(), c.id);
    fs.mkdirSync(path.join(dir, 'results'), { recursive: true });
    const messages = [
      { id: `${c.id}-u`, role: 'user', content: c.title, timestamp: createdAt },
      { id: `${c.id}-a`, role: 'assistant', content: 'On it.', timestamp: createdAt + 1000 },
    ];
    fs.writeFileSync(path.join(dir, 'messages.jsonl'), messages.map((m) => `${JSON.stringify(m)}\n`).join(''));
    fs.writeFileSync(path.join(dir, 'results', 'toolu_1.txt'), 'the full tool output');
  }
  fs.writeFileSync(path.join(conversationsDir(), 'index.json'), JSON.stringify({ version: 1, entries }, null, 2));
  const checkpoint = (conversationId) =>
    JSON.stringify({ conversationId, loopId: 'loop-1', turnCount: 3, lastMessageId: '', status: 'tool_executing', timestamp: now - 60_000 });
  fs.writeFileSync(path.join(conversationsDir(), 'c3', 'checkpoint.json'), checkpoint('c3'));
  fs.mkdirSync(path.join(conversationsDir(), 'ghost'), { recursive: true });
  fs.writeFileSync(path.join(conversationsDir(), 'ghost', 'checkpoint.json'), checkpoint('ghost'));
}

/** A PNG of one colour, `width` × `height`, made here. */
function png(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, Buffer.from([0xd9, 0x77, 0x57]))]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const script = (body, ...args) => driver.executeScript(body, ...args);
const recents = () =>
  script(`return [...document.querySelectorAll('[data-testid="recents-section"] [data-testid="conversation-title"]')].map((e) => e.textContent);`);
const exists = async (id) => (await driver.findElements(byTestId(id))).length > 0;
const rowOf = (id) => driver.findElement({ css: `[data-testid="conversation-row"][data-conversation-id="${id}"]` });
/** The text of the element with that test id (its text content: some elements cut it with an ellipsis). */
const textOf = (testId) => script('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null;', testId);
const storedSettings = () => script('return JSON.parse(localStorage.getItem("tarvolen-settings")).state;');

/** Lets entrance animations finish before a screenshot. */
const still = () => settled({ driver, what: 'the window to hold still' });

async function elementShot(testId, name) {
  const element = await driver.findElement(byTestId(testId));
  fs.writeFileSync(path.join(ARTIFACTS_DIR, `${name}.png`), Buffer.from(await element.takeScreenshot(), 'base64'));
}

/** Changes stored settings and reloads the page, as a new start of the interface. */
async function restartWith(changes) {
  await script(
    `const entry = JSON.parse(localStorage.getItem("tarvolen-settings"));
     Object.assign(entry.state, arguments[0]);
     localStorage.setItem("tarvolen-settings", JSON.stringify(entry));
     ${HOLD_STORAGE_UNTIL_RELOAD}
     location.reload();`,
    changes,
  );
  await waitFor(async () => (await script('return document.readyState')) === 'complete', { what: 'the reload' });
  await waitForAppRoot(driver);
  await waitFor(async () => (await recents()).length > 0, { what: 'Recents after the reload' });
}

async function mainWindowVisible() {
  const answer = await invoke(driver, 'plugin:window|is_visible', {});
  return answer.ok;
}

before(async () => {
  fs.writeFileSync(path.join(work, 'big.png'), png(1200, 800));
  fs.writeFileSync(path.join(work, 'notes.txt'), 'not a picture');
  fs.writeFileSync(dialogAnswers, JSON.stringify([path.join(work, 'big.png'), path.join(work, 'notes.txt')]));
  envr = await startEnvironment('shell');
  seed(envr.dirs.home);
  driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await driver.get(START_PAGE);
  await waitForAppRoot(driver);
});

after(async () => {
  try {
    await screenshot(driver, 'shell');
  } catch {
    // the last test quits the program
  }
  await envr?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the first start opens the quick-start guide and lists the conversations on disk', async () => {
  await waitFor(() => exists('quick-start-dialog'), { what: 'the quick-start guide' });
  await clickWhenReady(driver, byTestId('quick-start-dismiss'));
  await waitFor(async () => !(await exists('quick-start-dialog')), { what: 'the guide to close' });
  assert.equal((await storedSettings()).guideShown, true);

  await restartWith({ language: 'en-US' });
  // Styles added at run time (menus and dialogs add some) must carry the page's nonce.
  await script(`window.__styleViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__styleViolations.push(e.violatedDirective + " " + e.sample));`);
  assert.deepEqual(await recents(), recentsAtStart);
  assert.equal(await exists('quick-start-dialog'), false, 'the guide opens only until it was closed once');
  assert.equal(await exists('welcome-screen'), true);
  await still();
  await screenshot(driver, 'shell-welcome-en');
  await elementShot('sidebar', 'shell-sidebar-en');
});

test('an interrupted task gets its note; a checkpoint without its conversation gets none', async () => {
  const messages = await waitFor(() => {
    const list = messagesOnDisk('c3');
    return list && list.length > 2 ? list : null;
  }, { what: 'the note in messages.jsonl' });
  const note = messages[2];
  assert.equal(note.isSystem, true);
  assert.equal(note.role, 'assistant');
  assert.match(note.id, /^recovery-[0-9a-z]+$/);
  assert.equal(note.content, '⚠️ 上次对话在第 3 轮执行工具时中断。你可以继续发送消息恢复工作。');
  assert.equal(messagesOnDisk('ghost'), null);
  assert.equal(indexOnDisk().ghost, undefined);
});

test('search narrows Recents in any case; Escape clears it', async () => {
  await clickWhenReady(driver, byTestId('recents-search-toggle'));
  const box = await driver.findElement(byTestId('recents-search'));
  await box.sendKeys('THE');
  await waitFor(async () => (await recents()).length === 2, { what: 'the filtered list' });
  assert.deepEqual(await recents(), ['Translate the user guide', 'Plan the team offsite']);
  // The raw title is searched, attachment markers included.
  await box.clear();
  await box.sendKeys('report.PDF');
  await waitFor(async () => (await recents()).length === 1, { what: 'the list filtered by the marker' });
  assert.deepEqual(await recents(), ['Summarise this report']);
  await box.sendKeys('\uE00C'); // Escape
  await waitFor(async () => !(await exists('recents-search')), { what: 'the search box to close' });
  assert.deepEqual(await recents(), recentsAtStart);
});

test('a deleted conversation comes back whole with Undo; without Undo it leaves the index', async () => {
  const remove = async (id) => {
    const row = await rowOf(id);
    await driver.actions().move({ origin: row }).perform();
    await clickOn(row.findElement(byTestId('conversation-delete')));
    await waitFor(() => exists('undo-bar'), { what: 'the undo bar' });
  };

  await remove('c4');
  assert.equal((await recents()).includes('Translate the user guide'), false);
  await clickWhenReady(driver, byTestId('undo-delete'));
  await waitFor(async () => (await recents()).includes('Translate the user guide'), { what: 'the conversation back' });
  await waitFor(
    async () => (await driver.findElement(byTestId('chat-view')).getAttribute('data-conversation-id')) === 'c4',
    { what: 'it to be shown' },
  );
  await new Promise((resolve) => setTimeout(resolve, 8000)); // past the window and the index's write delay
  assert.ok(indexOnDisk().c4, 'the index keeps it');
  assert.equal(messagesOnDisk('c4').length, 2);
  assert.ok(fs.existsSync(path.join(conversationsDir(), 'c4', 'results', 'toolu_1.txt')), 'its offloaded results stay');

  await remove('c1');
  await waitFor(async () => !(await exists('undo-bar')), { timeout: 8000, what: 'the undo bar to go' });
  await waitFor(() => !indexOnDisk().c1, { timeout: 10000, what: 'c1 to leave the index on disk' });
  assert.deepEqual(await recents(), recentsAtStart.filter((t) => t !== 'Plan the team offsite'));
});

test('rename through the right-click menu is stored in the index', async () => {
  await driver.actions().contextClick(await rowOf('c2')).perform();
  await waitFor(() => exists('menu-rename'), { what: 'the context menu' });
  await still();
  await screenshot(driver, 'shell-context-menu');
  await clickWhenReady(driver, byTestId('menu-rename'));
  const input = await waitFor(async () => (await driver.findElements(byTestId('rename-input')))[0], { what: 'the rename box' });
  await waitFor(async () => (await driver.switchTo().activeElement().getAttribute('data-testid')) === 'rename-input', {
    what: 'the rename box to take the focus',
  });
  // The box opens with the title selected: typing replaces it.
  await input.sendKeys('budget review fy25\uE007');
  await waitFor(async () => (await recents()).includes('budget review fy25'), { what: 'the new title' });
  await waitFor(() => indexOnDisk().c2?.title === 'budget review fy25', { timeout: 8000, what: 'the index on disk' });
});

test('a large profile picture is stored scaled down; a file that is no picture shows an error toast', async () => {
  await clickWhenReady(driver, byTestId('profile-button'));
  await waitFor(() => exists('profile-dialog'), { what: 'the profile dialog' });
  await clickWhenReady(driver, byTestId('profile-change-avatar'));
  await waitFor(async () => (await (await driver.findElement(byTestId('profile-avatar'))).getAttribute('src')).startsWith('data:image/png'), {
    what: 'the picked picture',
  });
  const nickname = await driver.findElement(byTestId('profile-nickname'));
  await nickname.sendKeys('mei lin, a name far longer than twenty');
  await clickWhenReady(driver, byTestId('profile-save'));
  await waitFor(async () => (await textOf('profile-name')) === 'mei lin, a name far', {
    what: 'the nickname at the foot',
  });
  const stored = await storedSettings();
  const bytes = Buffer.from(stored.userAvatar.split(',')[1], 'base64');
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [256, 171]);

  await waitFor(async () => !(await exists('profile-dialog')), { what: 'the profile dialog to close' });
  await clickWhenReady(driver, byTestId('profile-button'));
  await waitFor(() => exists('profile-dialog'), { what: 'the profile dialog again' });
  await clickWhenReady(driver, byTestId('profile-change-avatar'));
  const toast = await waitFor(async () => (await driver.findElements({ css: '[data-testid="toast"][data-type="error"]' }))[0], {
    what: 'the error toast',
  });
  assert.equal(await textOf('toast-title'), 'Change Avatar');
  assert.ok(toast);
  assert.equal(await script('return document.querySelector(\'[data-testid="toast"][data-type="error"]\').textContent;'), "Change AvatarThis file can't be read as a picture");
  await still();
  await screenshot(driver, 'shell-toast');
  await driver.actions().sendKeys('\uE00C').perform();
  await waitFor(async () => !(await exists('profile-dialog')), { what: 'the profile dialog to close' });
  assert.equal((await storedSettings()).userAvatar, stored.userAvatar, 'closing without saving keeps the picture');
});

test('closing asks; a remembered "Minimize to Tray" hides the window now and at the next close', async () => {
  // The window's close button: the native side refuses it and sends "close-requested".
  const closeWindow = () => invoke(driver, 'plugin:window|close', {});
  const hidden = async () => {
    // Hidden by the native command, or, without it, its refusal in the log.
    await waitFor(async () => !(await mainWindowVisible()) || logText().includes('window_hide failed:'), { what: 'the window to hide' });
    await invoke(driver, 'plugin:window|show', {});
  };

  await closeWindow();
  await waitFor(() => exists('close-window-dialog'), { what: 'the close dialog' });
  await still();
  await screenshot(driver, 'shell-close-dialog');
  assert.deepEqual(await script('return [...document.querySelectorAll("style")].filter((s) => !s.nonce).length;'), 0);
  assert.deepEqual(await script('return window.__styleViolations;'), []);
  await clickWhenReady(driver, byTestId('close-dialog-remember'));
  // Pressed from the page: a WebDriver click waits for the window to draw again, and it hides.
  await clickWhenReady(driver, byTestId('close-dialog-minimize'), { fromPage: true, what: 'the minimise choice' });
  await hidden();
  assert.equal((await storedSettings()).closeAction, 'minimize');

  await waitFor(async () => !(await exists('close-window-dialog')), { what: 'the dialog to go' });
  await closeWindow();
  await hidden();
  assert.equal(await exists('close-window-dialog'), false);
});

test('the interface speaks Chinese when set to', async () => {
  await restartWith({ language: 'zh-CN' });
  await clickWhenReady(driver, byTestId('nav-new-task'));
  await waitFor(() => exists('welcome-screen'), { what: 'the welcome screen' });
  assert.equal(await textOf('nav-new-task'), '新建任务');
  assert.match(await textOf('recents-section'), /^最近/);
  assert.equal(await textOf('profile-name'), 'mei lin, a name far');
  await still();
  await screenshot(driver, 'shell-welcome-zh');
  await elementShot('sidebar', 'shell-sidebar-zh');
});

test('with the close setting "quit" closing the window ends the program', async () => {
  await restartWith({ closeAction: 'quit' });
  await invoke(driver, 'plugin:window|close', {}).catch(() => undefined);
  await waitFor(
    async () => {
      if (logText().includes('app_exit failed:')) return true;
      try {
        await script('return 1;');
        return false;
      } catch {
        return true; // the program is gone, and its window with it
      }
    },
    { what: 'the program to end' },
  );
  // The index written on the way out holds the rename made before.
  assert.equal(indexOnDisk().c2.title, 'budget review fy25');
});
