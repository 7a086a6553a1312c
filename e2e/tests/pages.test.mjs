// What the host answers for pages of its own origin: a fresh style nonce in every HTML answer,
// named by the answer's Content-Security-Policy, and the main page for routes with no file.
// Needs only a page of our origin, not the interface, so a broken interface does not hide these.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ORIGIN, launchApp } from '../lib/harness.mjs';

const PLACEHOLDER = '__TARVOLEN_STYLE_NONCE__';

let app;
before(async () => {
  app = await launchApp('pages', { ready: 'bridge' });
});
after(async () => {
  await app?.stop();
});

// Fetches a path of our origin from inside the page, as the page itself would.
function fetchInPage(path) {
  return app.driver.executeAsyncScript(
    `const [path, done] = arguments;
     fetch(path).then(
       async (r) => done({ status: r.status, csp: r.headers.get('content-security-policy'), text: await r.text() }),
       (e) => done({ error: String(e) }));`,
    path,
  );
}

const styleNonceOf = (html) => html.match(/<style\b[^>]*\bnonce="([^"]*)"/)?.[1];

function styleSrcNonces(csp) {
  const directive = csp
    .split(';')
    .map((d) => d.trim().split(/\s+/))
    .find(([name]) => name === 'style-src');
  assert.ok(directive, `no style-src directive in ${JSON.stringify(csp)}`);
  return directive.slice(1).flatMap((v) => v.match(/^'nonce-(.+)'$/)?.[1] ?? []);
}

describe('style nonces', () => {
  test('each load of a page gets a fresh nonce that its policy accepts', async () => {
    const { driver } = app;
    const loads = [];
    for (let i = 0; i < 2; i++) {
      await driver.get(`${ORIGIN}/overlay.html`);
      loads.push(
        await driver.executeScript(
          // The attribute reads empty once parsed; the property keeps the value. sheet is null
          // when the policy refused the element.
          `const s = document.querySelector('style');
           return s && { nonce: s.nonce, applied: s.sheet !== null };`,
        ),
      );
    }
    for (const load of loads) {
      assert.ok(load, 'overlay.html has no <style> element');
      assert.ok(load.nonce && load.nonce !== PLACEHOLDER, `nonce not filled in: ${JSON.stringify(load.nonce)}`);
      assert.equal(load.applied, true, 'the policy refused the page style');
    }
    assert.notEqual(loads[0].nonce, loads[1].nonce);
  });

  for (const page of ['/overlay.html', '/index.html']) {
    test(`${page}: the header's style-src names the nonce in the body, new each answer`, async () => {
      const answers = [await fetchInPage(page), await fetchInPage(page)];
      const nonces = answers.map((a) => {
        assert.equal(a.status, 200, a.error);
        assert.ok(a.csp, 'no Content-Security-Policy header');
        assert.ok(!a.text.includes(PLACEHOLDER), 'placeholder left in the body');
        const nonce = styleNonceOf(a.text);
        assert.ok(nonce, 'no <style nonce> in the body');
        assert.ok(styleSrcNonces(a.csp).includes(nonce), `style-src lacks 'nonce-${nonce}': ${a.csp}`);
        return nonce;
      });
      assert.notEqual(nonces[0], nonces[1]);
    });
  }
});

describe('a route with no file behind it answers the main page', () => {
  for (const route of ['/some/route', '/some/deeper/route?tab=1']) {
    test(route, async () => {
      const [routed, index] = [await fetchInPage(route), await fetchInPage('/index.html')];
      assert.equal(routed.status, 200, routed.error);
      assert.equal(index.status, 200, index.error);
      // The same document once each answer's own nonce is set aside.
      const plain = (r) => r.text.replaceAll(styleNonceOf(r.text), 'N');
      assert.equal(plain(routed), plain(index));
    });
  }
});
