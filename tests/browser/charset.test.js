// A full name typed in other scripts than Latin: the browser must read the
// pages as UTF-8, send the name's own bytes (not character references) and
// show it back unchanged.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { bodyText, cgi, literal, openBrowser, screenshot, sql } from './support.js';

const uname = 'nihongo';
const fullName = '日本語 Ünïcødé';
const listUrl = cgi('/UM?NS=SuperUser');

const storedFullName = () =>
  sql(`select full_name from users where namespace = 'SuperUser' and uname = ${literal(uname)};`)[0]
    ?.full_name;

let browser;
let page;

before(async () => {
  sql(`delete from users where namespace = 'SuperUser' and uname = ${literal(uname)};`);
  browser = await openBrowser();
  page = browser.page;
});

after(async () => {
  await browser?.close();
  sql(`delete from users where namespace = 'SuperUser' and uname = ${literal(uname)};`);
});

async function submit(locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

async function chooseOnList(action) {
  await page.goto(listUrl);
  if (action !== 'ADD') await page.locator('select[name=uname]').selectOption({ label: uname });
  await page.locator(`input[type=radio][name=ACTION][value=${action}]`).check();
  await submit(page.locator('input[type=submit][value=Execute]'));
}

test('a full name in non-Latin letters is stored as typed and shown on the view page', async () => {
  await chooseOnList('ADD');
  assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
  await page.locator('input[name=UNAME]').fill(uname);
  await page.locator('input[name=FULL_NAME]').fill(fullName);
  await page.locator('input[name=PASSWD]').fill('Nihon9pw');
  await submit(page.locator('input[type=submit][value=Execute]'));
  assert.ok((await bodyText(page)).includes(`New user '${uname}' added`));
  assert.equal(storedFullName(), fullName);

  await chooseOnList('VIEW');
  assert.match(await bodyText(page), /View User/);
  const cells = await page.locator('td').allInnerTexts();
  assert.ok(cells.includes(fullName), `cells: ${JSON.stringify(cells)}`);
  await screenshot(page, 'view-user-non-latin');
});
