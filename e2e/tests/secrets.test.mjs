// API keys never stay in local storage: a key left there in plain text by an older version is
// moved into the native secret store at start, and the stored settings then hold "".
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { HOLD_STORAGE_UNTIL_RELOAD, START_PAGE, launchApp, waitFor, waitForAppRoot } from '../lib/harness.mjs';

let app;
before(async () => {
  app = await launchApp('secrets');
});
after(async () => {
  await app?.stop();
});

const storedKey = (driver) =>
  driver.executeScript(
    `const s = JSON.parse(localStorage.getItem('tarvolen-settings'));
     return s.state.providers.find((p) => p.id === 'deepseek').apiKey;`,
  );

test('a plaintext key in the stored settings moves into the secret store', async () => {
  const { driver } = app;
  await waitFor(() => driver.executeScript(`return localStorage.getItem('tarvolen-settings') !== null;`), {
    what: 'the settings to be stored',
  });
  await driver.executeScript(
    `const s = JSON.parse(localStorage.getItem('tarvolen-settings'));
     s.state.providers.find((p) => p.id === 'deepseek').apiKey = 'sk-plain-old';
     localStorage.setItem('tarvolen-settings', JSON.stringify(s));
     ${HOLD_STORAGE_UNTIL_RELOAD}`,
  );
  await driver.get(START_PAGE);
  await waitForAppRoot(driver);

  const secret = () =>
    driver.executeAsyncScript(
      `const done = arguments[0];
       window.__TARVOLEN__.core.invoke('secret_get', { key: 'provider:deepseek' }).then(done, (e) => done('ERR ' + e));`,
    );
  await waitFor(async () => (await secret()) === 'sk-plain-old', { what: 'the key in the secret store' });
  await waitFor(async () => (await storedKey(driver)) === '', { what: 'the plaintext key to leave local storage' });
});
