// Starts the real application for a test run and takes everything down again:
// a private X server, a private D-Bus session bus, a private HOME, WebKitWebDriver on a
// free loopback port, and a WebDriver session whose browser is our own binary.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import webdriver from 'selenium-webdriver';
import seleniumHttp from 'selenium-webdriver/http/index.js';

const { WebDriver, Capabilities, By } = webdriver;

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ARTIFACTS_DIR = path.join(E2E_DIR, 'artifacts');
export const APP_BINARY = path.resolve(
  process.env.TARVOLEN_BINARY || path.join(E2E_DIR, '..', 'build', 'tarvolen'),
);
export const WEBDRIVER_BINARY = '/usr/bin/WebKitWebDriver';
export const ORIGIN = 'tarvolen://localhost';
export const START_PAGE = `${ORIGIN}/index.html`;
export const byTestId = (id) => By.css(`[data-testid="${id}"]`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for promise at most ms; the timer is cleared so it cannot hold the process open.
async function atMost(promise, ms) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((resolve) => (timer = setTimeout(resolve, ms)))]);
  } finally {
    clearTimeout(timer);
  }
}

// The window a wait looks at, for what a time-out saves: the last session started, unless a
// wait names its own (`driver`).
let pageDriver;

// Saves a screenshot and the page's visible text for a wait that timed out; answers where they
// went. Bounded in time and quiet: the wait's own error is what matters.
async function savePageFor(driver, what) {
  if (!driver) return '';
  const base = safeName(`timeout-${new Date().toISOString()}-${what}`).slice(0, 120);
  const saved = [];
  try {
    await fsp.mkdir(ARTIFACTS_DIR, { recursive: true });
    const shot = await atMost(driver.takeScreenshot(), 10000);
    if (shot) {
      const file = path.join(ARTIFACTS_DIR, `${base}.png`);
      await fsp.writeFile(file, Buffer.from(shot, 'base64'));
      saved.push(file);
    }
  } catch {
    // no picture: the text may still come
  }
  try {
    const text = await atMost(driver.executeScript('return location.href + "\\n\\n" + (document.body?.innerText ?? "");'), 10000);
    if (typeof text === 'string') {
      const file = path.join(ARTIFACTS_DIR, `${base}.txt`);
      await fsp.writeFile(file, text);
      saved.push(file);
    }
  } catch {
    // the page is gone
  }
  return saved.length ? ` (page saved: ${saved.join(', ')})` : '';
}

// Polls fn until it returns a truthy value; the last error is kept for the timeout message.
// An error marked `final` ends the wait at once. On a time-out the window's picture and text are
// saved to artifacts/ and named in the error, with what the wait waited for.
export async function waitFor(fn, { timeout = 15000, interval = 50, what = 'condition', driver = pageDriver } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (err) {
      if (err?.final) throw err;
      // The program or its web process is gone: waiting longer cannot help, and the driver's
      // error carries no message of its own.
      if (err?.name === 'NoSuchSessionError') {
        throw new Error(`the WebDriver session ended while waiting for ${what} (the program or its web process quit)`);
      }
      lastError = err;
    }
    if (Date.now() > deadline) {
      const saved = await savePageFor(driver, what);
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}${saved}`);
    }
    await sleep(interval);
  }
}

/**
 * Waits until `element` can take a pointer: laid out, scrolled into view, not moving (a
 * sidebar sliding in) and not covered at its centre, then clicks it (`context`: a right click).
 * A row that has just appeared in an animating list is otherwise "not interactable".
 * "Not moving" is judged across two drawn frames: an animation moves things only when the page
 * draws, so on a busy machine two looks a little apart in time can find a sliding element in the
 * same place, and a click whose press and release land in different places is no click.
 */
export async function clickWhenReady(driver, target, { context = false, what, fromPage = false } = {}) {
  // A locator is looked up inside the wait: the element may not be there yet.
  const locator = target && typeof target.then !== 'function' && typeof target.getId !== 'function' ? target : null;
  what ??= locator ? `${JSON.stringify(locator)} to be clickable` : 'the element to be clickable';
  let element = locator ? null : await target;
  let last = '';
  await waitFor(async () => {
    if (locator) {
      [element] = await driver.findElements(locator);
      if (!element) return false;
    }
    const place = await driver.executeAsyncScript(
      `const [e, done] = arguments;
       // As a WebDriver click would: a target below the fold of its scrolling box (a long
       // dialog) is scrolled into view first; one already in view does not move.
       e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
       const place = () => {
         const r = e.getBoundingClientRect();
         if (r.width < 1 || r.height < 1) return null;
         const x = r.left + r.width / 2, y = r.top + r.height / 2;
         if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return null;
         const hit = document.elementFromPoint(x, y);
         return hit && (hit === e || e.contains(hit)) ? [r.left, r.top, r.width, r.height].join(',') : null;
       };
       const first = place();
       if (first === null) return done(null);
       let answered = false;
       const answer = (value) => { if (!answered) { answered = true; done(value); } };
       requestAnimationFrame(() => requestAnimationFrame(() => answer(place() === first ? first : null)));
       // A page that draws nothing (a hidden window) gives no frames to compare.
       setTimeout(() => answer(null), 1000);`,
      element,
    );
    const steady = place !== null && place === last;
    last = place ?? '';
    return steady;
  }, { what, interval: 80, driver });
  if (context) await driver.actions().contextClick(element).perform();
  // A click that hides the window: a WebDriver click would wait for it to draw again.
  else if (fromPage) await driver.executeScript('arguments[0].click();', element);
  else await element.click();
}

/**
 * Waits until the page holds still: no animation or transition that ends is running, and the
 * marked elements ([data-testid]) lie in the same places across two drawn frames. What a
 * screenshot or a look at the layout needs, instead of a guess at how long an entrance takes.
 * Endless animations (spinners, a pulsing dot) never end, so they do not count. A window that
 * draws nothing (hidden) has nothing moving.
 */
export async function settled({ driver = pageDriver, what = 'the page to hold still', timeout = 15000 } = {}) {
  await waitFor(
    () =>
      driver.executeAsyncScript(
        `const done = arguments[0];
         const look = () => {
           const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
           if (moving) return null;
           let sig = String(document.documentElement.scrollHeight);
           for (const e of document.querySelectorAll('[data-testid]')) {
             const r = e.getBoundingClientRect();
             sig += ';' + r.x + ',' + r.y + ',' + r.width + ',' + r.height;
           }
           return sig;
         };
         const first = look();
         if (first === null) return done(false);
         let answered = false;
         const answer = (value) => { if (!answered) { answered = true; done(value); } };
         requestAnimationFrame(() => requestAnimationFrame(() => answer(look() === first)));
         setTimeout(() => answer(document.hidden), 1000);`,
      ),
    { what, timeout, interval: 50, driver },
  );
}

/** The session the last started environment opened (the window the waits look at). */
export const currentDriver = () => pageDriver;

/** Clicks an element (or a promise of one) once it is ready, as clickWhenReady does. */
export async function clickOn(target, options) {
  const element = await target;
  return clickWhenReady(element.getDriver(), element, options);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Reads /proc once: pid -> {state, ppid, pgrp, session, name}.
function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    // The command name is in parentheses and may hold spaces; the fields after it are fixed.
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    table.set(Number(entry), {
      state: rest[0],
      ppid: Number(rest[1]),
      pgrp: Number(rest[2]),
      session: Number(rest[3]),
      name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
    });
  }
  return table;
}

// Every live process that descends from one of the roots or still sits in a session or
// process group one of them leads (children re-parented to init keep those).
function processTree(roots) {
  const table = processTable();
  const rootSet = new Set(roots);
  const found = new Set();
  for (const [pid, p] of table) {
    if (rootSet.has(pid) || rootSet.has(p.session) || rootSet.has(p.pgrp)) found.add(pid);
  }
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, p] of table) {
      if (!found.has(pid) && found.has(p.ppid)) {
        found.add(pid);
        grew = true;
      }
    }
  }
  return [...found].filter((pid) => table.get(pid).state !== 'Z').map((pid) => ({ pid, ...table.get(pid) }));
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false;
  }
}

// Ends one started process and everything it started: TERM first, KILL whatever is still there.
async function stopTree(child, graceMs = 3000) {
  if (!child || child.pid === undefined) return;
  const exited = child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : once(child, 'exit');
  for (const p of processTree([child.pid])) signal(p.pid, 'SIGTERM');
  await atMost(exited, graceMs);
  const deadline = Date.now() + graceMs;
  while (processTree([child.pid]).length && Date.now() < deadline) await sleep(50);
  for (const p of processTree([child.pid])) signal(p.pid, 'SIGKILL');
  await atMost(exited, graceMs);
}

// A detached child leads its own session, so its whole tree can be found and ended later.
function start(cmd, args, { env, logFile, extraFds = 0 }) {
  const out = logFile ? fs.openSync(logFile, 'a') : 'ignore';
  const stdio = ['ignore', out, out];
  for (let i = 0; i < extraFds; i++) stdio.push('pipe');
  const child = spawn(cmd, args, { env, stdio, detached: true });
  if (typeof out === 'number') fs.closeSync(out);
  child.on('error', () => {}); // reported through the readiness wait instead
  return child;
}

function readLine(stream, what, timeout) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => finish(new Error(`${what}: nothing after ${timeout} ms`)), timeout);
    const onData = (chunk) => {
      buf += chunk;
      const nl = buf.indexOf('\n');
      if (nl >= 0) finish(null, buf.slice(0, nl).trim());
    };
    const onEnd = () => finish(new Error(`${what}: closed before answering`));
    function finish(err, line) {
      clearTimeout(timer);
      stream.off('data', onData);
      stream.off('end', onEnd);
      if (err) reject(err);
      else resolve(line);
    }
    stream.setEncoding('utf8');
    stream.on('data', onData);
    stream.on('end', onEnd);
  });
}

async function startXvfb(logFile) {
  // -displayfd lets the server pick a free display itself and write it once it accepts clients.
  const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    env: process.env,
    logFile,
    extraFds: 1,
  });
  const number = await readLine(child.stdio[3], 'Xvfb', 15000).catch(async (err) => {
    await stopTree(child);
    throw err;
  });
  return { child, display: `:${number}` };
}

async function startDbus(env, logFile) {
  const child = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=3'], {
    env,
    logFile,
    extraFds: 1,
  });
  const address = await readLine(child.stdio[3], 'dbus-daemon', 15000).catch(async (err) => {
    await stopTree(child);
    throw err;
  });
  return { child, address };
}

async function makeHome() {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'tarvolen-e2e-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    runtime: path.join(root, 'runtime'),
  };
  await fsp.mkdir(dirs.home, { recursive: true });
  await fsp.mkdir(dirs.runtime, { recursive: true, mode: 0o700 });
  return dirs;
}

function baseEnv(dirs) {
  const env = { ...process.env };
  // Nothing of the caller's desktop may leak in: no other display, bus, or user data.
  for (const key of Object.keys(env)) {
    if (/^(XDG_|WAYLAND_|DBUS_|DISPLAY$|XAUTHORITY$|SESSION_MANAGER$|GNOME_|KDE_)/.test(key)) delete env[key];
  }
  Object.assign(env, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
    XDG_DATA_HOME: path.join(dirs.home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
    XDG_STATE_HOME: path.join(dirs.home, '.local', 'state'),
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: 'x11',
    // The trigger server takes a port the system picks, so runs side by side never compete for 18080.
    TARVOLEN_TRIGGER_PORT: process.env.TARVOLEN_TRIGGER_PORT ?? '0',
  });
  return env;
}

async function waitForDriver(url, child) {
  await waitFor(
    async () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        throw Object.assign(new Error(`WebKitWebDriver exited (${child.exitCode ?? child.signalCode})`), {
          driverExited: true,
          final: true,
        });
      }
      const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
      const body = await res.json();
      return body?.value?.ready === true;
    },
    { timeout: 15000, what: 'WebKitWebDriver to answer /status' },
  );
}

// Environments still up. If this process dies before their close() ran (an uncaught error,
// a signal from a CI timeout), the exit hook still ends their processes and removes HOME.
const live = new Set();
let hooksInstalled = false;

function installExitHooks() {
  if (hooksInstalled) return;
  hooksInstalled = true;
  process.on('exit', () => {
    for (const state of live) {
      for (const p of processTree(state.children.map((c) => c.pid))) signal(p.pid, 'SIGKILL');
      if (state.dirs) fs.rmSync(state.dirs.root, { recursive: true, force: true });
    }
  });
  for (const [sig, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
    process.once(sig, async () => {
      await Promise.allSettled([...live].map((state) => state.close()));
      process.exit(code);
    });
  }
}

export function safeName(name) {
  return name.replace(/[^A-Za-z0-9._-]+/g, '-');
}

/**
 * Brings up the environment for one run. `name` labels the artefacts (screenshot, log).
 * Returns { env, dirs, display, driverUrl, log, newSession(), close() }; close() is safe to call
 * more than once and after a failed start.
 */
export async function startEnvironment(name) {
  await fsp.mkdir(ARTIFACTS_DIR, { recursive: true });
  const log = path.join(ARTIFACTS_DIR, `${safeName(name)}.log`);
  await fsp.writeFile(log, '');
  const state = { children: [], dirs: null, sessions: [], closed: false, close };
  installExitHooks();
  live.add(state);

  async function close() {
    if (state.closed) return;
    state.closed = true;
    for (const driver of state.sessions.splice(0)) await quitQuietly(driver);
    // Reverse start order: the driver and its browser before the bus and the display they use.
    for (const child of state.children.reverse()) {
      try {
        await stopTree(child);
      } catch (err) {
        process.stderr.write(`teardown: ${err.message}\n`);
      }
    }
    const left = processTree(state.children.map((c) => c.pid));
    if (left.length) {
      process.stderr.write(`teardown: processes left behind: ${left.map((p) => `${p.pid}(${p.name})`).join(' ')}\n`);
    }
    if (state.dirs) await fsp.rm(state.dirs.root, { recursive: true, force: true }).catch(() => {});
    live.delete(state);
  }

  try {
    if (!fs.existsSync(APP_BINARY)) throw new Error(`application binary not found: ${APP_BINARY} (build it first)`);
    state.dirs = await makeHome();
    const env = baseEnv(state.dirs);

    const xvfb = await startXvfb(log);
    state.children.push(xvfb.child);
    env.DISPLAY = xvfb.display;

    const dbus = await startDbus(env, log);
    state.children.push(dbus.child);
    env.DBUS_SESSION_BUS_ADDRESS = dbus.address;

    // The port is free when picked but may be taken before the driver binds it: then the
    // driver exits at once, and another port is tried.
    let driverUrl;
    for (let attempt = 1; !driverUrl; attempt++) {
      const port = await freePort();
      const wd = start(WEBDRIVER_BINARY, [`--port=${port}`, '--host=127.0.0.1'], { env, logFile: log });
      state.children.push(wd);
      try {
        await waitForDriver(`http://127.0.0.1:${port}`, wd);
        driverUrl = `http://127.0.0.1:${port}`;
      } catch (err) {
        if (!err.driverExited || attempt >= 3) throw err;
      }
    }

    return {
      env,
      dirs: state.dirs,
      display: xvfb.display,
      driverUrl,
      log,
      // The processes running under this environment now (pid, name, ...): the program's and
      // the web view's among them.
      processes: () => processTree(state.children.map((c) => c.pid)),
      // Spawns our binary (or `binary`, another build of it) under automation; resolves once
      // the session exists.
      async newSession({ args = [], binary = APP_BINARY } = {}) {
        const caps = new Capabilities({
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        });
        const executor = new seleniumHttp.Executor(new seleniumHttp.HttpClient(driverUrl));
        const driver = WebDriver.createSession(executor, caps);
        state.sessions.push(driver);
        await driver.getSession();
        pageDriver = driver;
        return driver;
      },
      close,
    };
  } catch (err) {
    await close();
    throw err;
  }
}

async function quitQuietly(driver) {
  try {
    await atMost(driver.quit(), 10000);
  } catch {
    // The session may never have started; the process teardown still runs.
  }
}

export async function screenshot(driver, name) {
  await fsp.mkdir(ARTIFACTS_DIR, { recursive: true });
  const file = path.join(ARTIFACTS_DIR, `${safeName(name)}.png`);
  await fsp.writeFile(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

/**
 * One application session for a test file: environment, session, and the start page ready.
 * `ready` says what ready means: 'app-root' (the interface mounted) or 'bridge' (only the page's
 * __TARVOLEN__ object, for suites that must not depend on the interface rendering). `binary`
 * starts another copy of the program instead of the built one.
 * stop() takes the closing screenshot and tears everything down.
 */
export async function launchApp(name, { ready = 'app-root', binary } = {}) {
  const envr = await startEnvironment(name);
  let driver;
  try {
    driver = await envr.newSession({ binary });
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    if (ready === 'bridge') await waitForBridge(driver);
    else await waitForAppRoot(driver);
  } catch (err) {
    const page = driver ? await describePage(driver) : '';
    if (driver) await screenshot(driver, name).catch(() => {});
    await envr.close();
    throw new Error(`${err.message}${page} (log: ${envr.log})`, { cause: err });
  }
  return {
    driver,
    env: envr,
    async stop() {
      try {
        await screenshot(driver, name);
      } catch (err) {
        process.stderr.write(`screenshot failed: ${err.message}\n`);
      }
      await envr.close();
    },
  };
}

// What the page showed when a wait failed, for the error message.
async function describePage(driver) {
  try {
    const p = await driver.executeScript(
      'return { url: location.href, title: document.title, text: (document.body?.innerText ?? "").slice(0, 200) };',
    );
    return `; page ${p.url} title ${JSON.stringify(p.title)} text ${JSON.stringify(p.text)}`;
  } catch (err) {
    return `; page unreadable: ${err.message}`;
  }
}

/**
 * Ends a script that rewrites the stored settings just before a reload: the running page keeps
 * persisting its own settings (a store finishing its start late), which could overwrite the
 * rewrite in the moment before the reload. The reloaded page has its storage back.
 */
export const HOLD_STORAGE_UNTIL_RELOAD = 'Storage.prototype.setItem = () => {}; Storage.prototype.removeItem = () => {};';

export async function waitForAppRoot(driver, timeout = 20000) {
  return waitFor(async () => (await driver.findElements(byTestId('app-root')))[0], {
    timeout,
    interval: 20,
    what: 'data-testid="app-root"',
  });
}

export async function waitForBridge(driver, timeout = 20000) {
  return waitFor(
    () =>
      driver.executeScript(
        'return location.href === arguments[0] && typeof window.__TARVOLEN__?.core?.invoke === "function";',
        START_PAGE,
      ),
    { timeout, interval: 20, what: `window.__TARVOLEN__ on ${START_PAGE}` },
  );
}

// Calls a command through the page's bridge. Resolves with {ok: value} or {err: reason},
// where reason is kept exactly as the page's promise rejected with it.
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     const call = args === null ? window.__TARVOLEN__.core.invoke(cmd) : window.__TARVOLEN__.core.invoke(cmd, args);
     call.then((ok) => done({ ok }), (err) => done({ err, errType: typeof err, errText: String(err) }));`,
    cmd,
    args ?? null,
  );
}
