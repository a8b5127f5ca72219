// A user who is not an administrator sees "My connections": only their own rows, from
// "list_by_user", and none of the administrator's controls (checks, End connection, Disable user,
// Download, search).
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, ALICE, BOB, useSite} from './support/fixture.mjs';
import {isShown, recordCalls, signIn, textOf, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ROWS = [
  {pid: 4700001, time: logTime(10), from: '192.0.2.90', who: 'alice', descr: 'projects', type: 'CIFS'},
  {pid: 4700002, time: logTime(20), from: '192.0.2.91', who: 'alice', descr: 'pts/0', type: 'SSH'},
  {pid: 4700003, time: logTime(30), from: '192.0.2.92', who: 'bob', descr: 'media', type: 'AFP'},
];

describe('a user who is not an administrator', () => {
  const env = useSite({users: [ADMIN, ALICE, BOB], setup: (site) => site.addConnections(ROWS)});

  env.test('sees only "My connections" and no admin controls', async ({newPage, screenshot}) => {
    const page = await newPage();
    const calls = recordCalls(page);
    await signIn(page, ALICE);
    await waitForText(page, '#conn-title', 'My connections');
    assert.equal(await page.title(), 'My connections');
    const rows = await waitForRows(page, (found) => found.length === 3, 'her three connections');
    assert.deepEqual(rows.map((row) => [row.who, row.type]).sort(),
        [['alice', 'CIFS'], ['alice', 'HTTP/HTTPS'], ['alice', 'SSH']]);
    assert.equal(await textOf(page, '#total'), '3 connections');

    for (const selector of ['#admin-actions', '#kick', '#disable', '#download', '#search']) {
      assert.equal(await isShown(page, selector), false, `${selector} is hidden`);
    }
    assert.equal(await page.locator('#conn-body input, #head-row input').count(), 0, 'no row can be checked');
    assert.equal(await page.locator('#head-row th.col-check').count(), 0);

    // Sorting still works for her, through the same method.
    await page.click('#head-row th.col-type button');
    await waitForRows(page, (found) => found.map((row) => row.type).join() === 'CIFS,HTTP/HTTPS,SSH',
        'sorted by service');
    const listing = calls.filter((call) => call.api === 'KALO.Core.CurrentConnection');
    const methods = new Set(listing.map((call) => call.method));
    assert.deepEqual([...methods], ['list_by_user']);
    assert.ok(calls.every((call) => call.filter === undefined), 'no search is sent');
    await screenshot(page, 'my-connections');

    // The same view at a phone's width; her two web sessions from one address share a row.
    const phone = await newPage({width: 390, height: 844});
    await signIn(phone, ALICE);
    await waitForRows(phone, (found) => found.length === 3, 'her three connections');
    await screenshot(phone, 'my-connections-phone');
  });
});
