// The tray, the main window and the exit path through the real application: a stand-in
// tray host on the private session bus (it owns the StatusNotifierWatcher name and reads
// the item and its dbusmenu menu the way a desktop panel does), the window's mapping and
// focus on the X server, close requests sent as a window manager sends them, and the exit
// status of the program itself.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolen-window-'));

// The program runs through a wrapper that writes down its exit status, one line per run.
const realBinary = path.resolve(process.env.TARVOLEN_BINARY || path.join(here, '..', '..', 'build', 'tarvolen'));
const exitLog = path.join(work, 'exit-status');
const wrapper = path.join(work, 'tarvolen');
fs.writeFileSync(wrapper, `#!/bin/sh\n'${realBinary}' "$@"\necho $? >> '${exitLog}'\n`, { mode: 0o755 });
process.env.TARVOLEN_BINARY = wrapper;
const { invoke, screenshot, startEnvironment, waitFor, waitForBridge } = await import('../lib/harness.mjs');

const exitStatuses = () => (fs.existsSync(exitLog) ? fs.readFileSync(exitLog, 'utf8').split('\n').filter(Boolean) : []);

// The tray host stand-in, in Python with GLib's D-Bus: JSON requests on standard input,
// one JSON answer per line.
const TRAY_HOST = String.raw`
import ctypes, json, sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
</interface></node>'''

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
registered, signals, watcher = [], [], [None]

def plain(v):
    if isinstance(v, GLib.Variant):
        v = v.unpack()
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    return v

def dbus(method, args):
    return bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method, args,
                         None, Gio.DBusCallFlags.NONE, 5000, None).unpack()

def call(service, path, iface, method, sig, args):
    return bus.call_sync(service, path, iface, method, GLib.Variant(sig, tuple(args)) if sig else None, None,
                         Gio.DBusCallFlags.NONE, 5000, None)

def on_watcher_call(conn, sender, path, iface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        registered.append({'service': params.unpack()[0], 'sender': sender})
    invocation.return_value(None)

def on_signal(conn, sender, path, iface, member, params):
    if iface in (ITEM, MENU):
        signals.append({'sender': sender, 'member': member, 'args': plain(params)})

def props(service):
    p = plain(call(service, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'GetAll', '(s)', [ITEM]))[0]
    p['IconPixmap'] = [[w, h, len(data)] for w, h, data in p['IconPixmap']]
    return p

def layout(service, path):
    rev, (root, root_props, children) = plain(call(service, path, MENU, 'GetLayout', '(iias)', [0, -1, []]))
    return [{'id': c[0], 'label': c[1].get('label', ''), 'enabled': c[1].get('enabled', True),
             'type': c[1].get('type', 'standard'), 'children': len(c[2])} for c in children]

# A close request as a window manager sends it: WM_DELETE_WINDOW in a WM_PROTOCOLS message.
def close_window(xid):
    x = ctypes.cdll.LoadLibrary('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
    class XEvent(ctypes.Union):
        _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
    d = x.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33
    ev.xclient.window = xid
    ev.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
    x.XSendEvent(d, xid, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)

def handle(r):
    op = r['op']
    if op == 'own_watcher':
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        watcher[0] = bus.register_object('/StatusNotifierWatcher', node.interfaces[0], on_watcher_call, None, None)
        return dbus('RequestName', GLib.Variant('(su)', (WATCHER, 4)))[0] == 1
    if op == 'drop_watcher':
        dbus('ReleaseName', GLib.Variant('(s)', (WATCHER,)))
        bus.unregister_object(watcher[0])
        registered.clear()
        return True
    if op == 'registered':
        return registered
    if op == 'forget':
        registered.clear()
        return True
    if op == 'signals':
        out = list(signals)
        signals.clear()
        return out
    if op == 'names':
        return dbus('ListNames', None)[0]
    if op == 'pid':
        return dbus('GetConnectionUnixProcessID', GLib.Variant('(s)', (r['name'],)))[0]
    if op == 'props':
        return props(r['service'])
    if op == 'layout':
        return layout(r['service'], r['path'])
    if op == 'click_item':
        call(r['service'], r['path'], MENU, 'Event', '(isvu)', [r['item'], 'clicked', GLib.Variant('i', 0), 0])
        return True
    if op == 'item_call':
        call(r['service'], '/StatusNotifierItem', ITEM, r['method'], r.get('sig'), r.get('args', []))
        return True
    if op == 'close_window':
        close_window(r['xid'])
        return True
    raise ValueError('unknown op ' + op)

def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    r = json.loads(line)
    try:
        answer = {'id': r['id'], 'ok': handle(r)}
    except Exception as e:
        answer = {'id': r['id'], 'err': str(e)}
    sys.stdout.write(json.dumps(answer, ensure_ascii=False) + '\n')
    sys.stdout.flush()
    return True

bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
print(json.dumps({'id': 0, 'ok': 'ready'}), flush=True)
loop.run()
`;

function startTrayHost(env, logFile) {
  const log = fs.openSync(logFile, 'a');
  const child = spawn('/usr/bin/python3', ['-c', TRAY_HOST], { env, stdio: ['pipe', 'pipe', log] });
  fs.closeSync(log);
  const waiting = new Map();
  let ended = null;
  let buf = '';
  let next = 1;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buf += chunk;
    for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
      const answer = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      waiting.get(answer.id)?.(answer);
      waiting.delete(answer.id);
    }
  });
  const ready = new Promise((resolve, reject) =>
    waiting.set(0, (a) => ('err' in a ? reject(new Error(`tray host stand-in: ${a.err}`)) : resolve())));
  const end = (why) => {
    ended ??= why;
    for (const [, resolve] of waiting) resolve({ err: ended });
    waiting.clear();
  };
  child.on('error', (err) => end(`/usr/bin/python3 with GLib (python3-gi): ${err.message}`));
  child.on('exit', (code) => end(`ended with status ${code} (log: ${logFile})`));
  child.stdin.on('error', () => {}); // reported through `ended`
  return {
    child,
    ready,
    async ask(op, args = {}) {
      const id = next++;
      const answer = ended
        ? { err: ended }
        : await new Promise((resolve) => {
          waiting.set(id, resolve);
          child.stdin.write(JSON.stringify({ id, op, ...args }) + '\n');
        });
      if ('err' in answer) throw new Error(`tray host ${op}: ${answer.err}`);
      return answer.ok;
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

const SHOW = { label: 'Show Tarvolen AI / 显示窗口', enabled: true };
const QUIT = { label: 'Quit / 退出', enabled: true };
const SEP = { label: '────────────', enabled: false };
// Once started, the page mirrors its channels and active triggers into the menu; with none that
// adds only the separator above the two actions. The checks of the actions accept either.
const actions = (items) => (items[0]?.label === SEP.label ? items.slice(1) : items);
const DATA_DIR = ['Library', 'Application Support', 'ai.tarvolen.desktop'];

let envr;
let host;
let app; // { driver, service, pid, xid } of the running program

const call = (cmd, args) => invoke(app.driver, cmd, args);
const xdotool = (...args) => {
  try {
    return execFileSync('xdotool', args, { env: envr.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return ''; // xdotool fails when nothing matches
  }
};
const visibleWindows = () => xdotool('search', '--onlyvisible', '--pid', String(app.pid)).split('\n').filter(Boolean);
const isMapped = () => visibleWindows().includes(String(app.xid));
const focusedWindow = () => xdotool('getwindowfocus');
const layout = () => host.ask('layout', { service: app.service, path: '/MenuBar' });
const labels = (items) => items.map(({ label, enabled }) => ({ label, enabled }));
const props = () => host.ask('props', { service: app.service });
const alive = (pid) => {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').match(/^\d+ \(.*\) Z/);
  } catch {
    return false;
  }
};
const logText = () => fs.readFileSync(envr.log, 'utf8');

// Starts the program and waits for its page, its tray item and its mapped main window.
async function startApp() {
  if (app) await app.driver.quit().catch(() => {}); // the last program's session, ended or not
  await host.ask('forget');
  const driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await waitForBridge(driver);
  const [item] = await waitFor(async () => {
    const r = await host.ask('registered');
    return r.length && r;
  }, { what: 'the tray item to register with the watcher' });
  const pid = await host.ask('pid', { name: item.sender });
  app = { driver, service: item.service, pid };
  app.xid = await waitFor(() => visibleWindows()[0], { what: 'the main window to be mapped' });
  // The page mirrors its channels and triggers into the tray menu once it has started (and
  // again 500 ms after a change): let that settle, or it lands in the middle of a test's own
  // menu calls.
  try {
    await waitFor(async () => labels(await layout()).some((item) => item.label === SEP.label), {
      what: "the page's first tray menu",
    });
  } catch (error) {
    // What the page got to, for the next reader of a failed start.
    const state = await driver
      .executeScript(`return { root: !!document.querySelector('[data-testid="app-root"]'), view: document.querySelector('[data-testid="app-root"]')?.dataset.view ?? null, ready: document.readyState };`)
      .catch((e) => ({ unreadable: String(e?.message ?? e) }));
    await screenshot(driver, 'window-start-failed').catch(() => {});
    error.message += `; page: ${JSON.stringify(state)}; menu now: ${JSON.stringify(labels(await layout().catch(() => [])))}`;
    throw error;
  }
  await new Promise((resolve) => setTimeout(resolve, 1500));
  // The page writes down every close request it hears of.
  await driver.executeAsyncScript(`const done = arguments[0];
    window.__closeRequests = [];
    window.__TARVOLEN__.event.listen('close-requested', (e) => window.__closeRequests.push(e)).then(() => done());`);
  return app;
}

async function menuItem(label) {
  const item = (await layout()).find((i) => i.label === label);
  assert.ok(item, `menu item ${label}`);
  return item.id;
}

async function waitShownAndFocused(what) {
  await waitFor(() => isMapped() && focusedWindow() === String(app.xid), { timeout: 10000, what });
  assert.deepEqual(await call('plugin:window|is_focused'), { ok: true });
}

before(async () => {
  envr = await startEnvironment('window');
  host = startTrayHost(envr.env, envr.log);
  await host.ready;
  assert.equal(await host.ask('own_watcher'), true);
  await startApp();
});
after(async () => {
  host?.stop();
  await envr?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the tray item registers with the tray host and starts with its icon, tooltip and two actions', async () => {
  assert.match(app.service, /^org\.kde\.StatusNotifierItem-\d+-1$/);
  const p = await props();
  assert.deepEqual(
    {
      status: p.Status, itemIsMenu: p.ItemIsMenu, menu: p.Menu, tooltip: p.ToolTip[2], title: p.XAyatanaLabel,
      icon: p.IconPixmap,
    },
    { status: 'Active', itemIsMenu: false, menu: '/MenuBar', tooltip: 'Tarvolen AI', title: '', icon: [[32, 32, 4096]] },
  );
  assert.deepEqual(actions(labels(await layout())), [SHOW, QUIT]);

  // A tray host that starts after the program (a restarted panel) is told about it too.
  await host.ask('drop_watcher');
  await host.ask('own_watcher');
  const again = await waitFor(async () => (await host.ask('registered'))[0], { what: 'registration with the new watcher' });
  assert.equal(again.service, app.service);
});

test('update_tray_menu replaces the whole menu with the channel lines, the triggers line and the actions', async () => {
  const channels = [
    { platform: 'feishu', label: '● Feishu', sessions: 2 },
    { platform: 'slack', label: '○ my_bot', sessions: 0, extra: 'ignored' },
  ];
  const full = [
    { label: '── IM ──', enabled: false },
    { label: '  ● Feishu · 2 sessions', enabled: false },
    // dbusmenu reads "_" as an access-key mark; the doubled one is shown as one underscore.
    { label: '  ○ my__bot · 0 sessions', enabled: false },
    { label: '⚡ 3 triggers active', enabled: false },
    SEP,
    SHOW,
    QUIT,
  ];
  // The page's own first mirror must not land between the calls below.
  await waitFor(async () => labels(await layout())[0]?.label === SEP.label, { what: "the page's own menu" });
  await host.ask('signals');
  for (let i = 0; i < 2; i++) {
    assert.deepEqual(await call('update_tray_menu', { imChannels: channels, triggerCount: 3 }), { ok: null });
    assert.deepEqual(labels(await layout()), full, `after call ${i + 1}`);
  }
  // The signals come over D-Bus on their own time: gather them until both arrived.
  let updates = 0;
  await waitFor(async () => {
    updates += (await host.ask('signals')).filter((s) => s.member === 'LayoutUpdated').length;
    return updates >= 2;
  }, { what: 'the tray host told twice that the layout changed' });
  assert.ok((await layout()).every((item) => item.type === 'standard' && item.children === 0));

  // Clicking the disabled lines does nothing.
  for (const label of [full[1].label, SEP.label, full[3].label]) {
    await host.ask('click_item', { service: app.service, path: '/MenuBar', item: await menuItem(label) });
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(isMapped() && alive(app.pid));

  // A malformed call is refused and leaves the menu as it was.
  assert.deepEqual(
    await call('update_tray_menu', { imChannels: [{ platform: 'x', sessions: 1 }], triggerCount: 0 }),
    { err: 'invalid args `imChannels` for command `update_tray_menu`: missing field `label`', errType: 'string',
      errText: 'invalid args `imChannels` for command `update_tray_menu`: missing field `label`' },
  );
  assert.deepEqual(labels(await layout()), full);

  assert.deepEqual(await call('update_tray_menu', { imChannels: [], triggerCount: 0 }), { ok: null });
  assert.deepEqual(labels(await layout()), [SEP, SHOW, QUIT]);
});

test('update_tray_notice_count shows the count beside the icon and in the tooltip', async () => {
  await host.ask('signals');
  assert.deepEqual(await call('update_tray_notice_count', { count: 12 }), { ok: null });
  let p = await props();
  assert.deepEqual([p.XAyatanaLabel, p.ToolTip[2]], ['12', 'Tarvolen AI — 12 pending']);
  // The item's own signals: the menu beside it may say at any moment that its layout changed
  // (the page mirrors its channels into it again a while after a change).
  // They come over D-Bus on their own time, like the menu's: gather them until two arrived.
  const MENU_SIGNALS = new Set(['LayoutUpdated', 'ItemsPropertiesUpdated', 'ItemActivationRequested']);
  const seen = [];
  await waitFor(async () => {
    const signals = await host.ask('signals');
    seen.push(...signals.filter((s) => !MENU_SIGNALS.has(s.member)).map((s) => [s.member, s.args]));
    return seen.length >= 2;
  }, { what: "the tray host told of the item's new label and tooltip" });
  assert.deepEqual(seen, [['XAyatanaNewLabel', ['12', '12']], ['NewToolTip', []]]);

  assert.deepEqual(await call('update_tray_notice_count', { count: 0 }), { ok: null });
  p = await props();
  assert.deepEqual([p.XAyatanaLabel, p.ToolTip[2]], ['', 'Tarvolen AI']);
});

test('a close request is refused and reaches the page as close-requested', async () => {
  const requests = () => app.driver.executeScript('return window.__closeRequests;');
  await host.ask('close_window', { xid: Number(app.xid) });
  await waitFor(async () => (await requests()).length === 1, { what: 'close-requested after WM_DELETE_WINDOW' });
  // A programmatic close is a close request too.
  assert.deepEqual(await call('plugin:window|close'), { ok: null });
  await waitFor(async () => (await requests()).length === 2, { what: 'close-requested after plugin:window|close' });
  for (const r of await requests()) assert.deepEqual({ event: r.event, payload: r.payload }, { event: 'close-requested', payload: null });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(isMapped(), 'the window stays open');
  await screenshot(app.driver, 'window-after-close-request');
});

test('window_hide and window_show, the tray icon click and the tray menu show item', async () => {
  const hide = async () => {
    assert.deepEqual(await call('window_hide'), { ok: null });
    await waitFor(() => !isMapped(), { timeout: 10000, what: 'the window to be unmapped' });
  };
  await hide();
  assert.deepEqual(await call('window_hide'), { ok: null });
  assert.ok(!isMapped() && alive(app.pid));

  assert.deepEqual(await call('window_show'), { ok: null });
  await waitShownAndFocused('window_show to map and focus the window');

  await hide();
  await host.ask('item_call', { service: app.service, method: 'Activate', sig: '(ii)', args: [10, 10] });
  await waitShownAndFocused('a left click on the tray icon to show the window');

  await hide();
  // The middle button and the menu's own button leave the window hidden.
  await host.ask('item_call', { service: app.service, method: 'SecondaryActivate', sig: '(ii)', args: [10, 10] });
  await host.ask('item_call', { service: app.service, method: 'ContextMenu', sig: '(ii)', args: [10, 10] });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(!isMapped());
  await host.ask('click_item', { service: app.service, path: '/MenuBar', item: await menuItem(SHOW.label) });
  await waitShownAndFocused('the tray menu show item to show the window');
  await screenshot(app.driver, 'window-shown-again');
});

test('app_exit kills the MCP servers and ends the program with status 0', async () => {
  for (const id of ['srv-a', 'srv-b']) {
    assert.deepEqual(await call('mcp_spawn', { id, command: 'sleep', args: ['300'], env: {} }), { ok: null });
  }
  const children = await waitFor(() => {
    const kids = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((e) => {
      try {
        const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
        return stat.includes('(sleep)') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === app.pid;
      } catch {
        return false;
      }
    });
    return kids.length === 2 && kids.map(Number);
  }, { what: 'two MCP server processes' });

  const runs = exitStatuses().length;
  // Called after this script has returned: the page ends with the program and may not live
  // to see the answer, nor the driver the script's.
  await app.driver.executeScript('setTimeout(() => window.__TARVOLEN__.core.invoke("app_exit"), 100);');
  await waitFor(() => exitStatuses().length > runs, { what: 'the program to end' });
  assert.equal(exitStatuses().at(-1), '0');
  for (const pid of children) assert.ok(!alive(pid), `MCP server ${pid} ended`);
  const log = logText();
  assert.match(log, /^\[MCP\] Killed process on exit: srv-a$/m);
  assert.match(log, /^\[MCP\] Killed process on exit: srv-b$/m);
  assert.ok(!(await host.ask('names')).includes(app.service), 'the tray item left the bus');
});

test("the tray menu's quit item ends the program with status 0", async () => {
  await startApp();
  const runs = exitStatuses().length;
  await host.ask('click_item', { service: app.service, path: '/MenuBar', item: await menuItem(QUIT.label) });
  await waitFor(() => exitStatuses().length > runs, { what: 'the program to end' });
  assert.equal(exitStatuses().at(-1), '0');
});

test('a broken secrets.bin is logged, the secrets go to the fallback file, and the program runs on', async () => {
  const dataDir = path.join(envr.dirs.home, ...DATA_DIR);
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'secrets.bin'), 'not a secret file');
  const logStart = logText().length;
  await startApp();
  assert.match(logText().slice(logStart), /^\[secrets\] Failed to load secret store: .+\. Starting with empty store\.$/m);
  assert.deepEqual(await call('secret_set', { key: 'probe', value: 'kept' }), { ok: null });
  assert.ok(fs.existsSync(path.join(envr.dirs.runtime, 'tarvolen-secrets-fallback.bin')));
  assert.equal(fs.readFileSync(path.join(dataDir, 'secrets.bin'), 'utf8'), 'not a secret file');
  assert.deepEqual(actions(labels(await layout())), [SHOW, QUIT]);
  await screenshot(app.driver, 'window-broken-secrets');
  await host.ask('click_item', { service: app.service, path: '/MenuBar', item: await menuItem(QUIT.label) });
  await waitFor(() => !alive(app.pid), { what: 'the program to end' });
});

test('a plain file where the data directory belongs is logged, and the program runs on without notices', async () => {
  const dataDir = path.join(envr.dirs.home, ...DATA_DIR);
  fs.rmSync(dataDir, { recursive: true, force: true });
  fs.writeFileSync(dataDir, 'in the way');
  const logStart = logText().length;
  await startApp();
  assert.match(
    logText().slice(logStart),
    /^\[notice_db\] Failed to init: Failed to create notice DB dir: .+\. Audit\/inbox will be unavailable\.$/m,
  );
  const r = await call('notice_inbox_pending', { now: 0 });
  assert.equal(r.err, 'Notice DB not initialized');
  assert.ok(isMapped());
  assert.deepEqual(actions(labels(await layout())), [SHOW, QUIT]);
  assert.deepEqual(await call('update_tray_notice_count', { count: 3 }), { ok: null });
  assert.equal((await props()).XAyatanaLabel, '3');
  await screenshot(app.driver, 'window-data-dir-is-a-file');
});
