// The screen border and the stop button of computer use in the real application, on an X server
// with a window manager (openbox): where their windows lie and how they stack as xwininfo sees
// them, clicks passing through the border to a real program (xev) below it, the stop button's
// abort event, the window queries about the program's own window, and the captures that leave
// the stop button out. Full-screen pictures of both captures are kept in artifacts/.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS_DIR, invoke, startEnvironment, waitFor, waitForBridge } from '../lib/harness.mjs';

const SCREEN = { width: 1920, height: 1080 }; // the harness's Xvfb screen

let envr;
let driver;
const programs = [];

const run = (cmd, ...args) =>
  execFileSync(cmd, args, { env: envr.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
const tryRun = (cmd, ...args) => {
  try {
    return run(cmd, ...args);
  } catch {
    return '';
  }
};

// An X program on the test's display, ended in after().
function program(cmd, args, logFile) {
  const out = logFile ? fs.openSync(logFile, 'w') : 'ignore';
  const child = spawn(cmd, args, { env: envr.env, stdio: ['ignore', out, out], detached: true });
  if (typeof out === 'number') fs.closeSync(out);
  child.on('error', () => {});
  programs.push(child);
  return child;
}

async function call(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

const findWindow = (name) =>
  waitFor(() => tryRun('xdotool', 'search', '--onlyvisible', '--name', name).split('\n').filter(Boolean)[0], {
    what: `a window named ${name}`,
  });

function windowInfo(id) {
  const text = tryRun('xwininfo', '-id', String(id));
  const num = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  return {
    exists: text !== '',
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(text),
    overrideRedirect: /Override Redirect State: yes/.test(text),
  };
}

// The root window's children, bottom first, as X window ids.
const stacking = () =>
  [...run('xwininfo', '-root', '-children').matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1])).reverse();
// The top `n` windows that are on screen, bottom first.
function topShown(n) {
  const shown = [];
  for (const id of stacking().reverse()) {
    if (shown.length === n) break;
    if (windowInfo(id).viewable) shown.unshift(id);
  }
  return shown;
}

function savePng(name, result) {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS_DIR, name), Buffer.from(result.base64, 'base64'));
}

before(async () => {
  envr = await startEnvironment('screen-border');
  program('openbox', ['--sm-disable']);
  // The window manager has started once it takes a new window into its list; a window mapped
  // a moment before that is never managed, so the probe is tried again.
  await waitFor(
    async () => {
      const probe = program('xterm', ['-T', 'cu-probe', '-e', 'sleep', '30']);
      const seen = await waitFor(() => tryRun('xdotool', 'search', '--onlyvisible', '--name', '^cu-probe$').trim(), {
        timeout: 2000,
        what: 'the probe window',
      }).catch(() => '');
      probe.kill('SIGKILL');
      return seen;
    },
    { timeout: 20000, what: 'openbox to manage windows' },
  );
  driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await waitForBridge(driver);
});

after(async () => {
  for (const child of programs) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await envr?.close();
});

test('the border and the stop button: geometry, stacking, click-through, abort, captures', async () => {
  const mainId = await call('get_tarvolen_window_id');
  assert.ok(windowInfo(mainId).viewable, 'the main window is the calling window');
  assert.equal(await call('get_overlay_window_id'), null);

  // The program's own window as the window queries name it.
  await call('window_show');
  await waitFor(async () => (await call('get_active_window')).app_name === 'Tarvolen AI', {
    what: 'the main window in front',
  });
  assert.equal((await call('get_active_window')).bundle_id, 'ai.tarvolen.desktop');

  const stopRegion = { x: (SCREEN.width - 160) / 2, y: 8, width: 160, height: 40 };
  const bare = await call('capture_screen', stopRegion);
  const edgeRegion = { x: 500, y: 0, width: 1, height: 6 }; // the border's top edge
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
  await waitFor(async () => (await call('capture_screen', stopRegion)).base64 !== bare.base64, {
    timeout: 30000,
    what: 'the stop button drawn on the screen',
  });
  await waitFor(async () => (await call('capture_screen', edgeRegion)).base64 !== bareEdge.base64, {
    timeout: 30000,
    what: 'the border drawn on the screen',
  });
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
