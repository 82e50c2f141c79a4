// A management user's walk through user management, in the namespace
// SuperUser and in one whose name needs escaping everywhere it goes: from the
// start page through the menu to adding, viewing, editing and deleting a user.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bodyText, cgi, literal, openBrowser, screenshot, server, sql } from './support.js';

// Markup and script in a full name must come back as text. Each part aims at
// one way out: the double quote at attribute values, the tags at page text.
const hostileFullName =
  `Ann "Bee" & Co <script>window.vantryInjected=1;alert('script')</script>` +
  `<img src=/none onerror="window.vantryInjected=2">`;

const walks = [
  { slug: 'superuser', namespace: 'SuperUser', uname: 'walker', menuTitle: 'Super User Management' },
  {
    slug: 'odd-namespace',
    namespace: "Dev & Ops 'North' +1",
    uname: "o'hara",
    menuTitle: 'Authentication Management',
  },
];

const userRow = (namespace, uname) =>
  sql(
    `select namespace, uname, passwd, full_name from users` +
      ` where namespace = ${literal(namespace)} and uname = ${literal(uname)};`,
  );

function setUpNamespace(namespace, uname) {
  const ns = literal(namespace);
  let statements = `delete from users where namespace = ${ns} and uname = ${literal(uname)};`;
  if (namespace !== 'SuperUser') {
    statements +=
      `delete from perms where namespace = ${ns};` +
      `delete from namespaces where namespace = ${ns};` +
      `insert into namespaces (namespace, descr) values (${ns}, 'browser test');` +
      `insert into perms (namespace, uname, level) values (${ns}, ${literal(server.user)}, 63);`;
  }
  sql(statements);
}

function tearDownNamespace(namespace) {
  if (namespace === 'SuperUser') return;
  const ns = literal(namespace);
  sql(
    `delete from users where namespace = ${ns};` +
      `delete from perms where namespace = ${ns};` +
      `delete from namespaces where namespace = ${ns};`,
  );
}

// Clicks something that loads a new page and waits for it.
async function navigate(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

const hiddenValue = (page, name) => page.locator(`input[type=hidden][name="${name}"]`).inputValue();

async function assertInNamespace(page, namespace) {
  const text = await bodyText(page);
  assert.match(text, /Current Namespace/);
  assert.ok(text.includes(namespace), `the page names the namespace ${namespace}`);
}

for (const { slug, namespace, uname, menuTitle } of walks) {
  describe(`user management in the namespace ${namespace}`, () => {
    let browser;
    let page;
    let userManagementUrl;

    before(async () => {
      setUpNamespace(namespace, uname);
      browser = await openBrowser();
      page = browser.page;
    });

    after(async () => {
      await browser?.close();
      tearDownNamespace(namespace);
    });

    const snap = (label) => screenshot(page, `${slug}-${label}`);

    // A script in a page would have shown a dialog or set this mark.
    async function assertNoScriptRan() {
      assert.deepEqual(browser.dialogs, []);
      assert.equal(await page.evaluate(() => window.vantryInjected), undefined);
    }

    // From the list page: choose the user and a function, then Execute.
    async function chooseOnList(action) {
      await page.goto(userManagementUrl);
      if (action !== 'ADD') {
        await page.locator('select[name=uname]').selectOption({ label: uname });
      }
      await page.locator(`input[type=radio][name=ACTION][value=${action}]`).check();
      await navigate(page, page.locator('input[type=submit][value=Execute]'));
    }

    test('logging in shows the start page with the namespace to choose', async () => {
      const response = await page.goto(cgi());
      assert.equal(response.status(), 200);
      assert.match(await bodyText(page), /Please select a namespace/);
      const offered = await page.locator('select[name=NS] option').evaluateAll((options) =>
        options.map((option) => option.value),
      );
      assert.ok(offered.includes(namespace), `offered: ${JSON.stringify(offered)}`);
      await snap('start-page');
    });

    test('choosing the namespace opens its menu, whose links carry it', async () => {
      await page.locator('select[name=NS]').selectOption({ value: namespace });
      await navigate(page, page.locator('input[type=submit][value=Enter]'));
      assert.match(await bodyText(page), new RegExp(menuTitle));
      if (namespace !== 'SuperUser') await assertInNamespace(page, namespace);

      const links = await page.locator('a[href*="NS="]').evaluateAll((anchors) => anchors.map((a) => a.href));
      assert.ok(links.length >= 3, `module links: ${JSON.stringify(links)}`);
      for (const link of links) {
        assert.equal(new URL(link).searchParams.get('NS'), namespace, link);
      }
      await snap('menu');
    });

    test('user management opens from the menu', async () => {
      await navigate(page, page.getByRole('link', { name: 'User Management' }));
      userManagementUrl = page.url();
      assert.match(await bodyText(page), /User Management/);
      await assertInNamespace(page, namespace);
      assert.equal(await hiddenValue(page, 'NS'), namespace);
      await snap('user-list');
    });

    test('adding a user stores him in this namespace', async () => {
      await chooseOnList('ADD');
      assert.match(await bodyText(page), /Add User/);
      assert.equal(await hiddenValue(page, 'NS'), namespace);
      await page.locator('input[name=UNAME]').fill(uname);
      await page.locator('input[name=FULL_NAME]').fill(hostileFullName);
      await page.locator('input[name=PASSWD]').fill('Walk3rpw');
      await snap('add-form');
      await navigate(page, page.locator('input[type=submit][value=Execute]'));

      assert.ok((await bodyText(page)).includes(`New user '${uname}' added`));
      await snap('user-added');
      const [row] = userRow(namespace, uname);
      assert.equal(row?.full_name, hostileFullName);
      await assertNoScriptRan();
    });

    test('viewing him shows his full name as text and runs nothing', async () => {
      await chooseOnList('VIEW');
      assert.match(await bodyText(page), /View User/);
      const cells = await page.locator('td').allInnerTexts();
      assert.ok(cells.includes(uname), `cells: ${JSON.stringify(cells)}`);
      assert.ok(cells.includes(hostileFullName), `cells: ${JSON.stringify(cells)}`);
      assert.equal(await page.locator('script, img[onerror]').count(), 0);
      await snap('view-user');
      await assertNoScriptRan();
    });

    test('editing his full name keeps his password', async () => {
      const [before] = userRow(namespace, uname);
      await chooseOnList('EDIT');
      assert.match(await bodyText(page), /Edit User/);
      assert.equal(await page.locator('input[name=UNAME]').inputValue(), uname);
      assert.equal(await page.locator('input[name=FULL_NAME]').inputValue(), hostileFullName);
      assert.equal(await page.locator('input[name=PASSWD]').inputValue(), '***');
      assert.equal(await hiddenValue(page, 'OLD_UNAME'), uname);
      assert.equal(await hiddenValue(page, 'NS'), namespace);
      await snap('edit-form');
      await assertNoScriptRan();

      await page.locator('input[name=FULL_NAME]').fill('Ann Walker');
      await navigate(page, page.locator('input[type=submit][value=Execute]'));
      assert.match(await bodyText(page), /User Edited/);
      await snap('user-edited');

      const [after] = userRow(namespace, uname);
      assert.equal(after?.full_name, 'Ann Walker');
      assert.equal(after.passwd, before.passwd, 'the password is unchanged');
    });

    test('deleting him asks first, then removes him', async () => {
      await chooseOnList('DELETE');
      assert.ok((await bodyText(page)).includes(`Are you sure you want to delete '${uname}'?`));
      assert.equal(await hiddenValue(page, 'UNAME'), uname);
      assert.equal(await hiddenValue(page, 'NS'), namespace);
      assert.equal(userRow(namespace, uname).length, 1, 'the confirmation page changes nothing');
      await snap('delete-confirmation');

      await navigate(page, page.locator('input[type=submit][value=Yes]'));
      assert.match(await bodyText(page), /User Delete/);
      await snap('user-deleted');
      assert.equal(userRow(namespace, uname).length, 0);

      await page.goto(userManagementUrl);
      const listed = await page.locator('select[name=uname] option').allInnerTexts();
      assert.ok(!listed.includes(uname), `listed: ${JSON.stringify(listed)}`);
    });
  });
}
