// The screen border and the stop button of computer use in the real application, on an X server
// with a window manager (openbox): where their windows lie and how they stack as xwininfo sees
// them, clicks passing through the border to a real program (xev) below it, the stop button's
// abort event, the window queries about the program's own window, and the captures that leave
// the stop button or the main window out. Full-screen pictures of the captures are kept in
// artifacts/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { desktopOn } from '../lib/desktop.mjs';
import { ARTIFACTS_DIR, invoke, startEnvironment, waitFor, waitForBridge } from '../lib/harness.mjs';

const SCREEN = { width: 1920, height: 1080 }; // the harness's Xvfb screen

let envr;
let desk;
let driver;

async function call(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

function savePng(name, result) {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS_DIR, name), Buffer.from(result.base64, 'base64'));
}

// A fresh application on a fresh desktop for each group of tests.
function onDesktop(name, options) {
  before(async () => {
    envr = await startEnvironment(name);
    desk = desktopOn(envr);
    await desk.start(options);
    driver = await envr.newSession();
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    await waitForBridge(driver);
  });
  after(async () => {
    desk?.stop();
    await envr?.close();
  });
}

const stopRegion = { x: (SCREEN.width - 160) / 2, y: 8, width: 160, height: 40 };
const edgeRegion = { x: 500, y: 0, width: 1, height: 6 }; // the border's top edge

// The stop button's label, red on the button; the border's tint below it is blue.
const labelRegion = { x: stopRegion.x + 16, y: stopRegion.y + 10, width: 128, height: 20 };

// Waits until both windows have drawn: their pages load after the windows are shown. The stop
// button counts as drawn when its own window is mapped and its red label is on the screen: the
// border's tint alone already changes the pixels where the button will be.
async function waitForBorderDrawn(stopId, bareEdge) {
  await waitFor(async () => {
    if (!desk.windowInfo(stopId).viewable) return false;
    const { r, g, b } = desk.meanOf((await call('capture_screen', labelRegion)).base64);
    return r > b && r > g;
  }, {
    timeout: 30000,
    what: 'the stop button mapped and its red label drawn on the screen',
  });
  await waitFor(async () => (await call('capture_screen', edgeRegion)).base64 !== bareEdge.base64, {
    timeout: 30000,
    what: 'the border drawn on the screen',
  });
}

describe('without a compositing manager', () => {
  onDesktop('screen-border', { compositor: false });

test('the border and the stop button: geometry, stacking, click-through, abort, captures', async () => {
  const { run, program, findWindow, windowInfo, stacking, topShown } = desk;
  const mainId = await call('get_tarvolen_window_id');
  assert.ok(windowInfo(mainId).viewable, 'the main window is the calling window');
  assert.equal(await call('get_overlay_window_id'), null);

  // The program's own window as the window queries name it.
  await call('window_show');
  await waitFor(async () => (await call('get_active_window')).app_name === 'Tarvolen AI', {
    what: 'the main window in front',
  });
  assert.equal((await call('get_active_window')).bundle_id, 'ai.tarvolen.desktop');

  const bare = await call('capture_screen', stopRegion);
  const bareEdge = await call('capture_screen', edgeRegion);

  assert.equal(await call('show_screen_border'), null);
  const stopId = await call('get_overlay_window_id');
  const stop = windowInfo(stopId);
  assert.deepEqual(
    { x: stop.x, y: stop.y, width: stop.width, height: stop.height, viewable: stop.viewable, or: stop.overrideRedirect },
    { x: 880, y: 8, width: 160, height: 40, viewable: true, or: true },
  );
  // The overlay lies right below the stop button, at the top of the stack, over the whole screen.
  const [overlayId] = topShown(2);
  assert.deepEqual(topShown(2), [overlayId, stopId], 'the stop button on top');
  const overlay = windowInfo(overlayId);
  assert.deepEqual(
    { x: overlay.x, y: overlay.y, width: overlay.width, height: overlay.height, or: overlay.overrideRedirect },
    { x: 0, y: 0, ...SCREEN, or: true },
  );
  assert.ok(overlay.shaped, 'without a compositing manager the border is cut to its frame');

  // A second call shows the same windows again.
  assert.equal(await call('show_screen_border'), null);
  assert.equal(await call('get_overlay_window_id'), stopId);
  assert.deepEqual(topShown(2), [overlayId, stopId]);

  // Clicks go through the border, its drawn edge included, to the program below.
  const xevLog = path.join(envr.dirs.root, 'xev.log');
  program('xev', ['-name', 'cu-xev', '-geometry', '400x300+0+300', '-event', 'button'], xevLog);
  const xev = windowInfo(await findWindow('^cu-xev$'));
  await waitFor(() => topShown(2).join() === [overlayId, stopId].join(), {
    what: 'the border raised above the new window',
  });
  for (const [px, py] of [[3, xev.y + 100], [xev.x + 200, xev.y + 150]]) {
    const before = (fs.readFileSync(xevLog, 'utf8').match(/ButtonPress/g) ?? []).length;
    run('xdotool', 'mousemove', String(px), String(py), 'click', '1');
    await waitFor(() => (fs.readFileSync(xevLog, 'utf8').match(/ButtonPress/g) ?? []).length === before + 1, {
      what: `xev to see the click at ${px},${py}`,
    });
  }

  // Bringing another program forward leaves the border on top.
  program('xterm', ['-T', 'cu-target', '-e', 'sleep', '600']);
  await findWindow('^cu-target$');
  assert.equal(await call('activate_app', { appName: 'XTerm' }), "Activated 'XTerm'");
  await waitFor(async () => (await call('get_active_window')).window_title === 'cu-target', {
    what: 'the terminal in front',
  });
  await waitFor(() => topShown(2).join() === [overlayId, stopId].join(), {
    what: 'the border above the activated terminal',
  });

  // The captures: with the stop button, and below it.
  // The stop button is on the screen once its page has drawn; the capture below it shows
  // what it covers.
  await waitForBorderDrawn(stopId, bareEdge);
  const below = await call('capture_screen_excluding', { excludeWindowId: stopId, ...stopRegion });
  assert.equal(below.base64, bare.base64, 'the capture below the stop button');
  savePng('screen-border-shown.png', await call('capture_screen', {}));
  savePng('screen-border-below-stop-button.png', await call('capture_screen_excluding', { excludeWindowId: stopId }));

  // The stop button takes clicks: its page asks every window to abort.
  await driver.executeScript(
    'window.__aborts = 0; window.__TARVOLEN__.event.listen("computer-use-abort", () => { window.__aborts += 1; });',
  );
  run('xdotool', 'mousemove', String(stop.x + 80), String(stop.y + 20), 'click', '1');
  await waitFor(() => driver.executeScript('return window.__aborts === 1;'), { what: 'the abort event' });

  assert.equal(await call('hide_screen_border'), null);
  assert.equal(await call('get_overlay_window_id'), null);
  await waitFor(() => !windowInfo(stopId).exists && !windowInfo(overlayId).exists, { what: 'both windows destroyed' });
  assert.equal(await call('hide_screen_border'), null);
  const order = stacking();
  assert.ok(!order.includes(stopId) && !order.includes(overlayId));
});
  test('the screen as the computer tool drives it: a screenshot, a click in its pixels, typing', async () => {
    const { program, findWindow, windowInfo, xmessageButtons } = desk;
    const question = program('xmessage', ['-name', 'cu-question', '-geometry', '+20+150', '-buttons', 'Yes:3,No:4',
      'Shall we?']);
    const answered = new Promise((resolve) => question.on('exit', resolve));
    const [yes] = xmessageButtons(await findWindow('^cu-question$'));
    assert.ok(yes && yes.width < 80, JSON.stringify(yes));

    const shot = await call('capture_screen', { maxWidth: 1280 });
    assert.deepEqual([shot.width, shot.height, shot.scale_factor], [1280, 720, 1.5]);
    savePng('computer-use-screenshot.png', shot);
    // The button's middle as read off the picture, mapped back to the screen by the factor.
    const inShot = { x: Math.round((yes.x + yes.width / 2) / 1.5), y: Math.round((yes.y + yes.height / 2) / 1.5) };
    const x = Math.floor(inShot.x * shot.scale_factor + 0.5);
    const y = Math.floor(inShot.y * shot.scale_factor + 0.5);
    assert.equal(await call('mouse_click', { x, y }), `Clicked left at (${x}, ${y})`);
    assert.equal(await answered, 3, 'xmessage answered Yes');

    const file = path.join(envr.dirs.root, 'typed.txt');
    const term = program('xterm', ['-T', 'cu-typing', '-u8', '-e', 'sh', '-c', `cat > '${file}'`], null,
      { LC_ALL: 'C.UTF-8' });
    const closed = new Promise((resolve) => term.on('exit', resolve));
    const t = windowInfo(await findWindow('^cu-typing$'));
    await call('mouse_click', { x: t.x + Math.round(t.width / 2), y: t.y + Math.round(t.height / 2) });
    assert.equal(await call('keyboard_type', { text: 'hello, 世界\n' }), 'Typed 10 characters');
    savePng('computer-use-typed.png', await call('capture_screen', { maxWidth: 1280 }));
    assert.equal(await call('keyboard_press', { key: 'd', modifiers: ['ctrl'] }), 'Pressed ctrl+d');
    await closed;
    assert.equal(fs.readFileSync(file, 'utf8'), 'hello, 世界\n');
  });
});

describe('with a compositing manager', () => {
  onDesktop('screen-border-composited', { compositor: true });

  test('the border is see-through over the whole screen, and the capture below the stop button is immediate', async () => {
    const { program, findWindow, windowInfo, topShown, pixelOf, meanOf } = desk;
    program('xev', ['-name', 'cu-white', '-geometry', '400x300+0+300'], null);
    const white = windowInfo(await findWindow('^cu-white$'));
    const bare = await call('capture_screen', stopRegion);
    const bareEdge = await call('capture_screen', edgeRegion);
    await call('show_screen_border');
    const stopId = await call('get_overlay_window_id');
    const [overlayId] = topShown(2);
    assert.deepEqual(topShown(2), [overlayId, stopId]);
    assert.equal(windowInfo(overlayId).shaped, false, 'the whole border window, not only its frame');
    await waitForBorderDrawn(stopId, bareEdge);

    const screen = await call('capture_screen', {});
    savePng('screen-border-composited.png', screen);
    // The frame line is blended with the white window below it; inside the frame the window
    // shows through the faint tint.
    const edge = pixelOf(screen.base64, 2, white.y + 100);
    assert.ok(edge.b >= 250 && edge.r >= 90, `frame over white: ${JSON.stringify(edge)}`);
    const inside = pixelOf(screen.base64, white.x + 200, white.y + 150);
    assert.ok(inside.r >= 200 && inside.g >= 200 && inside.b >= 250, `white under the tint: ${JSON.stringify(inside)}`);

    // Below the button's label lies the tinted border: blue instead of the label's red.
    const label = labelRegion;
    const shown = meanOf((await call('capture_screen', label)).base64);
    const below = meanOf((await call('capture_screen_excluding', { excludeWindowId: stopId, ...label })).base64);
    assert.ok(shown.r > shown.b, `the label is red: ${JSON.stringify(shown)}`);
    assert.ok(below.b > below.r, `the border without the button: ${JSON.stringify(below)}`);
    await call('hide_screen_border');
  });

  test('the capture below the main window shows the window under it and the wallpaper', async () => {
    const { run, program, findWindow, windowInfo, pixelOf } = desk;
    run('hsetroot', '-solid', '#336699');
    program('xterm', ['-T', 'cu-under', '-bg', '#c03030', '-geometry', '60x20+900+200', '-e', 'sleep', '600']);
    const under = windowInfo(await findWindow('^cu-under$'));
    // Our window in front, over the terminal's lower right corner and the bare desktop.
    const mainId = await call('get_tarvolen_window_id');
    await call('window_show');
    run('xdotool', 'windowmove', '--sync', String(mainId), String(under.x + under.width - 200), String(under.y + under.height - 150));
    run('xdotool', 'windowactivate', '--sync', String(mainId));
    const main = windowInfo(mainId);
    const onTerminal = { x: main.x + 100, y: main.y + 75 };
    const onDesktop = { x: main.x + 400, y: main.y + 300 };
    assert.ok(onTerminal.x < under.x + under.width && onTerminal.y < under.y + under.height, JSON.stringify({ main, under }));
    await waitFor(async () => {
      const { r, g, b } = pixelOf((await call('capture_screen', {})).base64, onTerminal.x, onTerminal.y);
      return !(r === 0xc0 && g === 0x30 && b === 0x30);
    }, { what: 'our window drawn over the terminal' });

    const below = await call('capture_screen_excluding', { excludeWindowId: mainId });
    savePng('main-window-composited-shown.png', await call('capture_screen', {}));
    savePng('main-window-composited-below.png', below);
    assert.deepEqual(pixelOf(below.base64, onTerminal.x, onTerminal.y), { r: 0xc0, g: 0x30, b: 0x30 }, 'the terminal');
    assert.deepEqual(pixelOf(below.base64, onDesktop.x, onDesktop.y), { r: 0x33, g: 0x66, b: 0x99 }, 'the wallpaper');
  });
});
