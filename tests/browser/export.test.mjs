// Export of the current view: CSV (RFC 4180, UTF-8 with a byte order mark) and JSON hold every row of
// the view with its search, service filter and order, over all pages, named with the date; names
// with a comma, a quote and a letter that is not ASCII come through unchanged, and a name that would be
// a spreadsheet formula is led by an apostrophe in the CSV only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe} from 'node:test';

import {parseCsv} from './support/csv.mjs';
import {ADMIN, useSite} from './support/fixture.mjs';
import {readRows, signIn, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ODD = 'Smith, "Jo" Ünal';
// A name that a spreadsheet would run as a formula, were it not led by an apostrophe in the CSV.
const FORMULA = '=HYPERLINK("http://192.0.2.9/","x")';
const csvCell = (text) => (/^[=+\-@\t\r]/.test(text) ? `'${text}` : text);

describe('exporting the view', () => {
  const rows = [{pid: 4900001, time: logTime(5), from: '192.0.2.30', who: ODD, descr: 'line\nbreak, "x"', type: 'CIFS'}];
  for (let i = 0; i < 27; i += 1) {
    rows.push({pid: 4900100 + i, time: logTime(10 + i), from: '192.0.2.31', who: i === 0 ? FORMULA : `user${i}`,
      descr: `r${i}`, type: 'CIFS'});
  }
  rows.push({pid: 4900900, time: logTime(3), from: '192.0.2.32', who: 'sftpuser', descr: 'home', type: 'SFTP'});
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(rows)});

  env.test('CSV and JSON hold every listed row of the view', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await page.selectOption('#page-size', '25');
    await page.selectOption('#service-filter', 'CIFS');
    await waitForText(page, '#total', '28 connections');
    // What the table lists over both pages, in its order.
    const listed = await readRows(page);
    await page.click('#page-next');
    await waitForText(page, '#page-range', '26–28 of 28');
    listed.push(...await readRows(page));
    assert.equal(listed.length, 28);

    const [csvDownload] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
    const today = new Date();
    const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    assert.equal(csvDownload.suggestedFilename(), `connections-${date}.csv`);
    const bytes = fs.readFileSync(await csvDownload.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with a byte order mark');
    const text = bytes.subarray(3).toString('utf8');
    assert.ok(text.includes('"Smith, ""Jo"" Ünal"'), 'quoted and doubled');
    const [header, ...records] = parseCsv(text);
    assert.deepEqual(header, ['Time', 'User', 'Client', 'Service', 'Resource', 'Process ID']);
    const cells = listed.map((row) => [row.time, row.who, row.from, row.type, row.descr, row.pid]);
    assert.deepEqual(records, cells.map((cellsOfRow) => cellsOfRow.map(csvCell)));
    assert.ok(records.some((record) => record[1] === `'${FORMULA}`), 'a formula is led by an apostrophe');
    await waitForText(page, '#status', `28 rows were saved as connections-${date}.csv.`);

    const [jsonDownload] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
    assert.equal(jsonDownload.suggestedFilename(), `connections-${date}.json`);
    const items = JSON.parse(fs.readFileSync(await jsonDownload.path(), 'utf8'));
    assert.deepEqual(items.map((item) => [item.time, item.who, item.from, item.type, item.descr, String(item.pid)]),
        cells);
    assert.ok(items.some((item) => item.who === ODD && item.descr === 'line\nbreak, "x"'));
    await screenshot(page, 'export');
  });
});
