// Refused credentials and the forced log-out: both must end in a 401 that
// names the realm, so that the browser asks for credentials again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bodyText, cgi, openBrowser, screenshot, server } from './support.js';

const realm = `Basic realm=" 'Vantry' "`;

test('a wrong password is refused with 401 and the realm', async () => {
  const browser = await openBrowser({ username: server.user, password: 'not-the-password' });
  try {
    const response = await browser.context.request.get(cgi());
    assert.equal(response.status(), 401);
    assert.equal(response.headers()['www-authenticate'], realm);
  } finally {
    await browser.close();
  }
});

test('the forced log-out explains itself, then answers 401', async () => {
  const browser = await openBrowser();
  const { page } = browser;
  try {
    await page.goto(cgi());
    await Promise.all([page.waitForEvent('load'), page.locator('input[type=submit][value=Enter]').click()]);
    await Promise.all([page.waitForEvent('load'), page.getByRole('link', { name: 'Forced Log Out' }).click()]);
    assert.match(await bodyText(page), /enter\s+an invalid username or password/);
    await screenshot(page, 'forced-logout');

    const logOut = await page.getByRole('link', { name: 'Log Out', exact: true }).getAttribute('href');
    assert.equal(logOut, '/cgi-bin/vantry/LO/LO');
    // Chromium would only report that the credentials failed; the request
    // API shows the answer itself.
    const response = await browser.context.request.get(new URL(logOut, server.url).href);
    assert.equal(response.status(), 401);
    assert.equal(response.headers()['www-authenticate'], realm);
    assert.match(await response.text(), /Access Denied/);
  } finally {
    await browser.close();
  }
});
