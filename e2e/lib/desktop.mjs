// A desktop on the test's X server: a window manager (openbox), optionally a compositing
// manager (xcompmgr), X programs as targets, and what xwininfo, xdotool and ImageMagick say
// about the screen.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { waitFor } from './harness.mjs';

export function desktopOn(envr) {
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

  // An X program on the test's display; its output (both streams) goes to `logFile`.
  function program(cmd, args, logFile, env = {}) {
    const out = logFile ? fs.openSync(logFile, 'w') : 'ignore';
    const child = spawn(cmd, args, { env: { ...envr.env, ...env }, stdio: ['ignore', out, out], detached: true });
    if (typeof out === 'number') fs.closeSync(out);
    child.on('error', () => {});
    programs.push(child);
    return child;
  }

  const findWindow = (name) =>
    waitFor(() => tryRun('xdotool', 'search', '--onlyvisible', '--name', name).split('\n').filter(Boolean)[0], {
      what: `a window named ${name}`,
    });

  function windowInfo(id) {
    const text = tryRun('xwininfo', '-shape', '-id', String(id));
    const num = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    return {
      exists: text !== '',
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
      viewable: /Map State: IsViewable/.test(text),
      overrideRedirect: /Override Redirect State: yes/.test(text),
      shaped: !/No window shape defined/.test(text),
    };
  }

  // xmessage's buttons, left to right: windows of their own in a row below the text.
  function xmessageButtons(id) {
    const tree = tryRun('xwininfo', '-tree', '-id', String(id));
    const children = [...tree.matchAll(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/g)].map((m) => ({
      width: +m[1],
      height: +m[2],
      x: +m[3],
      y: +m[4],
    }));
    const row = Math.max(...children.map((c) => c.y));
    return children.filter((c) => c.y === row).sort((a, b) => a.x - b.x);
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

  // Red, green and blue of one pixel of a PNG given as Base64.
  function pixelOf(base64, x, y) {
    const text = execFileSync('convert', ['png:-', '-format', `%[pixel:p{${x},${y}}]`, 'info:'], {
      input: Buffer.from(base64, 'base64'),
    }).toString();
    const [r, g, b] = text.match(/\d+/g).map(Number);
    return { r, g, b };
  }

  // The mean red, green and blue (0 to 1) of a PNG given as Base64.
  function meanOf(base64) {
    const text = execFileSync('convert', ['png:-', '-format', '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]', 'info:'], {
      input: Buffer.from(base64, 'base64'),
    }).toString();
    const [r, g, b] = text.trim().split(/\s+/).map(Number);
    return { r, g, b };
  }

  return {
    run,
    tryRun,
    program,
    findWindow,
    windowInfo,
    xmessageButtons,
    stacking,
    topShown,
    pixelOf,
    meanOf,

    // Starts openbox (and xcompmgr when asked). The window manager has started once it takes
    // a new window into its list; a window mapped a moment before that is never managed, so
    // the probe is tried again.
    async start({ compositor = false } = {}) {
      program('openbox', ['--sm-disable']);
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
      if (compositor) {
        // xcompmgr names the window that owns the compositing-manager selection after itself.
        program('xcompmgr', []);
        await waitFor(() => tryRun('xdotool', 'search', '--name', '^xcompmgr$').trim(), {
          what: 'the compositing manager',
        });
      }
    },

    stop() {
      for (const child of programs.splice(0)) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    },
  };
}
