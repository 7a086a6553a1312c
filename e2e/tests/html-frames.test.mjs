// Model-written HTML in the real window: a widget in an answer, the same widget full screen,
// and an HTML file in the preview panel. Each is looked at from inside its frame: the page's
// own styles apply (the application page's style nonces must not reach it), and nothing of the
// application is in reach (no bridge, no storage, no way into the parent, no calls).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { ORIGIN, byTestId, clickWhenReady, screenshot, waitFor } from '../lib/harness.mjs';
import { exists, send, startChatSession, still } from '../lib/chat.mjs';

let chat;
let driver;
let fake;

before(async () => {
  chat = await startChatSession('html-frames');
  ({ driver, fake } = chat);
});

after(() => chat?.stop());

// A box styled by a style element and by a style attribute, and a script that marks it.
const STYLED = [
  '<style>#box{width:180px;height:90px;background:rgb(217, 119, 87)}</style>',
  '<div id="box" style="border: 6px solid rgb(20, 20, 19); color: rgb(255, 255, 255)">Styled box</div>',
  '<script>document.getElementById("box").dataset.ran = "yes";</script>',
].join('\n');

/**
 * What the frame's document shows and reaches, read from inside it: the box's computed style,
 * the bridge, the parent, the application's storage, a call through the web view's message
 * handler, and whether an image from an origin outside its policy is refused.
 */
async function lookInside(frame, refusedImage) {
  await driver.switchTo().frame(frame);
  try {
    await waitFor(() => driver.executeScript('return document.getElementById("box")?.dataset.ran === "yes";'), {
      what: 'the box in the frame, its script run',
    });
    return await driver.executeAsyncScript(
      `const [refusedImage, done] = arguments;
       const style = getComputedStyle(document.getElementById('box'));
       const attempt = (f) => { try { return f(); } catch (e) { return 'threw ' + e.name; } };
       const seen = {
         width: style.width,
         height: style.height,
         background: style.backgroundColor,
         border: style.borderTopWidth + ' ' + style.borderTopColor,
         color: style.color,
         bridge: typeof window.__TARVOLEN__,
         parentBridge: attempt(() => typeof parent.__TARVOLEN__),
         parentDocument: attempt(() => typeof parent.document.body),
         origin: self.origin,
         storage: attempt(() => localStorage.getItem('tarvolen-settings')),
       };
       const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvolen;
       const call = handler
         ? handler.postMessage({ key: 'guessed', cmd: 'get_app_version', args: {} }).then(
             (reply) => JSON.stringify(reply),
             (e) => 'rejected ' + e,
           )
         : Promise.resolve('no handler');
       const image = new Promise((resolve) => {
         const timer = setTimeout(() => resolve('not refused'), 3000);
         document.addEventListener('securitypolicyviolation', (e) => {
           if (!e.blockedURI.startsWith(refusedImage)) return;
           clearTimeout(timer);
           resolve('refused by ' + e.effectiveDirective);
         });
         const img = new Image();
         img.src = refusedImage;
       });
       Promise.all([call, image]).then(([callReply, imageResult]) => done({ ...seen, call: callReply, image: imageResult }));`,
      refusedImage,
    );
  } finally {
    await driver.switchTo().defaultContent();
  }
}

function assertStyledAndShut(seen, where) {
  assert.deepEqual(
    { width: seen.width, height: seen.height, background: seen.background, border: seen.border, color: seen.color },
    { width: '180px', height: '90px', background: 'rgb(217, 119, 87)', border: '6px rgb(20, 20, 19)', color: 'rgb(255, 255, 255)' },
    `${where}: the style element and the style attribute apply`,
  );
  assert.equal(seen.bridge, 'undefined', `${where}: no bridge in the frame`);
  assert.match(seen.parentBridge, /^threw /, `${where}: the parent's bridge is out of reach`);
  assert.match(seen.parentDocument, /^threw /, `${where}: the parent's document is out of reach`);
  assert.equal(seen.origin, 'null', `${where}: the frame has an opaque origin`);
  assert.match(seen.storage, /^threw /, `${where}: the application's storage is out of reach`);
  assert.match(seen.call, /call refused/, `${where}: a call through the message handler is refused`);
  assert.equal(seen.image, 'refused by img-src', `${where}: the frame's policy holds`);
}

test('an HTML widget in an answer shows its own styles, in the answer and full screen, with nothing of the application in reach', async () => {
  await chat.startTask([{ turn: { text: `Here is the box:\n\n\`\`\`html\n${STYLED}\n\`\`\`\n` } }]);
  await send(driver, 'Draw a styled box');
  await chat.turnOver();

  const frame = await waitFor(async () => (await driver.findElements(By.css('[data-testid="renderable-container"] iframe')))[0], {
    what: 'the widget frame',
  });
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await frame.getAttribute('src'), `${ORIGIN}/widget-frame.html`);
  assert.equal(await driver.executeScript('return arguments[0].hasAttribute("srcdoc");', frame), false);
  const refused = `${fake.url}/refused.png`;
  assertStyledAndShut(await lookInside(frame, refused), 'widget');
  // The frame took the height its document reported: the box and the shell's padding.
  await waitFor(async () => (await frame.getRect()).height >= 90 + 2 * 16, { what: 'the frame to take its height' });
  await still();
  await screenshot(driver, 'html-frames-widget');

  await clickWhenReady(driver, By.css('[data-testid="renderable-toolbar"] [aria-label="Fullscreen"]'), { what: 'the full-screen button' });
  const layer = await waitFor(async () => (await driver.findElements(byTestId('renderable-fullscreen')))[0], { what: 'the full-screen view' });
  const full = await layer.findElement(By.css('iframe'));
  assert.equal(await full.getAttribute('sandbox'), 'allow-scripts');
  assertStyledAndShut(await lookInside(full, refused), 'full screen');
  await still();
  await screenshot(driver, 'html-frames-widget-fullscreen');
  // Its close button, as a person would close it (the layer's centre is the frame).
  await clickWhenReady(driver, await layer.findElement(By.css(':scope > div > button')), { what: 'the full-screen close button' });
  await waitFor(async () => !(await exists(driver, 'renderable-fullscreen')), { what: 'the full-screen view to close' });
});

test('an HTML file in the preview panel shows its own styles, with nothing of the application in reach', async () => {
  const folder = path.join(chat.work, 'site');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'box.html');
  const page = `<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title>Box</title></head>\n<body>\n${STYLED}\n</body></html>\n`;
  await chat.startTask([
    { turn: { toolCalls: [{ name: 'write_file', input: { path: file, content: page } }] } },
    { turn: { text: `The page is in \`${file}\`.` } },
  ]);
  await chat.chooseWorkspace(folder);

  await send(driver, 'Write the box as a page');
  await chat.turnOver();
  assert.equal(fs.readFileSync(file, 'utf8'), page);
  const frame = await waitFor(async () => (await driver.findElements(byTestId('preview-html-frame')))[0], {
    timeout: 20000,
    what: 'the HTML preview of the file',
  });
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await frame.getAttribute('src'), `${ORIGIN}/widget-frame.html`);
  const seen = await lookInside(frame, `${fake.url}/refused.png`);
  assertStyledAndShut(seen, 'preview');
  // The file's own document, not the widget shell: no padding around the box.
  await driver.switchTo().frame(frame);
  try {
    assert.equal(await driver.executeScript('return document.title + " " + getComputedStyle(document.body).paddingTop;'), 'Box 0px');
  } finally {
    await driver.switchTo().defaultContent();
  }
  await still();
  await screenshot(driver, 'html-frames-preview');
});
