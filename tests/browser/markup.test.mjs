// A user name with markup is shown as text wherever the page shows it: in the account name, in the
// table (to the user and to an administrator), in a confirmation and in the saved report; no element
// is made from it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {rowOf, signIn, textOf, waitForRows} from './support/page.mjs';
import {logTime} from './support/site.mjs';

// No Linux account can carry such a name, but a database from before that rule, and the connection
// log, may.
const MARKUP = {name: '<img src=x onerror=alert(1)>&amp', password: 'eve-Secret-4', admin: false, legacy: true};
const DESCR = '<b>projects</b>';

// Elements the markup would have made, had it been taken as HTML.
async function madeElements(page, selector) {
  return page.$$eval(`${selector} img, ${selector} i, ${selector} b`, (nodes) => nodes.length);
}

describe('a user name with markup', () => {
  const env = useSite({
    users: [ADMIN, MARKUP],
    setup: (site) => site.addConnections([
      {pid: 4600001, time: logTime(10), from: '192.0.2.80', who: MARKUP.name, descr: DESCR, type: 'CIFS'},
    ]),
  });

  env.test('is shown as text to the user and to an administrator', async ({newPage, screenshot}) => {
    const alerts = [];
    const own = await newPage();
    own.on('dialog', (dialog) => {
      alerts.push(dialog.message());
      dialog.dismiss();
    });
    await signIn(own, MARKUP);
    assert.equal(await textOf(own, '#account-user'), MARKUP.name);
    assert.equal(await own.$eval('#account-user', (node) => node.children.length), 0);
    const ownRows = await waitForRows(own, (rows) => rows.length === 2, 'her web session and her share');
    assert.ok(ownRows.every((row) => row.who === MARKUP.name), JSON.stringify(ownRows));
    assert.ok(ownRows.some((row) => row.descr === DESCR));
    assert.equal(await madeElements(own, '#conn-body'), 0);
    await screenshot(own, 'markup-own');

    const page = await newPage();
    page.on('dialog', (dialog) => {
      alerts.push(dialog.message());
      dialog.dismiss();
    });
    await signIn(page, ADMIN);
    const row = rowOf(page, MARKUP.name, 'CIFS');
    await row.waitFor();
    assert.equal(await row.locator('td.col-descr').textContent(), DESCR);
    assert.equal(await madeElements(page, '#conn-body'), 0);
    await screenshot(page, 'markup');

    // The saved report escapes it as well.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const report = fs.readFileSync(await download.path(), 'utf8');
    assert.ok(!report.includes('<img') && !report.includes('<b>'), 'the report holds no markup of the data');
    assert.ok(report.includes('&lt;img src=x onerror=alert(1)&gt;&amp;amp'), 'the name is escaped');

    // The confirmation names her as text too.
    await rowOf(page, MARKUP.name, 'HTTP/HTTPS').locator('input[type=checkbox]').check();
    await page.click('#disable');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    const items = await page.$$eval('#confirm-body li', (nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(items, [MARKUP.name]);
    assert.equal(await madeElements(page, '#confirm-body'), 0);
    await screenshot(page, 'markup-confirm');
    await page.click('#confirm-cancel');
    assert.deepEqual(alerts, [], 'no script ran from the name');
  });
});
