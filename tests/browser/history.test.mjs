// The History view: ended connections newest first with how each ended, narrowed by service and
// search, reached and used by keyboard; a user who is no administrator sees only their own; and the
// CSV export holds every row of the view in the view's columns, RFC 4180 as the connections' export.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe} from 'node:test';

import {parseCsv} from './support/csv.mjs';
import {ADMIN, ALICE, useSite} from './support/fixture.mjs';
import {signIn, waitFor, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ODD = 'Smith, "Jo" Ünal';
const FORMULA = '=HYPERLINK("http://192.0.2.9/","x")';

function historyRows(page) {
  return page.$$eval('#history-body tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
}

describe('the history view', () => {
  const rows = [
    {pid: 4950001, time: logTime(50), from: '192.0.2.40', who: 'alice', descr: 'projects', type: 'CIFS'},
    {pid: 4950002, time: logTime(40), from: '192.0.2.41', who: ODD, descr: 'pts/1', type: 'SSH'},
    {pid: 4950003, time: logTime(30), from: '192.0.2.42', who: FORMULA, descr: '/', type: 'FTP'},
  ];
  const env = useSite({
    users: [ADMIN, ALICE],
    setup: async (site) => {
      await site.addConnections(rows);
      // Each closed in turn, as its service's writer says.
      for (const row of rows) await site.tool('kalo-connlog', ['remove', '--pid', String(row.pid)]);
    },
  });

  env.test('lists the ended connections, narrows them and exports them', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await page.focus('#tab-history');
    await page.keyboard.press('Enter');
    await waitForText(page, '#history-total', '3 ended connections');
    assert.equal(await page.isVisible('#conn-view'), false);
    const listed = await historyRows(page);
    assert.deepEqual(listed.map((cells) => cells[2]), [FORMULA, ODD, 'alice'], 'newest end first');
    assert.deepEqual(listed[2].slice(3), ['192.0.2.40', 'CIFS', 'projects', '4950001', 'Closed']);
    assert.match(listed[2][0], /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/);

    await page.selectOption('#history-service', 'SSH');
    await waitForText(page, '#history-total', '1 ended connection');
    assert.deepEqual((await historyRows(page)).map((cells) => cells[2]), [ODD]);
    await page.selectOption('#history-service', '');
    await page.fill('#history-search', 'PROJ');
    await page.press('#history-search', 'Enter');
    // The total already said one under the SSH filter: wait for the search's own row.
    const users = async () => (await historyRows(page)).map((cells) => cells[2]);
    await waitFor(async () => JSON.stringify(await users()) === '["alice"]',
        async () => `the history lists ${JSON.stringify(await users())}`);
    await waitForText(page, '#history-total', '1 ended connection');
    await page.fill('#history-search', '');
    await page.press('#history-search', 'Enter');
    await waitForText(page, '#history-total', '3 ended connections');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#history-export')]);
    const today = new Date();
    const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    assert.equal(download.suggestedFilename(), `history-${date}.csv`);
    const bytes = fs.readFileSync(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with a byte order mark');
    const [header, ...records] = parseCsv(bytes.subarray(3).toString('utf8'));
    assert.deepEqual(header, ['Start', 'End', 'User', 'Client', 'Service', 'Resource', 'Process ID', 'Ended']);
    const csvCell = (text) => (/^[=+\-@\t\r]/.test(text) ? `'${text}` : text);
    assert.deepEqual(records, listed.map((cells) => cells.map(csvCell)));
    assert.equal(records[0][2], `'${FORMULA}`, 'a formula is led by an apostrophe');
    await screenshot(page, 'history');
  });

  env.test('a user who is no administrator sees only their own', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, ALICE);
    await page.click('#tab-history');
    await waitForText(page, '#history-total', '1 ended connection');
    assert.deepEqual((await historyRows(page)).map((cells) => cells[2]), ['alice']);
  });
});
