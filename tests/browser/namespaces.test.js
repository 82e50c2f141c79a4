// A new installation run from the browser alone: the management user with
// every right adds two management users, creates a namespace with both as
// its administrators, grants one of them user management there; she logs in
// and adds a user; the namespace is renamed, its users and rights follow,
// and it is deleted.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bodyText, cgi, literal, openBrowser, screenshot, sql } from './support.js';

const namespace = "Team <1> & 'Co'";
const renamed = 'Team 2 & "Co"';
const ann = { username: 'nsann', password: 'Ann0pass' };
const cy = { username: 'nscy', password: 'Cy00pass' };
const member = 'walker';

const tables = [
  'namespaces', 'users', 'perms', 'areas', 'area_acl', 'groups', 'group_admin', 'group_members',
];

function removeNamespaceRows(name) {
  sql(tables.map((table) => `delete from "${table}" where namespace = ${literal(name)};`).join(''));
}

function removeManagers() {
  for (const { username } of [ann, cy]) {
    sql(
      `delete from users where namespace = 'SuperUser' and uname = ${literal(username)};` +
        `delete from perms where uname = ${literal(username)};`,
    );
  }
}

// The rows of every table that carry the namespace's name.
function rowsOf(name) {
  return tables.flatMap((table) =>
    sql(`select '${table}' as tbl, * from "${table}" where namespace = ${literal(name)};`),
  );
}

const permsOf = (name) =>
  sql(`select uname, level from perms where namespace = ${literal(name)} order by uname;`);

async function navigate(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

const submit = (page, value) => navigate(page, page.locator(`input[type=submit][value=${value}]`));

describe('namespaces and privileges from the browser alone', () => {
  let admin;
  let page;

  before(async () => {
    removeNamespaceRows(namespace);
    removeNamespaceRows(renamed);
    removeManagers();
    admin = await openBrowser();
    page = admin.page;
  });

  after(async () => {
    await admin?.close();
    removeNamespaceRows(namespace);
    removeNamespaceRows(renamed);
    removeManagers();
  });

  const snap = (label) => screenshot(page, label);

  // From the namespace list: choose a namespace (or none) and a function.
  async function onNamespaceList(action, name) {
    await page.goto(cgi('/NM?NS=SuperUser'));
    if (name !== undefined) await page.locator('select[name=NAMESPACE]').selectOption({ label: name });
    await page.locator(`input[type=radio][name=ACTION][value=${action}]`).check();
    await submit(page, 'Execute');
  }

  // Runs `walk` in a browser logged in as the management user `who`.
  async function as(who, walk) {
    const browser = await openBrowser(who);
    try {
      await walk(browser.page);
      assert.deepEqual(browser.dialogs, []);
    } finally {
      await browser.close();
    }
  }

  async function offeredNamespaces(p) {
    await p.goto(cgi());
    return p.locator('select[name=NS] option').evaluateAll((options) => options.map((o) => o.value));
  }

  test('two management users are added in SuperUser', async () => {
    for (const { username, password } of [ann, cy]) {
      await page.goto(cgi('/UM?NS=SuperUser'));
      await page.locator('input[type=radio][name=ACTION][value=ADD]').check();
      await submit(page, 'Execute');
      await page.locator('input[name=UNAME]').fill(username);
      await page.locator('input[name=FULL_NAME]').fill(`Manager ${username}`);
      await page.locator('input[name=PASSWD]').fill(password);
      await submit(page, 'Execute');
      assert.ok((await bodyText(page)).includes(`New user '${username}' added`));
    }
  });

  test('a namespace is created with both as administrators', async () => {
    await page.goto(cgi('/MENU'));
    await navigate(page, page.getByRole('link', { name: 'Namespace Management' }));
    assert.match(await bodyText(page), /Namespace Management/);
    await page.locator('input[type=radio][name=ACTION][value=ADD]').check();
    await submit(page, 'Execute');
    await page.locator('input[name=NAME]').fill(namespace);
    await page.locator('input[name=DESCR]').fill('The <b>team</b>');
    await page.locator('select[name=ADMINS]').selectOption([ann.username, cy.username]);
    await snap('add-namespace');
    await submit(page, 'Execute');
    assert.match(await bodyText(page), /New namespace added/);

    assert.deepEqual(sql(`select descr from namespaces where namespace = ${literal(namespace)};`), [
      { descr: 'The <b>team</b>' },
    ]);
    assert.deepEqual(permsOf(namespace), [
      { uname: ann.username, level: 0 },
      { uname: cy.username, level: 0 },
    ]);

    await onNamespaceList('VIEW', namespace);
    const text = await bodyText(page);
    assert.ok(text.includes(namespace), text);
    assert.ok(text.includes('The <b>team</b>'), text);
    assert.ok(text.includes(ann.username) && text.includes(cy.username), text);
    await snap('view-namespace');
  });

  test('she becomes an administrator of SuperUser, so that she can log in', async () => {
    await onNamespaceList('EDIT', 'SuperUser');
    const addBox = page.locator('select[name=ADD]');
    assert.ok((await addBox.locator('option').allInnerTexts()).includes(ann.username));
    await addBox.selectOption(ann.username);
    await snap('edit-superuser');
    await submit(page, 'Execute');
    assert.match(await bodyText(page), /Namespace edited/);
    const level = sql(
      `select level from perms where namespace = 'SuperUser' and uname = ${literal(ann.username)};`,
    );
    assert.deepEqual(level, [{ level: 0 }]);
  });

  test('privilege management grants her user management in the namespace', async () => {
    await page.goto(cgi('/MENU'));
    await navigate(page, page.getByRole('link', { name: 'Privilege Management' }));
    await page.locator('select[name=uname]').selectOption({ label: ann.username });
    await page.locator('input[type=radio][name=ACTION][value=EDIT]').check();
    await submit(page, 'Execute');
    await page.locator('select[name=SPACE]').selectOption({ label: namespace });
    await submit(page, 'Select');
    const heading = `Edit privileges for user '${ann.username}' in '${namespace}'`;
    assert.ok((await bodyText(page)).includes(heading));
    assert.equal(await page.locator('input[type=checkbox]:checked').count(), 0);
    await page.locator('input[name=USER_P]').check();
    await snap('edit-privileges');
    await submit(page, 'Submit');
    assert.match(await bodyText(page), /User updated/);
    assert.deepEqual(permsOf(namespace), [
      { uname: ann.username, level: 1 },
      { uname: cy.username, level: 0 },
    ]);
  });

  test('she logs in, chooses the namespace and adds a user there', async () => {
    await as(ann, async (p) => {
      assert.ok((await offeredNamespaces(p)).includes(namespace));
      await p.locator('select[name=NS]').selectOption({ value: namespace });
      await navigate(p, p.locator('input[type=submit][value=Enter]'));
      await navigate(p, p.getByRole('link', { name: 'User Management' }));
      await p.locator('input[type=radio][name=ACTION][value=ADD]').check();
      await navigate(p, p.locator('input[type=submit][value=Execute]'));
      await p.locator('input[name=UNAME]').fill(member);
      await p.locator('input[name=FULL_NAME]').fill('Walker');
      await p.locator('input[name=PASSWD]').fill('Walk3rpw');
      await navigate(p, p.locator('input[type=submit][value=Execute]'));
      assert.ok((await bodyText(p)).includes(`New user '${member}' added`));
      await screenshot(p, 'administrator-added-user');
    });
    const users = sql(`select uname from users where namespace = ${literal(namespace)};`);
    assert.deepEqual(users, [{ uname: member }]);
  });

  test('renaming the namespace carries its users and rights', async () => {
    const before = rowsOf(namespace).map(({ namespace: _, ...rest }) => rest);
    await onNamespaceList('EDIT', namespace);
    assert.equal(await page.locator('input[name=NAMESPACE]').inputValue(), namespace);
    assert.equal(await page.locator('input[type=hidden][name=OLDNS]').inputValue(), namespace);
    await page.locator('input[name=NAMESPACE]').fill(renamed);
    await snap('rename-namespace');
    await submit(page, 'Execute');
    assert.match(await bodyText(page), /Namespace edited/);

    assert.deepEqual(rowsOf(namespace), []);
    assert.deepEqual(
      rowsOf(renamed).map(({ namespace: _, ...rest }) => rest),
      before,
    );

    await page.goto(cgi('/PM?NS=SuperUser'));
    await page.locator('select[name=uname]').selectOption({ label: ann.username });
    await page.locator('input[type=radio][name=ACTION][value=VIEW]').check();
    await submit(page, 'Execute');
    const cells = await page.locator('td').allInnerTexts();
    assert.ok(cells.includes(renamed), JSON.stringify(cells));
    assert.ok(!cells.includes(namespace), JSON.stringify(cells));
    await snap('privileges-after-rename');

    await as(ann, async (p) => {
      const offered = await offeredNamespaces(p);
      assert.ok(offered.includes(renamed) && !offered.includes(namespace), JSON.stringify(offered));
      await p.locator('select[name=NS]').selectOption({ value: renamed });
      await navigate(p, p.locator('input[type=submit][value=Enter]'));
      await navigate(p, p.getByRole('link', { name: 'User Management' }));
      assert.deepEqual(await p.locator('select[name=uname] option').allInnerTexts(), [member]);
    });
  });

  test('deleting the namespace asks first, then removes every row of it', async () => {
    await onNamespaceList('DELETE', renamed);
    const question = `Are you sure you want to delete '${renamed}' and all its users?`;
    assert.ok((await bodyText(page)).includes(question));
    assert.notDeepEqual(rowsOf(renamed), [], 'the confirmation changes nothing');
    await snap('delete-namespace');
    await submit(page, 'Yes');
    assert.match(await bodyText(page), /Namespace Delete/);
    assert.deepEqual(rowsOf(renamed), []);

    await page.goto(cgi('/NM?NS=SuperUser'));
    const listed = await page.locator('select[name=NAMESPACE] option').allInnerTexts();
    assert.ok(!listed.includes(renamed), JSON.stringify(listed));
    await as(ann, async (p) => {
      assert.ok(!(await offeredNamespaces(p)).includes(renamed));
    });
    assert.deepEqual(admin.dialogs, []);
  });
});
