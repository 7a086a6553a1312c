// The page's local storage lives under the data directory and survives a restart of the
// application (the interface's stores are persisted there).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { START_PAGE, screenshot, startEnvironment, waitForBridge } from '../lib/harness.mjs';

let envr;
before(async () => {
  envr = await startEnvironment('storage');
});
after(async () => {
  await envr?.close();
});

async function session() {
  const driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await driver.get(START_PAGE);
  await waitForBridge(driver);
  return driver;
}

test('local storage written in one run is read in the next', async () => {
  const first = await session();
  const value = `kept-${Date.now()}`;
  await first.executeScript('localStorage.setItem("tarvolen-e2e-probe", arguments[0]);', value);
  // Ending the session closes the application; the driver may report its window gone.
  await first.quit().catch(() => {});

  const second = await session();
  const read = await second.executeScript('return localStorage.getItem("tarvolen-e2e-probe");');
  await screenshot(second, 'storage');
  await second.quit().catch(() => {});
  assert.equal(read, value);
});
