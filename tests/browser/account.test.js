// The demo's visitor on his self-service page: he sees his group and the
// area that admits him, changes his password through the form, reads the
// confirmation, and the gate takes the new password.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bodyText, openBrowser, screenshot, server } from './support.js';

const visitor = {
  username: process.env.VANTRY_TEST_SAMPLE_USER,
  password: process.env.VANTRY_TEST_SAMPLE_PASSWORD,
};
const account = `${server.url}/account/`;

test('the visitor changes his password through the form', async () => {
  assert.ok(visitor.username && visitor.password, 'run through scripts/test-browser');
  const fresh = `${visitor.password}-new`;
  const browser = await openBrowser(visitor);
  const { page } = browser;
  try {
    await page.setViewportSize({ width: 375, height: 740 });
    await page.goto(account);
    const before = await bodyText(page);
    assert.match(before, /Demo visitor/);
    assert.match(before, /members/);
    assert.match(before, /Private pages/);
    const width = await page.evaluate(() => [
      document.documentElement.scrollWidth,
      document.documentElement.clientWidth,
    ]);
    assert.ok(width[0] <= width[1], `the page is wider than a phone: ${width}`);
    await screenshot(page, 'account-phone');

    await page.getByLabel('Current password').fill(visitor.password);
    await page.getByLabel(/^New password \(/).fill(fresh);
    await page.getByLabel('New password again').fill(fresh);
    await Promise.all([
      page.waitForEvent('load'),
      page.getByRole('button', { name: 'Change password' }).click(),
    ]);
    assert.match(await bodyText(page), /Your password has been changed/);
    await screenshot(page, 'account-changed');
    assert.deepEqual(browser.dialogs, []);
  } finally {
    await browser.close();
  }

  const after = await openBrowser({ username: visitor.username, password: fresh });
  try {
    const response = await after.context.request.get(`${server.url}/private/`);
    assert.equal(response.status(), 200, 'the gate takes the new password');
  } finally {
    await after.close();
  }
  const old = await openBrowser(visitor);
  try {
    const response = await old.context.request.get(`${server.url}/private/`);
    assert.equal(response.status(), 401, 'the gate refuses the old password');
  } finally {
    await old.close();
  }
});
