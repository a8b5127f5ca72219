// The service filter beside the search: combined with it, right over every page (it is applied to
// every row, then paged), reachable and usable by keyboard, as is each row's "End".
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {readRows, signIn, textOf, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

describe('the service filter', () => {
  const rows = [];
  for (let i = 0; i < 30; i += 1) {
    rows.push({pid: 4800000 + i, time: logTime(i + 1), from: '192.0.2.10', who: 'carol', descr: `s${i}`, type: 'CIFS'});
  }
  for (let i = 0; i < 4; i += 1) {
    rows.push({pid: 4810000 + i, time: logTime(i + 1), from: '192.0.2.11', who: 'carol', descr: `f${i}`, type: 'SFTP'});
    rows.push({pid: 4820000 + i, time: logTime(i + 1), from: '192.0.2.12', who: 'dave', descr: `d${i}`, type: 'CIFS'});
  }
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(rows)});

  env.test('narrows the search to one service over every page', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await page.selectOption('#page-size', '25');
    await waitForText(page, '#page-range', '1–25 of 39');

    await page.fill('#search', 'carol');
    await waitForText(page, '#total', '34 connections');
    await page.selectOption('#service-filter', 'CIFS');
    await waitForText(page, '#total', '30 connections');
    await waitForText(page, '#page-range', '1–25 of 30');
    let shown = await readRows(page);
    assert.ok(shown.every((row) => row.who === 'carol' && row.type === 'CIFS'), JSON.stringify(shown));
    const first = shown.map((row) => row.pid);
    await page.click('#page-next');
    await waitForText(page, '#page-range', '26–30 of 30');
    shown = await readRows(page);
    assert.equal(shown.length, 5);
    assert.ok(shown.every((row) => row.who === 'carol' && row.type === 'CIFS'));
    assert.equal(new Set([...first, ...shown.map((row) => row.pid)]).size, 30, 'every row once over the pages');
    await screenshot(page, 'filter');

    // Another service, and back to all.
    await page.selectOption('#service-filter', 'SFTP');
    await waitForRows(page, (found) => found.length === 4 && found.every((row) => row.type === 'SFTP'), 'SFTP only');
    await page.fill('#search', 'dave');
    await waitForText(page, '#empty', 'No connection matches the search.');
    await page.selectOption('#service-filter', '');
    // The rows themselves, not the count: the SFTP view before also had four.
    const daves = (found) => found.length === 4 && found.every((row) => row.who === 'dave' && row.type === 'CIFS');
    await waitForRows(page, daves, "dave's four CIFS rows");

    // By keyboard: the filter takes arrow keys, and a row's End opens its confirmation.
    await page.focus('#service-filter');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$eval('#service-filter', (s) => s.value), 'CIFS');
    // The filter's own load must have ended before a row's button is used, or the rows it redraws take
    // the focused button away.
    await page.locator('#conn-wrap[aria-busy="false"]').waitFor();
    await waitForRows(page, daves, "dave's four CIFS rows under the CIFS filter");
    await page.locator('#conn-body tr').first().locator('td.col-end button').focus();
    await page.keyboard.press('Enter');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.match(await textOf(page, '#confirm-body'), /CIFS connection of dave from 192\.0\.2\.12, process 4820/);
    await page.keyboard.press('Escape');
  });

  env.test('the views at a phone\'s width and a wide one', async ({newPage, screenshot}) => {
    for (const width of [1280, 390]) {
      const page = await newPage({width, height: 844});
      await signIn(page, ADMIN);
      await page.selectOption('#service-filter', 'SFTP');
      await waitForRows(page, (found) => found.length === 4, 'SFTP rows');
      await screenshot(page, `view-connections-${width}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `nothing wider than ${width} pixels`);
    }
  });
});
