// The desktop services of the page through the real application: OS facts, the opener and
// the page's link interceptor, the shell's open, dialogs (scripted answers), the clipboard,
// global shortcuts pressed on the X server, window commands and the updater against a local
// HTTPS server with a signing key made here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolen-services-'));

// The updater replaces the executable it runs from: the program runs from a copy.
const builtBinary = path.resolve(process.env.TARVOLEN_BINARY || path.join(here, '..', '..', 'build', 'tarvolen'));
const binary = path.join(work, 'bin', 'tarvolen');
fs.mkdirSync(path.dirname(binary));
fs.copyFileSync(builtBinary, binary);
fs.chmodSync(binary, 0o755);

// Dialog answers: the host reads them from this file instead of showing a dialog.
const dialogAnswers = path.join(work, 'dialog-answers.json');
fs.writeFileSync(dialogAnswers, '[]');

// A signing key made for this run, in the minisign format the updater verifies.
const signing = crypto.generateKeyPairSync('ed25519');
const keyId = crypto.randomBytes(8);
const rawPublicKey = Buffer.from(signing.publicKey.export({ format: 'jwk' }).x, 'base64url');
const publicKeyText = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, rawPublicKey]).toString('base64')}\n`;
function sign(data, trusted = 'timestamp:0\tfile:tarvolen') {
  const signature = crypto.sign(null, crypto.createHash('blake2b512').update(data).digest(), signing.privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), signing.privateKey);
  const text =
    `untrusted comment: signature from minisign secret key\n` +
    `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

// The update server: HTTPS on loopback with a certificate made for this run.
const certFile = path.join(work, 'cert.pem');
const keyFile = path.join(work, 'key.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
  '-keyout', keyFile, '-out', certFile, '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1'],
  { stdio: 'ignore' });
const machine = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch;
const updatePackage = Buffer.from(`#!/bin/sh\n# the new program\n${'x'.repeat(200000)}\n`);
const release = { version: 'v9.9.9', signature: sign(updatePackage) };
const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  const base = `https://127.0.0.1:${server.address().port}`;
  if (req.url === '/latest.json') {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({
      version: release.version,
      notes: 'Faster and smaller.',
      pub_date: '2025-06-01T00:00:00Z',
      platforms: { [`linux-${machine}`]: { url: `${base}/pkg`, signature: release.signature } },
    }));
  } else if (req.url === '/pkg') {
    res.setHeader('content-length', updatePackage.length);
    let offset = 0;
    const next = () => {
      if (offset >= updatePackage.length) return res.end();
      res.write(updatePackage.subarray(offset, offset + 65536));
      offset += 65536;
      setTimeout(next, 10);
    };
    next();
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

Object.assign(process.env, {
  TARVOLEN_BINARY: binary,
  TARVOLEN_TEST_DIALOG_ANSWERS: dialogAnswers,
  TARVOLEN_TEST_UPDATER_ENDPOINT: `https://127.0.0.1:${server.address().port}/latest.json`,
  TARVOLEN_TEST_UPDATER_PUBKEY: Buffer.from(publicKeyText).toString('base64'),
  TARVOLEN_TEST_UPDATER_CA_FILE: certFile,
});
const { invoke, screenshot, startEnvironment, waitFor, waitForBridge, clickWhenReady } = await import('../lib/harness.mjs');

// The desktop's default handler for web, mail and phone addresses and for folders and files:
// a script that writes down what it was asked to open.
const openedLog = path.join(work, 'opened.log');
function installDefaultHandler(home) {
  const script = path.join(work, 'open-handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openedLog}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'x-scheme-handler/tel',
    'inode/directory', 'text/plain'];
  fs.writeFileSync(path.join(apps, 'tv-open-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Open recorder\nExec=${script} %u\nNoDisplay=true\nMimeType=${types.join(';')};\n`);
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=tv-open-recorder.desktop`).join('\n')}\n`);
}
const opened = () => (fs.existsSync(openedLog) ? fs.readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []);
const waitOpened = (n, what) => waitFor(() => opened().length >= n && opened(), { timeout: 10000, what });

let envr;
let driver;
before(async () => {
  envr = await startEnvironment('platform-services');
  installDefaultHandler(envr.dirs.home);
  driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await waitForBridge(driver);
});
after(async () => {
  if (driver) await screenshot(driver, 'platform-services').catch(() => {});
  await envr?.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const call = (cmd, args) => invoke(driver, cmd, args);
const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...envr.env } });

test('the page holds the OS facts of this machine', async () => {
  const facts = await driver.executeScript(
    'const o = window.__TARVOLEN__.os; return { platform: o.platform(), arch: o.arch(), version: o.version(), hostname: o.hostname(), eol: o.eol() };',
  );
  const osRelease = fs.readFileSync('/etc/os-release', 'utf8').match(/^VERSION_ID="?([^"\n]*)"?$/m);
  assert.deepEqual(facts, {
    platform: 'linux',
    arch: execFileSync('uname', ['-m']).toString().trim(),
    version: osRelease ? osRelease[1] : os.release(),
    hostname: os.hostname(),
    eol: '\n',
  });
});

describe('opener and shell', () => {
  test('what no scope allows is refused with the exact texts, and nothing is opened', async () => {
    const home = envr.dirs.home;
    const cases = [
      ['plugin:opener|open_url', { url: 'file:///etc/hosts' }, 'Not allowed to open url file:///etc/hosts'],
      ['plugin:opener|open_url', { url: 'ftp://example.com/x' }, 'Not allowed to open url ftp://example.com/x'],
      ['plugin:opener|open_url', { url: 'https://example.com', with: 'firefox' },
        'Not allowed to open url https://example.com with firefox'],
      ['plugin:opener|open_path', { path: '/etc/hosts' }, 'Not allowed to open path /etc/hosts'],
      ['plugin:opener|open_path', { path: `${home}/.ssh/config` }, `Not allowed to open path ${home}/.ssh/config`],
      ['plugin:opener|open_path', { path: `${home}/notes.txt`, with: 'gedit' }, `Not allowed to open path ${home}/notes.txt with gedit`],
      ['plugin:shell|open', { path: 'file:///etc/hosts' }, 'target not allowed on the configured shell open scope: file:///etc/hosts'],
      ['plugin:shell|open', { path: '/etc/hosts' }, 'target not allowed on the configured shell open scope: /etc/hosts'],
      ['plugin:shell|execute', { program: 'sh', args: ['-c', 'touch /tmp/x'] }, 'program not allowed on the configured shell scope: sh'],
      ['plugin:shell|spawn', { program: 'xterm', args: [] }, 'program not allowed on the configured shell scope: xterm'],
    ];
    for (const [cmd, args, err] of cases) {
      const answer = await call(cmd, args);
      assert.equal(answer.err, err, `${cmd} ${JSON.stringify(args)} → ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(opened(), []);
  });

  test('allowed addresses and files go to the default handler; reveal opens the folder without a file manager', async () => {
    const file = path.join(envr.dirs.home, 'notes.txt');
    fs.writeFileSync(file, 'hello');
    for (const [cmd, args] of [
      ['plugin:opener|open_url', { url: 'mailto:ann@example.com' }],
      ['plugin:shell|open', { path: 'https://example.com/docs' }],
      ['plugin:opener|open_path', { path: file }],
      ['plugin:opener|reveal_item_in_dir', { paths: [file] }],
    ]) {
      assert.deepEqual(await call(cmd, args), { ok: null }, cmd);
    }
    const seen = await waitOpened(4, 'four opened targets');
    // Local files reach the handler as paths.
    assert.deepEqual(seen.sort(), ['mailto:ann@example.com', 'https://example.com/docs', file, envr.dirs.home].sort());
    fs.rmSync(openedLog);
  });

  test('the page sends blank-target and Ctrl links to the default handler instead of navigating', async () => {
    const before = await driver.getCurrentUrl();
    await driver.executeScript(`
      // Laid over the interface, which fills the whole window and may hold a modal dialog.
      const box = document.createElement('div');
      box.id = 'tv-links';
      Object.assign(box.style, { position: 'fixed', top: '60px', left: '60px', zIndex: '2147483647', background: '#fff', pointerEvents: 'auto' });
      box.innerHTML =
        '<a id="tv-blank" target="_blank" href="https://example.com/blank">blank</a> ' +
        '<a id="tv-same" href="https://example.com/ctrl">same tab</a> ' +
        '<a id="tv-local" target="_blank" href="#section">local</a> ' +
        '<a id="tv-handled" target="_blank" href="https://example.com/handled">handled</a>';
      document.body.appendChild(box);
      document.getElementById('tv-handled').addEventListener('click', (e) => e.preventDefault());`);
    const { By, Key } = await import('selenium-webdriver');
    await clickWhenReady(driver, By.id('tv-blank'));
    await driver.actions().keyDown(Key.CONTROL).click(driver.findElement(By.id('tv-same'))).keyUp(Key.CONTROL).perform();
    await clickWhenReady(driver, By.id('tv-local'));
    await clickWhenReady(driver, By.id('tv-handled'));
    assert.deepEqual(await waitOpened(2, 'two links opened'), ['https://example.com/blank', 'https://example.com/ctrl']);
    await new Promise((r) => setTimeout(r, 500)); // nothing else arrives
    assert.deepEqual(opened(), ['https://example.com/blank', 'https://example.com/ctrl']);
    assert.equal((await driver.getCurrentUrl()).split('#')[0], before.split('#')[0]);
    await driver.executeScript(`document.getElementById('tv-links').remove();`);
  });
});

test('dialogs answer the scripted paths and receive their filters', async () => {
  fs.writeFileSync(dialogAnswers, JSON.stringify(['/home/x/a.json', ['/p/1.png', '/p/2.png'], null]));
  const filters = [{ name: 'JSON', extensions: ['json'] }];
  assert.deepEqual(await call('plugin:dialog|open', { filters }), { ok: '/home/x/a.json' });
  assert.deepEqual(await call('plugin:dialog|open', { multiple: true }), { ok: ['/p/1.png', '/p/2.png'] });
  assert.deepEqual(await call('plugin:dialog|save', { defaultPath: 'out.json', filters }), { ok: null });
  assert.deepEqual(await call('plugin:dialog|open', { directory: true }), { ok: null }); // none left: cancelled
  const requests = fs.readFileSync(`${dialogAnswers}.requests`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(requests, [
    { kind: 'open', filters },
    { kind: 'open', multiple: true },
    { kind: 'save', defaultPath: 'out.json', filters },
    { kind: 'open', directory: true },
  ]);
  const bad = await call('plugin:dialog|open', { filters: [{ name: 'JSON' }] });
  assert.equal(bad.err, 'invalid args `filters` for command `plugin:dialog|open`: missing field `extensions`');
});

test('clipboard text goes round through the desktop clipboard', async () => {
  assert.deepEqual(await call('plugin:clipboard-manager|write_text', { text: 'héllo 塔沃\nline 2' }), { ok: null });
  assert.deepEqual(await call('plugin:clipboard-manager|read_text', {}), { ok: 'héllo 塔沃\nline 2' });
});

describe('global shortcut', () => {
  before(async () => {
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__tvShortcuts = [];
      window.__TARVOLEN__.event.listen('global-shortcut', (e) => window.__tvShortcuts.push(e.payload)).then(() => done());`);
  });
  const takeEvents = () => driver.executeScript('const e = window.__tvShortcuts; window.__tvShortcuts = []; return e;');
  const pressed = (n) =>
    waitFor(async () => {
      const e = await driver.executeScript('return window.__tvShortcuts.length');
      return e >= n;
    }, { timeout: 5000, what: `${n} shortcut events` });

  test('CommandOrControl+. is Control and the full stop, with or without Num Lock and Caps Lock', async () => {
    assert.deepEqual(await call('plugin:global-shortcut|register', { shortcut: 'CommandOrControl+.' }), { ok: null });
    assert.deepEqual(await call('plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Period' }), { ok: true });
    const both = [
      { shortcut: 'CommandOrControl+.', state: 'Pressed' },
      { shortcut: 'CommandOrControl+.', state: 'Released' },
    ];
    xdotool('key', 'ctrl+period');
    await pressed(2);
    assert.deepEqual(await takeEvents(), both);
    for (const lock of ['Num_Lock', 'Caps_Lock']) {
      xdotool('key', lock);
      xdotool('key', 'ctrl+period');
      await pressed(2);
      xdotool('key', lock);
      assert.deepEqual(await takeEvents(), both, lock);
    }
    xdotool('key', 'period', 'ctrl+comma'); // other keys are not the shortcut
    assert.deepEqual(await call('plugin:global-shortcut|unregister', { shortcut: 'CommandOrControl+.' }), { ok: null });
    xdotool('key', 'ctrl+period');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await takeEvents(), []);
    assert.deepEqual(await call('plugin:global-shortcut|is_registered', { shortcut: 'CommandOrControl+.' }), { ok: false });
  });

  test('malformed shortcuts are refused', async () => {
    assert.equal((await call('plugin:global-shortcut|register', { shortcut: 'Ctrl+Shift' })).err,
      'invalid shortcut Ctrl+Shift: shortcut without a key');
    assert.equal((await call('plugin:global-shortcut|unregister', { shortcut: 'Ctrl+K' })).err, 'shortcut not registered: Ctrl+K');
  });
});

test('window commands describe the main window and its display', async () => {
  assert.deepEqual(await call('plugin:window|set_title', { title: 'Tarvolen test' }), { ok: null });
  assert.deepEqual(await call('plugin:window|title', {}), { ok: 'Tarvolen test' });
  assert.deepEqual(await call('plugin:window|inner_size', {}), { ok: { width: 1200, height: 800 } });
  assert.deepEqual(await call('plugin:window|is_visible', {}), { ok: true });
  assert.deepEqual(await call('plugin:window|scale_factor', {}), { ok: 1 });
  assert.deepEqual(await call('plugin:window|set_badge_count', { count: 2 }), { ok: null });
  const monitors = await call('plugin:window|available_monitors', {});
  assert.equal(monitors.ok.length, 1);
  assert.deepEqual(monitors.ok[0].size, { width: 1920, height: 1080 });
  assert.deepEqual((await call('plugin:window|current_monitor', {})).ok, monitors.ok[0]);
  assert.equal((await call('plugin:window|title', { label: 'cu-overlay' })).err, 'window not found');
});

describe('updater', () => {
  before(async () => {
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__tvDownload = [];
      window.__TARVOLEN__.event.listen('updater:download', (e) => window.__tvDownload.push(e.payload)).then(() => done());`);
  });
  const downloadEvents = async (id) => {
    await driver.executeScript('window.__tvDownload = [];');
    const answer = await call('plugin:updater|download_and_install', { id });
    return { answer, events: await driver.executeScript('return window.__tvDownload;') };
  };

  test('a package whose signature does not verify is refused and nothing is replaced', async () => {
    release.signature = sign(Buffer.concat([updatePackage, Buffer.from('tampered')]));
    const check = await call('plugin:updater|check', {});
    assert.equal(check.ok.version, 'v9.9.9');
    const { answer } = await downloadEvents(check.ok.id);
    assert.equal(answer.err, "the update's signature does not verify: the signature does not match the data");
    assert.ok(fs.readFileSync(binary).equals(fs.readFileSync(builtBinary)), 'the program file is unchanged');
  });

  test('a verified package replaces the program file, with Started, Progress and Finished on the way', async () => {
    release.signature = sign(updatePackage);
    const check = await call('plugin:updater|check', {});
    assert.deepEqual({ ...check.ok, id: 0, rawJson: null }, {
      id: 0, currentVersion: '0.1.2', version: 'v9.9.9', date: '2025-06-01T00:00:00Z', body: 'Faster and smaller.', rawJson: null,
    });
    const { answer, events } = await downloadEvents(check.ok.id);
    assert.deepEqual(answer, { ok: null });
    assert.deepEqual(events[0], { id: check.ok.id, event: 'Started', data: { contentLength: updatePackage.length } });
    assert.deepEqual(events.at(-1), { id: check.ok.id, event: 'Finished' });
    const chunks = events.slice(1, -1);
    assert.ok(chunks.length >= 2 && chunks.every((e) => e.event === 'Progress'));
    assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), updatePackage.length);
    assert.ok(fs.readFileSync(binary).equals(updatePackage), 'the program file holds the new package');
    assert.equal(fs.statSync(binary).mode & 0o777, 0o755);
    assert.deepEqual(fs.readdirSync(path.dirname(binary)), ['tarvolen']);
    // The running program goes on.
    assert.deepEqual(await call('plugin:app|version', {}), { ok: '0.1.2' });
  });

  test('an older or equal version is no update', async () => {
    for (const version of ['0.1.2', '0.1.1']) {
      release.version = version;
      assert.deepEqual(await call('plugin:updater|check', {}), { ok: null }, version);
    }
  });
});
