// What the tests do and read on the admin page: sign in, read the table's rows, and wait for a
// condition of the page (polled, with a bound) rather than for a fixed time.
import assert from 'node:assert/strict';

const WAIT_MS = 15000;
const POLL_MS = 50;

// Resolves with the first truthy value of check(); fails with describe() of the last state.
export async function waitFor(check, describe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) {
      const state = describe ? await describe() : '';
      throw new Error(`waited ${ms} ms in vain${state ? `: ${state}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// The rows of the table as the page shows them.
export function readRows(page) {
  return page.$$eval('#conn-body tr', (trs) => trs.map((tr) => {
    const cell = (field) => tr.querySelector(`td.col-${field}`)?.textContent ?? null;
    return {
      time: cell('time'),
      who: cell('who'),
      from: cell('from'),
      type: cell('type'),
      descr: cell('descr'),
      pid: cell('pid'),
      checkbox: tr.querySelector('td.col-check input[type=checkbox]') !== null,
    };
  }));
}

// Waits until the rows satisfy test(rows) and returns them.
export async function waitForRows(page, test, what) {
  let rows = [];
  await waitFor(async () => {
    rows = await readRows(page);
    return test(rows);
  }, () => `${what}; rows now: ${JSON.stringify(rows.map((row) => [row.who, row.type, row.from]))}`);
  return rows;
}

export async function textOf(page, selector) {
  return (await page.locator(selector).textContent()) ?? '';
}

export async function waitForText(page, selector, expected) {
  const matches = (text) => (expected instanceof RegExp ? expected.test(text) : text === expected);
  let text = '';
  await waitFor(async () => {
    text = await textOf(page, selector);
    return matches(text);
  }, () => `${selector} shows ${JSON.stringify(text)}, not ${expected}`);
  return text;
}

export async function isShown(page, selector) {
  return page.locator(selector).isVisible();
}

// Opens the page and fills the sign-in form; does not wait for the outcome.
export async function submitLogin(page, name, password) {
  await page.goto('/');
  await page.locator('#login-form').waitFor({state: 'visible'});
  await page.fill('#login-account', name);
  await page.fill('#login-passwd', password);
  await page.click('#login-submit');
}

// Signs in and waits for the first page of connections.
export async function signIn(page, user) {
  await submitLogin(page, user.name, user.password);
  await waitForText(page, '#account-user', user.name);
  await waitForText(page, '#total', /^\d+ connections?$/);
  assert.equal(await isShown(page, '#login-view'), false, 'the sign-in form is gone');
}

// The row of a user's connection of a type, as a locator.
export function rowOf(page, who, type) {
  return page.locator('#conn-body tr').filter({
    has: page.locator('td.col-who', {hasText: exactText(who)}),
  }).filter({has: page.locator('td.col-type', {hasText: exactText(type)})});
}

function exactText(text) {
  return new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
}

// The form parameters of every API call the page sends, collected from now on.
export function recordCalls(page) {
  const calls = [];
  page.on('request', (request) => {
    if (!request.url().includes('/webapi/entry.cgi')) return;
    const params = new URLSearchParams(request.postData() || new URL(request.url()).search);
    calls.push(Object.fromEntries(params));
  });
  return calls;
}
