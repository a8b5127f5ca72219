// The connections view before and while it loads, and what it shows then: a loading state (no
// "0 of 0", no placeholder time) while the first "list" is held back, a busy mark while a refresh is
// held, the server time in the page's one date form, and how long each connection has lasted.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {isShown, rowOf, submitLogin, textOf, waitFor, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const DATE = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/;

// Holds every "list" answer until release() is called; returns the release function's holder.
async function holdLists(page) {
  const held = {waiting: [], hold: true};
  await page.route('**/webapi/entry.cgi', async (route) => {
    const params = new URLSearchParams(route.request().postData() || '');
    if (params.get('method') !== 'list' || !held.hold) return route.continue();
    const response = await route.fetch();
    await new Promise((resolve) => held.waiting.push(resolve));
    await route.fulfill({response});
  });
  held.release = () => {
    held.hold = false;
    for (const resolve of held.waiting.splice(0)) resolve();
  };
  return held;
}

describe('the loading state and the durations', () => {
  const env = useSite({
    users: [ADMIN],
    setup: (site) => site.addConnections([
      {pid: 4700001, time: logTime(125), from: '192.0.2.90', who: 'carol', descr: 'projects', type: 'CIFS'},
      {pid: 4700002, time: logTime(3 * 24 * 60 + 4 * 60 + 10), from: '192.0.2.91', who: 'dave', descr: 'x',
        type: 'SSH'},
    ]),
  });

  env.test('shows loading before the data and durations after', async ({newPage, screenshot}) => {
    const page = await newPage();
    const held = await holdLists(page);
    await submitLogin(page, ADMIN.name, ADMIN.password);
    await waitForText(page, '#account-user', ADMIN.name);
    await waitFor(() => held.waiting.length > 0, () => 'no list was asked for');
    assert.ok(await isShown(page, '#conn-loading'), 'the loading state is shown');
    assert.equal(await textOf(page, '#conn-loading'), 'Loading connections…');
    assert.equal(await isShown(page, '#conn-wrap'), false, 'no empty table');
    assert.equal(await isShown(page, '#page-range'), false, 'no "0 of 0"');
    assert.equal(await isShown(page, '#systime-box'), false, 'no placeholder time');
    assert.equal(await textOf(page, '#total'), '');
    await screenshot(page, 'loading');

    held.release();
    await waitForText(page, '#total', '3 connections');
    assert.equal(await isShown(page, '#conn-loading'), false);
    assert.match(await textOf(page, '#systime'), DATE);
    const carol = rowOf(page, 'carol', 'CIFS');
    assert.match(await carol.locator('td.col-time').textContent(), DATE);
    assert.equal(await carol.locator('td.col-duration').textContent(), '2 h 5 min');
    assert.equal(await rowOf(page, 'dave', 'SSH').locator('td.col-duration').textContent(), '3 d 4 h');
    assert.equal(await rowOf(page, 'admin', 'HTTP/HTTPS').locator('td.col-duration').textContent(), 'under 1 min');

    // A refresh that takes its time is marked busy while the rows stay.
    held.hold = true;
    await page.click('#refresh');
    await waitFor(() => held.waiting.length > 0, () => 'the refresh asked for no list');
    assert.ok(await isShown(page, '#busy'));
    assert.equal(await page.getAttribute('#conn-wrap', 'aria-busy'), 'true');
    assert.equal(await textOf(page, '#total'), '3 connections');
    held.release();
    await waitFor(async () => !(await isShown(page, '#busy')), () => 'still busy');
    assert.equal(await page.getAttribute('#conn-wrap', 'aria-busy'), 'false');
  });
});
