// Searching: the search box narrows the rows to those whose user, client, service, resource or time
// holds the text (in any case), "total" follows, and an emptied box shows every row again.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {isShown, recordCalls, signIn, textOf, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ROWS = [
  {pid: 4300001, time: logTime(20), from: '192.0.2.40', who: 'carol', descr: 'projects', type: 'CIFS'},
  {pid: 4300002, time: logTime(25), from: '192.0.2.41', who: 'carol', descr: 'pts/1', type: 'SSH'},
  {pid: 4300003, time: logTime(30), from: '198.51.100.7', who: 'dave', descr: 'media', type: 'AFP'},
  {pid: 4300004, time: logTime(35), from: '192.0.2.43', who: 'erin', descr: 'projects-4711', type: 'CIFS'},
];

describe('searching', () => {
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(ROWS)});

  env.test('the search box narrows the rows and the total', async ({newPage, screenshot}) => {
    const page = await newPage();
    const calls = recordCalls(page);
    await signIn(page, ADMIN);
    await waitForRows(page, (rows) => rows.length === 5, 'every row');
    assert.equal(await textOf(page, '#total'), '5 connections');

    const cases = [
      {search: 'CAROL', who: ['carol', 'carol'], total: '2 connections'},
      {search: '198.51', who: ['dave'], total: '1 connection'},
      {search: 'projects', who: ['carol', 'erin'], total: '2 connections'},
      {search: 'http/', who: ['admin'], total: '1 connection'},
    ];
    for (const c of cases) {
      await page.fill('#search', c.search);
      const rows = await waitForRows(page, (found) => found.map((row) => row.who).join() === c.who.join(),
          `rows of ${c.search}`);
      await waitForText(page, '#total', c.total);
      assert.ok(rows.length > 0, c.search);
      if (c.search === 'projects') await screenshot(page, 'search');
    }

    // A number is searched as a text: the page sends it JSON-encoded, so it stays one.
    await page.fill('#search', '4711');
    await waitForRows(page, (rows) => rows.map((row) => row.descr).join() === 'projects-4711', 'the row of 4711');
    await waitForText(page, '#total', '1 connection');
    const sent = calls.filter((call) => call.method === 'list').map((call) => call.filter);
    assert.ok(sent.includes('"4711"'), `filters sent: ${sent.join(' ')}`);

    await page.fill('#search', 'nobody-matches-this');
    await waitForText(page, '#total', '0 connections');
    await waitForText(page, '#empty', 'No connection matches the search.');
    assert.ok(await isShown(page, '#empty'));

    await page.fill('#search', '');
    await waitForRows(page, (rows) => rows.length === 5, 'every row again');
    await waitForText(page, '#total', '5 connections');
  });
});
