// A management user who may manage areas, and nothing else, in a namespace
// whose name needs escaping: he defines an area with entries 1 and 3 (a group
// and the public), edits it to drop one entry and add another, views it and
// deletes it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bodyText, cgi, literal, openBrowser, screenshot, server, sql } from './support.js';

const namespace = "Areas & Co 'West'";
const area = { name: `Docs 'A&B' <v2>`, url: '/docs/?a=1&b="2"' };
const groups = ['R&D <lab>', 'staff'];
// Markup in an access-control text must come back as text.
const hostileAcl = `read "all" <img src=/none onerror="window.vantryInjected=1">`;
const PRIV_AREA = 2;

const ns = literal(namespace);

function setUp() {
  tearDown();
  sql(
    `insert into namespaces (namespace, descr) values (${ns}, 'browser test');` +
      `insert into perms (namespace, uname, level) values (${ns}, ${literal(server.user)}, ${PRIV_AREA});` +
      groups.map((g) => `insert into groups ("group", descr, namespace) values (${literal(g)}, '', ${ns});`).join(''),
  );
}

function tearDown() {
  sql(
    ['areas', 'area_acl', 'groups', 'perms', 'namespaces']
      .map((table) => `delete from ${table} where namespace = ${ns};`)
      .join(''),
  );
}

const areaRows = () => sql(`select name, url from areas where namespace = ${ns};`);
const entryRows = () =>
  sql(`select "offset", "group", acl from area_acl where namespace = ${ns} order by "offset";`);

async function navigate(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

describe(`area management in the namespace ${namespace}`, () => {
  let browser;
  let page;
  let areaManagementUrl;

  before(async () => {
    setUp();
    browser = await openBrowser();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    tearDown();
  });

  const snap = (label) => screenshot(page, label);
  const submit = (value = 'Execute') => navigate(page, page.locator(`input[type=submit][value=${value}]`));
  const row = (n) => ({
    index: page.locator(`select[name=INDEX_${n}]`),
    group: page.locator(`select[name=GROUP_${n}]`),
    acl: page.locator(`input[name=ACL_${n}]`),
  });
  const chosenText = (select) => select.evaluate((s) => s.options[s.selectedIndex].text);

  async function assertNoScriptRan() {
    assert.deepEqual(browser.dialogs, []);
    assert.equal(await page.evaluate(() => window.vantryInjected), undefined);
  }

  async function chooseOnList(action) {
    await page.goto(areaManagementUrl);
    if (action !== 'ADD') {
      await page.locator('select[name=AREA]').selectOption({ label: area.name });
    }
    await page.locator(`input[type=radio][name=ACTION][value=${action}]`).check();
    await submit();
  }

  test('area management opens from the namespace menu', async () => {
    await page.goto(cgi(`/MENU?NS=${encodeURIComponent(namespace)}`));
    await navigate(page, page.getByRole('link', { name: 'Area Management' }));
    areaManagementUrl = page.url();
    assert.match(await bodyText(page), /Area Management/);
    assert.equal(await page.locator('input[type=hidden][name=NS]').inputValue(), namespace);
    assert.equal(await page.locator('select[name=AREA] option').count(), 0);
    await snap('area-list');
  });

  test('adding an area with entries 1 and 3 stores both', async () => {
    await chooseOnList('ADD');
    assert.match(await bodyText(page), /Add Area/);
    const offered = await row(1).group.locator('option').evaluateAll((options) => options.map((o) => o.text));
    assert.deepEqual(offered, ['** Public **', ...groups]);

    await page.locator('input[name=NAME]').fill(area.name);
    await page.locator('input[name=URL]').fill(area.url);
    await row(1).index.selectOption('1');
    await row(1).group.selectOption({ label: groups[0] });
    await row(1).acl.fill(hostileAcl);
    await row(3).index.selectOption('3');
    await row(3).acl.fill('everyone');
    await snap('add-form');
    await submit();

    assert.match(await bodyText(page), /New area added/);
    assert.deepEqual(areaRows(), [area]);
    assert.deepEqual(entryRows(), [
      { offset: 1, group: groups[0], acl: hostileAcl },
      { offset: 3, group: '** Public **', acl: 'everyone' },
    ]);
    await assertNoScriptRan();
  });

  test('the edit form shows the entries in their rows', async () => {
    await chooseOnList('EDIT');
    assert.match(await bodyText(page), /Edit Area/);
    assert.equal(await page.locator('input[name=NAME]').inputValue(), area.name);
    assert.equal(await page.locator('input[name=URL]').inputValue(), area.url);
    assert.equal(await page.locator('input[type=hidden][name=OLD_NAME]').inputValue(), area.name);
    const shown = [];
    for (let n = 1; n <= 5; n += 1) {
      shown.push([await chosenText(row(n).index), await chosenText(row(n).group), await row(n).acl.inputValue()]);
    }
    assert.deepEqual(shown, [
      ['1', groups[0], hostileAcl],
      ['Inactive', '** Public **', ''],
      ['3', '** Public **', 'everyone'],
      ['Inactive', '** Public **', ''],
      ['Inactive', '** Public **', ''],
    ]);
    await snap('edit-form');
    await assertNoScriptRan();
  });

  test('editing drops entry 1 and adds entry 2', async () => {
    await row(1).index.selectOption('Inactive');
    await row(2).index.selectOption('2');
    await row(2).group.selectOption({ label: 'staff' });
    await row(2).acl.fill('staff only');
    await submit();

    assert.match(await bodyText(page), /Area edited/);
    await snap('area-edited');
    assert.deepEqual(areaRows(), [area]);
    assert.deepEqual(entryRows(), [
      { offset: 2, group: 'staff', acl: 'staff only' },
      { offset: 3, group: '** Public **', acl: 'everyone' },
    ]);
  });

  test('viewing shows the area and its entries as text', async () => {
    await chooseOnList('VIEW');
    assert.match(await bodyText(page), /View Area/);
    const cells = await page.locator('table').nth(0).locator('td').allInnerTexts();
    assert.deepEqual(cells, [area.name, area.url]);
    const entries = await page.locator('table[border] tr').evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent)).filter((r) => r.length),
    );
    assert.deepEqual(entries, [
      ['2', 'staff', 'staff only'],
      ['3', '** Public **', 'everyone'],
    ]);
    await snap('view-area');
    await assertNoScriptRan();
  });

  test('deleting asks first, then removes the area and its entries', async () => {
    await chooseOnList('DELETE');
    assert.ok((await bodyText(page)).includes(`Are you sure you want to delete '${area.name}'?`));
    assert.equal(await page.locator('input[type=hidden][name=AREA]').inputValue(), area.name);
    assert.equal(areaRows().length, 1, 'the confirmation page changes nothing');
    await snap('delete-confirmation');

    await submit('Yes');
    assert.match(await bodyText(page), /Area Delete/);
    assert.deepEqual(areaRows(), []);
    assert.deepEqual(entryRows(), []);

    await page.goto(areaManagementUrl);
    assert.equal(await page.locator('select[name=AREA] option').count(), 0);
  });
});
