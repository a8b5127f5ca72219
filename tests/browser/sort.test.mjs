// Sorting: a click on a column header orders the rows by it (ascending first, descending on a second
// click, newest first for the time), and an arrow in the header shows the direction.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {readRows, signIn, waitFor, waitForRows} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ROWS = [
  {pid: 4200001, time: logTime(50), from: '192.0.2.30', who: 'erin', descr: 'media', type: 'AFP'},
  {pid: 4200002, time: logTime(10), from: '192.0.2.4', who: 'carol', descr: 'projects', type: 'CIFS'},
  {pid: 4200003, time: logTime(70), from: '192.0.2.112', who: 'dave', descr: 'pts/3', type: 'SSH'},
  {pid: 4200004, time: logTime(30), from: '192.0.2.9', who: 'frank', descr: 'backup', type: 'FTP'},
];

// By time, newest first: the administrator's web session has just begun.
const NEWEST_FIRST = ['admin', 'carol', 'frank', 'erin', 'dave'];

// The server compares plain bytes; these texts are ASCII, where code units are bytes.
const byBytes = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

async function headerState(page, column) {
  return page.$eval(`#head-row th.col-${column}`, (th) => ({
    sort: th.getAttribute('aria-sort'),
    arrow: th.querySelector('.sort-arrow')?.textContent ?? '',
  }));
}

async function clickHeaderAndWait(page, column, sort) {
  await page.click(`#head-row th.col-${column} button`);
  await waitFor(async () => (await headerState(page, column)).sort === sort,
      async () => `header ${column} is ${JSON.stringify(await headerState(page, column))}`);
}

describe('sorting', () => {
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(ROWS)});

  env.test('a header click sorts by its column and shows the direction', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    // Four service rows and the administrator's web session, newest first.
    let rows = await waitForRows(page, (found) => found.length === 5, 'five rows');
    assert.deepEqual(await headerState(page, 'time'), {sort: 'descending', arrow: '▼'});
    assert.deepEqual(rows.map((row) => row.who), NEWEST_FIRST);
    const users = ['admin', ...ROWS.map((row) => row.who)];
    const clients = ['127.0.0.1', ...ROWS.map((row) => row.from)];

    const cases = [
      {column: 'who', field: 'who', sort: 'ascending', arrow: '▲', expected: [...users].sort(byBytes)},
      {column: 'who', field: 'who', sort: 'descending', arrow: '▼', expected: [...users].sort(byBytes).reverse()},
      {column: 'from', field: 'from', sort: 'ascending', arrow: '▲', expected: [...clients].sort(byBytes)},
      {column: 'type', field: 'type', sort: 'ascending', arrow: '▲',
        expected: ['AFP', 'CIFS', 'FTP', 'HTTP/HTTPS', 'SSH']},
      {column: 'time', field: 'who', sort: 'descending', arrow: '▼', expected: NEWEST_FIRST},
      {column: 'time', field: 'who', sort: 'ascending', arrow: '▲', expected: [...NEWEST_FIRST].reverse()},
    ];
    for (const c of cases) {
      const label = `${c.column} ${c.sort}`;
      await clickHeaderAndWait(page, c.column, c.sort);
      assert.deepEqual(await headerState(page, c.column), {sort: c.sort, arrow: c.arrow}, label);
      rows = await readRows(page);
      assert.deepEqual(rows.map((row) => row[c.field]), c.expected, label);
      // Only the sorted column carries an arrow.
      const arrows = await page.$$eval('#head-row .sort-arrow', (spans) => spans.filter((s) => s.textContent).length);
      assert.equal(arrows, 1, label);
      if (c.column === 'who' && c.sort === 'ascending') await screenshot(page, 'sort');
    }
  });
});
