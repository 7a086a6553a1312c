// The interface, served from the host's embedded table, mounts in the main web view: on the
// start page and on any client route, which the host answers with the main page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ORIGIN, START_PAGE, byTestId, launchApp, waitFor, waitForAppRoot } from '../lib/harness.mjs';

const APP_NAME = '塔沃AI';
const VERSION = '0.1.2';

let app;
before(async () => {
  app = await launchApp('interface');
});
after(async () => {
  await app?.stop();
});

describe('interface mounts from the embedded table', () => {
  test('the start page is our own origin with the application title', async () => {
    const { driver } = app;
    await driver.get(START_PAGE);
    const root = await waitForAppRoot(driver);
    assert.equal(await driver.getCurrentUrl(), START_PAGE);
    assert.equal(await driver.getTitle(), APP_NAME);
    assert.equal(await root.isDisplayed(), true);
  });

  test('the rendered interface shows the version', async () => {
    const { driver } = app;
    await driver.get(START_PAGE);
    await waitForAppRoot(driver);
    // The version line comes with the welcome screen, a moment after the root mounts.
    const version = await waitFor(async () => (await driver.findElements(byTestId('app-version')))[0], { what: 'the version line' });
    const text = await version.getText();
    // Whole version only: "0.1.20" or "10.1.2" must not pass.
    assert.match(text, new RegExp(`(^|[^0-9.])${VERSION.replaceAll('.', '\\.')}($|[^0-9.])`));
  });

  for (const route of ['/some/route', '/some/deeper/route?tab=1']) {
    test(`it mounts on a route with no file behind it: ${route}`, async () => {
      const { driver } = app;
      await driver.get(ORIGIN + route);
      const root = await waitForAppRoot(driver);
      // The address stays as asked, so the interface can route on it.
      assert.equal(await driver.getCurrentUrl(), ORIGIN + route);
      assert.equal(await driver.getTitle(), APP_NAME);
      assert.equal(await root.isDisplayed(), true);
    });
  }
});
