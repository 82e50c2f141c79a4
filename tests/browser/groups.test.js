// A group and its administrator: the management user creates a management
// user and a group that he administers; the administrator logs in, adds
// members to his group, views them and removes one.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bodyText, cgi, literal, openBrowser, screenshot, server, sql } from './support.js';

const namespace = "Night & 'Day' ops";
const groupName = "night <shift>";
const admin = { username: 'warden', password: 'Ward3npw' };
const users = [
  { uname: 'amy', fullName: 'Amy Archer' },
  { uname: "o'brien", fullName: "Pat O'Brien" },
  { uname: 'cal <c>', fullName: 'Cal & Co' },
];

const ns = literal(namespace);

function tearDown() {
  sql(
    `delete from users where namespace = ${ns};` +
      `delete from perms where namespace = ${ns};` +
      `delete from namespaces where namespace = ${ns};` +
      `delete from "groups" where namespace = ${ns};` +
      `delete from group_admin where namespace = ${ns};` +
      `delete from group_members where namespace = ${ns};` +
      `delete from users where namespace = 'SuperUser' and uname = ${literal(admin.username)};` +
      `delete from perms where uname = ${literal(admin.username)};`,
  );
}

function setUp() {
  tearDown();
  let statements =
    `insert into namespaces (namespace, descr) values (${ns}, 'browser test');` +
    `insert into perms (namespace, uname, level) values (${ns}, ${literal(server.user)}, 63);`;
  for (const { uname, fullName } of users) {
    statements +=
      `insert into users (namespace, uname, passwd, full_name)` +
      ` values (${ns}, ${literal(uname)}, 'xxxxxxxxxxxxx', ${literal(fullName)});`;
  }
  sql(statements);
}

const members = () =>
  sql(`select "group", uname from group_members where namespace = ${ns} order by uname;`).map(
    (row) => `${row.group}/${row.uname}`,
  );

async function navigate(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

async function enterNamespace(page) {
  await page.goto(cgi());
  await page.locator('select[name=NS]').selectOption({ value: namespace });
  await navigate(page, page.locator('input[type=submit][value=Enter]'));
}

const execute = (page) => navigate(page, page.locator('input[type=submit][value=Execute]'));

describe('a group administrator manages the members of his group', () => {
  let manager;
  let warden;

  before(async () => {
    setUp();
    manager = await openBrowser();
  });

  after(async () => {
    await manager?.close();
    await warden?.close();
    tearDown();
  });

  test('the management user adds the administrator as a management user', async () => {
    const { page } = manager;
    await page.goto(cgi('/UM'));
    await page.locator('input[type=radio][name=ACTION][value=ADD]').check();
    await execute(page);
    await page.locator('input[name=UNAME]').fill(admin.username);
    await page.locator('input[name=FULL_NAME]').fill('The Warden');
    await page.locator('input[name=PASSWD]').fill(admin.password);
    await execute(page);
    assert.ok((await bodyText(page)).includes(`New user '${admin.username}' added`));
    // What the privilege module grants: logging in, and member management in
    // the namespace.
    const who = literal(admin.username);
    sql(
      `insert into perms (namespace, uname, level) values ('SuperUser', ${who}, 0);` +
        `insert into perms (namespace, uname, level) values (${ns}, ${who}, 8);`,
    );
  });

  test('the management user creates the group with its administrator', async () => {
    const { page } = manager;
    await enterNamespace(page);
    await navigate(page, page.getByRole('link', { name: 'Group Management', exact: true }));
    assert.match(await bodyText(page), /Group Management/);
    await page.locator('input[type=radio][name=ACTION][value=ADD]').check();
    await execute(page);

    assert.match(await bodyText(page), /Add Group/);
    const offered = await page.locator('select[name=ADMINS] option').allInnerTexts();
    assert.ok(offered.includes(admin.username), JSON.stringify(offered));
    await page.locator('input[name=GROUP]').fill(groupName);
    await page.locator('input[name=DESCR]').fill('The night shift');
    await page.locator('select[name=ADMINS]').selectOption({ label: admin.username });
    await screenshot(page, 'add-group');
    await execute(page);

    assert.ok((await bodyText(page)).includes(`New group '${groupName}' added`));
    assert.deepEqual(
      sql(`select "group", uname from group_admin where namespace = ${ns};`),
      [{ group: groupName, uname: admin.username }],
    );
  });

  test('the administrator sees his group and adds two members', async () => {
    warden = await openBrowser(admin);
    const { page } = warden;
    await enterNamespace(page);
    await navigate(page, page.getByRole('link', { name: 'Group Member Management' }));
    assert.match(await bodyText(page), /Group Member Management/);
    assert.deepEqual(await page.locator('select[name=group_name] option').allInnerTexts(), [
      groupName,
    ]);

    await page.locator('select[name=group_name]').selectOption({ label: groupName });
    await page.locator('input[type=radio][name=ACTION][value=ADD]').check();
    await execute(page);
    assert.match(await bodyText(page), /Add Group Members/);
    const candidates = await page.locator('select[name=USERS] option').allInnerTexts();
    assert.deepEqual(candidates, ['amy', 'cal <c>', "o'brien"]);
    await page.locator('select[name=USERS]').selectOption([{ label: 'amy' }, { label: "o'brien" }]);
    await screenshot(page, 'add-members');
    await execute(page);

    assert.match(await bodyText(page), /New group members added/);
    assert.deepEqual(members(), [`${groupName}/amy`, `${groupName}/o'brien`]);
  });

  async function chooseOnList(page, action) {
    await page.goto(cgi(`/MM?NS=${encodeURIComponent(namespace)}`));
    await page.locator('select[name=group_name]').selectOption({ label: groupName });
    await page.locator(`input[type=radio][name=ACTION][value=${action}]`).check();
    await execute(page);
  }

  async function listedMembers(page) {
    const rows = await page.locator('table[border] tr').allInnerTexts();
    return rows.map((row) => row.split('\t').filter((cell) => cell.trim() !== '').join(' | '));
  }

  test('the administrator views the members with their full names', async () => {
    const { page } = warden;
    await chooseOnList(page, 'VIEW');
    const text = await bodyText(page);
    assert.ok(text.includes(`Members of group '${groupName}'`), text);
    const listed = await listedMembers(page);
    assert.ok(listed.includes('amy | Amy Archer'), JSON.stringify(listed));
    assert.ok(listed.includes("o'brien | Pat O'Brien"), JSON.stringify(listed));
    assert.ok(!listed.some((row) => row.startsWith('cal')), JSON.stringify(listed));
    await screenshot(page, 'view-members');
  });

  test('the administrator removes one member', async () => {
    const { page } = warden;
    await chooseOnList(page, 'DELETE');
    assert.match(await bodyText(page), /Delete Group Members/);
    await page.locator('select[name=USERS]').selectOption({ label: "o'brien" });
    await execute(page);
    assert.match(await bodyText(page), /Group members delete/);
    assert.deepEqual(members(), [`${groupName}/amy`]);

    await chooseOnList(page, 'VIEW');
    const listed = await listedMembers(page);
    assert.ok(listed.includes('amy | Amy Archer'), JSON.stringify(listed));
    assert.ok(!listed.some((row) => row.startsWith("o'brien")), JSON.stringify(listed));
  });
});
