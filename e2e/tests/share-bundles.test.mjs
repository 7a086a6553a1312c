// What a conversation produced outlives the file, and a conversation can be handed on: a file the
// agent wrote is copied into the conversation's outputs, so its card still opens after the file
// is deleted; the conversation is exported through the share dialog (a key in a message hidden)
// and imported again from the sidebar as a new conversation that opens the same file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTestId, clickWhenReady, screenshot, waitFor, clickOn } from '../lib/harness.mjs';
import { chatViewText, exists, send, startChatSession, still, textOf, waitForChatText, clickInSidebar, showSidebar } from '../lib/chat.mjs';

let chat;
let driver;

before(async () => {
  chat = await startChatSession('share-bundles');
  ({ driver } = chat);
});

after(() => chat?.stop());

const KEY = 'sk-proj-e2eSecretKey0123456789abcdef';
const FILE_KEY = 'sk-proj-fileSecretKey0123456789abcdef';
const CONTENT = `# Launch plan\n\n- Ship on Friday\n- Review on Monday\n\nDeploy token: ${FILE_KEY}\n`;
const SHARED_CONTENT = CONTENT.replace(FILE_KEY, '[REDACTED:openai-key]');

const openConversationId = () => driver.findElement(byTestId('chat-view')).getAttribute('data-conversation-id');
const previewPath = async () => {
  const preview = (await driver.findElements(byTestId('file-preview')))[0];
  return preview ? preview.getAttribute('data-path') : null;
};
const rowLocator = (id) => By.css(`[data-testid="conversation-row"][data-conversation-id="${id}"]`);
const rowOf = (id) => driver.findElement(rowLocator(id));
const fileCard = () =>
  waitFor(async () => (await driver.findElements(By.css('[data-testid="deliverables"] [data-testid="file-card"]')))[0], {
    what: "the file's card under the answer",
  });


/** Shows the conversation again from Recents, so its cards resolve their files anew. */
async function reopen(id) {
  await clickInSidebar(driver, byTestId('nav-new-task'), 'New Task');
  await waitFor(() => exists(driver, 'welcome-screen'), { what: 'the welcome screen' });
  await clickInSidebar(driver, rowLocator(id), `conversation ${id} in Recents`);
  await waitFor(async () => (await openConversationId()) === id, { what: `conversation ${id}` });
}

test('a deleted deliverable opens from its copy; the conversation exports with its key hidden and imports whole', async () => {
  const folder = path.join(chat.work, 'plans');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'launch.md');
  await chat.startTask([
    { turn: { toolCalls: [{ name: 'write_file', input: { path: file, content: CONTENT } }] } },
    { turn: { text: `The plan is in \`${file}\`.` } },
  ]);
  await chat.chooseWorkspace(folder);
  await send(driver, `Write our launch plan to a file. The deploy key is ${KEY}`);
  await chat.turnOver();
  assert.equal(fs.readFileSync(file, 'utf8'), CONTENT);
  const id = await openConversationId();

  // The copy is in the conversation's outputs, listed in its manifest.
  const outputs = path.join(chat.dataDir, 'conversations', id, 'outputs');
  await waitFor(() => fs.existsSync(path.join(outputs, 'manifest.json')), { what: 'the outputs manifest' });
  const manifest = JSON.parse(fs.readFileSync(path.join(outputs, 'manifest.json'), 'utf8'));
  const entry = manifest.entries[file];
  assert.equal(entry.source, 'tool-output');
  assert.equal(entry.refKind, 'write_file');
  assert.equal(fs.readFileSync(path.join(outputs, entry.snapshotRelPath), 'utf8'), CONTENT);

  // The file goes; the card opens the copy in the preview.
  fs.rmSync(file);
  await reopen(id);
  await clickOn(await fileCard());
  await waitFor(async () => (await previewPath()) === path.join(outputs, entry.snapshotRelPath), {
    what: 'the preview on the snapshot copy',
  });
  await waitFor(async () => (await textOf(driver, 'file-preview'))?.includes('Ship on Friday'), { what: 'the plan in the preview' });
  await still();
  await screenshot(driver, 'share-deliverable-from-snapshot');
  await clickWhenReady(driver, byTestId('file-preview-close'));

  // Export through the dialog of the row's menu.
  const saved = path.join(chat.work, 'launch.tarvolen.json');
  chat.answerDialogs(saved);
  await showSidebar(driver);
  await clickWhenReady(driver, rowLocator(id), { context: true, what: 'the Recents row' });
  await waitFor(() => exists(driver, 'menu-export'), { what: 'the context menu' });
  await clickWhenReady(driver, byTestId('menu-export'));
  await waitFor(() => exists(driver, 'share-export-body'), { what: 'the share preview' });
  const redactions = await textOf(driver, 'share-redactions');
  assert.match(redactions, /^• \d+ × credential \/ path occurrence\(s\)$/);
  assert.match(await textOf(driver, 'share-visible'), /AI-generated file contents \(1 embedded\)/);
  assert.match(await textOf(driver, 'share-export-stats'), /^3 message\(s\)·1 attachment\(s\)·~\d/);
  const preview = await textOf(driver, 'share-preview');
  assert.ok(preview.includes('[REDACTED:openai-key]') && !preview.includes(KEY), 'the preview shows the key hidden');
  await still();
  await screenshot(driver, 'share-export-dialog');
  await clickWhenReady(driver, byTestId('share-export-confirm'));
  await waitFor(async () => !(await exists(driver, 'share-export-dialog')), { what: 'the dialog to close' });

  const text = fs.readFileSync(saved, 'utf8');
  assert.ok(!text.includes(KEY), 'the key is not in the file');
  const bundle = JSON.parse(text);
  assert.deepEqual(Object.keys(bundle), ['schema', 'conversation', 'messages', 'attachments', 'stats']);
  const attachment = bundle.attachments[file];
  // The embedded file passed the same redaction as the messages.
  assert.equal(Buffer.from(attachment.data, 'base64').toString('utf8'), SHARED_CONTENT);
  assert.equal(attachment.mediaType, 'text/markdown');
  assert.equal(bundle.stats.sizeBytes, JSON.stringify({ ...bundle, stats: { ...bundle.stats, sizeBytes: 0 } }).length);

  // Import from the sidebar: a new conversation with the same messages, marked as imported.
  const before = await chatViewText(driver);
  chat.answerDialogs(saved);
  await clickWhenReady(driver, byTestId('import-button'));
  await waitFor(async () => (await openConversationId()) !== id, { what: 'the imported conversation to open' });
  const imported = await openConversationId();
  await waitForChatText(driver, '[REDACTED:openai-key]', 'the hidden key in the imported message');
  const shown = await chatViewText(driver);
  assert.ok(!shown.includes(KEY));
  assert.ok(shown.includes('The plan is in'), 'the answer came along');
  assert.equal(before.replace(KEY, '[REDACTED:openai-key]').includes('Write our launch plan to a file.'), true);
  await waitFor(async () => (await rowOf(imported).findElements(byTestId('imported-badge'))).length === 1, { what: 'the imported badge' });

  // Its deliverable opens from the attachment installed into its own outputs.
  await clickOn(await fileCard());
  await waitFor(async () => (await previewPath())?.startsWith(path.join(chat.dataDir, 'conversations', imported, 'outputs')), {
    what: "the preview on the imported conversation's copy",
  });
  await waitFor(async () => (await textOf(driver, 'file-preview'))?.includes('Ship on Friday'), { what: 'the plan in the preview' });
  const opened = await textOf(driver, 'file-preview');
  assert.ok(opened.includes('[REDACTED:openai-key]') && !opened.includes(FILE_KEY), "the imported file's key stays hidden");
  await still();
  await screenshot(driver, 'share-imported-conversation');
});
