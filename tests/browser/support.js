// What the browser tests share: the server under test, a fresh Chromium with
// the management user's credentials, screenshots, and direct access to the
// server's database through the sqlite3 command line.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set; run the tests through scripts/test-browser`);
  }
  return value;
}

export const server = {
  url: required('VANTRY_TEST_URL').replace(/\/$/, ''),
  user: required('VANTRY_TEST_USER'),
  password: required('VANTRY_TEST_PASSWORD'),
  database: required('VANTRY_TEST_DB'),
};

export const cgi = (path = '') => `${server.url}/cgi-bin/vantry${path}`;

const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A browser with a profile of its own, discarded by close(). Chromium sends
// the credentials once the server has asked for them with a 401.
export async function openBrowser(credentials = { username: server.user, password: server.password }) {
  const profile = await mkdtemp(join(tmpdir(), 'vantry-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VANTRY_TEST_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
    httpCredentials: credentials,
    viewport: { width: 1024, height: 768 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // Any dialog means a script of the page ran: collect it and never block.
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  return {
    context,
    page,
    dialogs,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const artifacts = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');
let shots = 0;

// Saves a full-page screenshot as artifacts/<test file>-<NN>-<label>.png.
export async function screenshot(page, label) {
  mkdirSync(artifacts, { recursive: true });
  const prefix = basename(process.argv[1] ?? 'test', '.test.js');
  shots += 1;
  const name = `${prefix}-${String(shots).padStart(2, '0')}-${label.replace(/[^A-Za-z0-9]+/g, '-')}.png`;
  await page.screenshot({ path: join(artifacts, name), fullPage: true });
}

// An SQL text literal.
export const literal = (text) => `'${String(text).replaceAll("'", "''")}'`;

// Runs SQL on the server's database; returns the rows of the last statement.
export function sql(statements) {
  const out = execFileSync(
    'sqlite3',
    ['-bail', '-json', '-cmd', '.timeout 5000', server.database, statements],
    { encoding: 'utf8' },
  );
  return out.trim() ? JSON.parse(out) : [];
}

export const bodyText = (page) => page.locator('body').innerText();
