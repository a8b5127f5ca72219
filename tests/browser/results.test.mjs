// What the page says after "End connection": it lists again and names which chosen connections are
// gone and which are still there. A web session is really ended and reported gone; a fake smbd whose
// process ends but whose rows stay in the log (as with the demo's servers) is reported still listed,
// as is a row whose process no longer fits its log entry (never signalled); one whose service drops
// its rows before the answer comes is reported ended. The message stays over refreshes until dismissed.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, BOB, useSite} from './support/fixture.mjs';
import {rowOf, signIn, textOf, waitFor, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

async function confirmDialog(page) {
  await page.locator('#confirm-dialog').waitFor({state: 'visible'});
  await page.click('#confirm-ok');
  await waitFor(async () => !(await page.$eval('#confirm-dialog', (d) => d.open)), () => 'the dialog stays open');
}

async function resultLists(page) {
  return page.$$eval('#result .result-label', (labels) => Object.fromEntries(labels.map((label) => [
    label.textContent,
    [...label.nextElementSibling.querySelectorAll('li')].map((li) => li.textContent),
  ])));
}

describe('the result of ending connections', () => {
  const fakes = {};
  const env = useSite({
    users: [ADMIN, BOB],
    setup: async (site) => {
      fakes.stays = await site.startFake('smbd');
      fakes.dropped = await site.startFake('smbd');
      // A process that is no smbd behind a CIFS row: the log entry no longer fits it.
      fakes.changed = await site.startFake('sleeper');
      await site.addConnections([
        {pid: fakes.stays.pid, time: logTime(40), from: '192.0.2.50', who: 'carol', descr: 'projects', type: 'CIFS'},
        {pid: fakes.dropped.pid, time: logTime(30), from: '192.0.2.51', who: 'dave', descr: 'media', type: 'CIFS'},
        {pid: fakes.changed.pid, time: logTime(20), from: '192.0.2.52', who: 'erin', descr: 'home', type: 'CIFS'},
      ]);
    },
  });

  env.test('names the gone and the still listed connections', async ({site, newPage, screenshot}) => {
    const bobPage = await newPage();
    await signIn(bobPage, BOB);
    const page = await newPage();
    await signIn(page, ADMIN);
    await rowOf(page, 'bob', 'HTTP/HTTPS').locator('input[type=checkbox]').check();
    await rowOf(page, 'carol', 'CIFS').locator('input[type=checkbox]').check();
    await rowOf(page, 'erin', 'CIFS').locator('input[type=checkbox]').check();
    await waitForText(page, '#selection-count', '3 selected');
    await page.click('#kick');
    await confirmDialog(page);

    await waitForText(page, '#result .result-title', '1 connection was ended; 2 still listed.');
    assert.deepEqual(await resultLists(page), {
      'Gone': ['web session of bob from 127.0.0.1'],
      'Still listed': [
        `CIFS connection of carol from 192.0.2.50, process ${fakes.stays.pid}`,
        `CIFS connection of erin from 192.0.2.52, process ${fakes.changed.pid}`,
      ],
    });
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'partial');
    await fakes.stays.waitForEnd();
    assert.equal(fakes.changed.ended, false, 'a process that does not fit its row is left alone');
    await screenshot(page, 'result-partial');

    // The message stays over a refresh, and goes when dismissed.
    await page.click('#refresh');
    await waitForRows(page, (rows) => !rows.some((r) => r.who === 'bob' && r.type === 'HTTP/HTTPS'), 'bob gone');
    assert.equal(await page.isVisible('#result'), true);
    await page.click('#result .result-dismiss');
    assert.equal(await page.isVisible('#result'), false);

    // A service that drops its rows once its process has ended: the answer is held until it has.
    await page.route('**/webapi/entry.cgi', async (route) => {
      const params = new URLSearchParams(route.request().postData() || '');
      if (params.get('method') !== 'kick_connection') return route.continue();
      const response = await route.fetch();
      await fakes.dropped.waitForEnd();
      await site.removeRowsOf(fakes.dropped);
      await route.fulfill({response});
    });
    await rowOf(page, 'dave', 'CIFS').locator('button', {hasText: 'End'}).click();
    const body = await textOf(page, '#confirm-body');
    assert.ok(body.includes(`CIFS connection of dave from 192.0.2.51, process ${fakes.dropped.pid}`), body);
    await confirmDialog(page);
    await waitForText(page, '#result .result-title', '1 connection was ended.');
    assert.deepEqual(await resultLists(page), {
      'Gone': [`CIFS connection of dave from 192.0.2.51, process ${fakes.dropped.pid}`],
    });
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'ok');
    await waitForRows(page, (rows) => !rows.some((r) => r.who === 'dave'), 'dave gone');
    await screenshot(page, 'result-ended');
  });
});
