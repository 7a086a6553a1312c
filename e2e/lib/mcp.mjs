// The published MCP servers the tests run (installed as dev dependencies of e2e/, never
// fetched by a test), remote ones started on 127.0.0.1, and the MCP panel as a person uses it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { E2E_DIR, byTestId, screenshot, waitFor, clickWhenReady } from './harness.mjs';
import { clickInSidebar, exists, still, textOf } from './chat.mjs';

const modules = path.join(E2E_DIR, 'node_modules', '@modelcontextprotocol');
export const EVERYTHING_SERVER = path.join(modules, 'server-everything', 'dist', 'index.js');
export const FILESYSTEM_SERVER = path.join(modules, 'server-filesystem', 'dist', 'index.js');
const LOOPBACK_ONLY = pathToFileURL(path.join(E2E_DIR, 'lib', 'loopback-only.mjs')).href;

for (const file of [EVERYTHING_SERVER, FILESYSTEM_SERVER]) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: run npm ci in e2e/ (make test does)`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/**
 * The everything server in one of its remote modes ("sse" or "streamableHttp") on a free
 * loopback port. Answers {url (the endpoint), output(), close()}.
 */
export async function startRemoteEverything(mode) {
  const port = await freePort();
  const child = spawn(process.execPath, ['--import', LOOPBACK_ONLY, EVERYTHING_SERVER, mode], {
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw Object.assign(new Error(`server exited: ${output}`), { final: true });
      return new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => {
          socket.destroy();
          resolve(true);
        });
        socket.on('error', () => resolve(false));
      });
    },
    { timeout: 15000, what: `the ${mode} server on port ${port}` },
  );
  return {
    url: `http://127.0.0.1:${port}/${mode === 'sse' ? 'sse' : 'mcp'}`,
    output: () => output,
    async close() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Processes whose command line holds `marker` (an argument the test gave the server). */
export function processesWith(marker) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (cmdline.includes(marker)) found.push(Number(entry));
  }
  return found;
}

/** Opens the toolbox on its MCP tab from the sidebar. */
export async function openMcpPanel(driver) {
  // Clicks while the view still settles are tried again.
  await waitFor(
    async () => {
      if (await exists(driver, 'mcp-panel')) return true;
      if (await exists(driver, 'toolbox-tab-mcp')) await clickWhenReady(driver, byTestId('toolbox-tab-mcp'), { what: 'the MCP tab' });
      else await clickInSidebar(driver, byTestId('nav-toolbox'), 'the toolbox button');
      return false;
    },
    { timeout: 30000, interval: 300, what: 'the MCP panel' },
  );
}

/** Types into a field as a person does (the old text selected and replaced). */
export async function typeInto(driver, testId, text) {
  const field = await driver.findElement(byTestId(testId));
  await field.clear();
  await field.sendKeys(text);
}

/** Opens the add dialog with the panel's "+"; a click while the view still settles is tried again. */
async function openAddDialog(driver) {
  await waitFor(
    async () => {
      if (await exists(driver, 'mcp-dialog')) return true;
      await clickWhenReady(driver, byTestId('mcp-add'));
      return false;
    },
    { interval: 300, what: 'the add dialog' },
  );
  await still();
}

/** Adds a server through the dialog's form; `shot` names a screenshot of the filled form. */
export async function addServerByForm(driver, { name, command, args, url, shot }) {
  await openAddDialog(driver);
  await typeInto(driver, 'mcp-form-name', name);
  if (url) {
    await clickWhenReady(driver, byTestId('mcp-form-transport-http'));
    await typeInto(driver, 'mcp-form-url', url);
  } else {
    await typeInto(driver, 'mcp-form-command', command);
    await typeInto(driver, 'mcp-form-args', args);
  }
  if (shot) await screenshot(driver, shot);
  await clickWhenReady(driver, byTestId('mcp-dialog-save'));
  await waitFor(async () => !(await exists(driver, 'mcp-dialog')), { what: 'the dialog to close' });
}

/** Adds servers by pasting another client's JSON configuration. */
export async function addServersByJson(driver, json) {
  await openAddDialog(driver);
  await clickWhenReady(driver, byTestId('mcp-dialog-mode-json'));
  await typeInto(driver, 'mcp-json', JSON.stringify(json, null, 2));
  await still();
  await clickWhenReady(driver, byTestId('mcp-dialog-save'));
  await waitFor(async () => !(await exists(driver, 'mcp-dialog')), { what: 'the dialog to close' });
}

/** Waits for the selected server's state text. */
export function waitForStatus(driver, status, timeout = 60000) {
  return waitFor(
    async () => {
      const [el] = await driver.findElements(byTestId('mcp-server-status'));
      return el && (await el.getAttribute('data-status')) === status;
    },
    { timeout, what: `the server to be ${status}` },
  ).catch(async (error) => {
    const shown = await textOf(driver, 'mcp-error');
    throw new Error(`${error.message}; shown error: ${shown}`);
  });
}

/** The selected server's log lines, opening the log first. */
export async function serverLog(driver) {
  if (!(await exists(driver, 'mcp-log'))) await clickWhenReady(driver, byTestId('mcp-logs-toggle'));
  return driver.executeScript(
    'return [...document.querySelectorAll(\'[data-testid="mcp-log-message"]\')].map((el) => el.textContent);',
  );
}
