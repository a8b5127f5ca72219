// Paging: with more rows than fit a page, the pager shows the range and the total, moves between the
// pages, and a larger page size shows every row at once.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {readRows, signIn, textOf, waitFor, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const COUNT = 60;
const name = (i) => `user${String(i).padStart(2, '0')}`;
const ROWS = Array.from({length: COUNT}, (_, i) => ({
  pid: 4400000 + i, time: logTime(i + 1), from: `192.0.2.${i + 1}`, who: name(i), descr: `share${i}`, type: 'CIFS',
}));
// Sorted by user, ascending: the administrator's web session, then user00 to user59.
const ALL = ['admin', ...ROWS.map((row) => row.who)];
const TOTAL = ALL.length;

async function pagerState(page) {
  return page.$$eval('.pager-buttons button', (buttons) =>
    Object.fromEntries(buttons.map((b) => [b.id.replace('page-', ''), b.getAttribute('aria-disabled') === 'true'])));
}

describe('paging', () => {
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(ROWS)});

  env.test('the pager moves through the pages and the page size changes', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await waitForText(page, '#total', `${TOTAL} connections`);
    await page.click('#head-row th.col-who button');
    await waitFor(async () => (await page.getAttribute('#head-row th.col-who', 'aria-sort')) === 'ascending',
        () => 'sorted by user');
    await page.selectOption('#page-size', '25');

    const cases = [
      {button: null, range: `1–25 of ${TOTAL}`, first: 0, count: 25,
        disabled: {first: true, prev: true, next: false, last: false}},
      {button: 'next', range: `26–50 of ${TOTAL}`, first: 25, count: 25,
        disabled: {first: false, prev: false, next: false, last: false}},
      {button: 'last', range: `51–${TOTAL} of ${TOTAL}`, first: 50, count: TOTAL - 50,
        disabled: {first: false, prev: false, next: true, last: true}},
      {button: 'prev', range: `26–50 of ${TOTAL}`, first: 25, count: 25,
        disabled: {first: false, prev: false, next: false, last: false}},
      {button: 'first', range: `1–25 of ${TOTAL}`, first: 0, count: 25,
        disabled: {first: true, prev: true, next: false, last: false}},
    ];
    for (const c of cases) {
      const label = c.button ?? 'page size 25';
      if (c.button) await page.click(`#page-${c.button}`);
      await waitForText(page, '#page-range', c.range);
      const expected = ALL.slice(c.first, c.first + c.count);
      await waitForRows(page, (rows) => rows.map((row) => row.who).join() === expected.join(), `rows after ${label}`);
      assert.deepEqual(await pagerState(page), c.disabled, label);
      assert.equal(await textOf(page, '#total'), `${TOTAL} connections`, label);
      if (c.button === 'last') await screenshot(page, 'paging');
    }

    // The keyboard reaches the pager too.
    await page.focus('#page-next');
    await page.keyboard.press('Enter');
    await waitForText(page, '#page-range', `26–50 of ${TOTAL}`);

    await page.selectOption('#page-size', '100');
    await waitForText(page, '#page-range', `1–${TOTAL} of ${TOTAL}`);
    const rows = await waitForRows(page, (found) => found.length === TOTAL, 'every row on one page');
    assert.deepEqual(rows.map((row) => row.who), ALL);
    assert.deepEqual(await pagerState(page), {first: true, prev: true, next: true, last: true});
    assert.equal((await readRows(page)).length, TOTAL);
  });
});
