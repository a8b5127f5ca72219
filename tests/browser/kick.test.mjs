// Ending a connection: an administrator checks the row of a fake smbd's connection, reads what the
// confirmation says will happen, confirms, sees progress that cannot be sent twice, and the process
// ends; a fake server that was not chosen keeps running.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {isShown, recordCalls, rowOf, signIn, textOf, waitFor, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const CAROL_FROM = '192.0.2.50';

function dialogOpen(page) {
  return page.$eval('#confirm-dialog', (dialog) => dialog.open);
}

async function waitForDialogClosed(page) {
  await waitFor(async () => !(await dialogOpen(page)),
      async () => `the dialog still says ${await textOf(page, '#confirm-dialog')}`);
}

describe('ending a connection', () => {
  const fakes = {};
  const env = useSite({
    users: [ADMIN],
    setup: async (site) => {
      fakes.smbd = await site.startFake('smbd');
      fakes.afpd = await site.startFake('afpd');
      // One smbd process serving two shares, as a real one would log them.
      await site.addConnections([
        {pid: fakes.smbd.pid, time: logTime(40), from: CAROL_FROM, who: 'carol', descr: 'projects', type: 'CIFS'},
        {pid: fakes.smbd.pid, time: logTime(20), from: CAROL_FROM, who: 'carol', descr: 'media', type: 'CIFS'},
        {pid: fakes.afpd.pid, time: logTime(30), from: '192.0.2.51', who: 'dave', descr: 'home', type: 'AFP'},
      ]);
    },
  });

  env.test('the checked smbd connection ends after its confirmation', async ({site, newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const calls = recordCalls(page);
    const kicks = () => calls.filter((call) => call.method === 'kick_connection');
    const row = rowOf(page, 'carol', 'CIFS');
    await row.waitFor();
    assert.equal(await textOf(page, '#kick'), 'End connection');
    assert.ok(await page.isDisabled('#kick'), 'nothing checked, nothing to end');
    await row.locator('input[type=checkbox]').check();
    await waitForText(page, '#selection-count', '1 selected');
    assert.ok(await page.isEnabled('#kick'));

    // Cancel sends nothing.
    await page.click('#kick');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    await page.click('#confirm-cancel');
    await waitForDialogClosed(page);
    assert.equal(kicks().length, 0);
    assert.equal(fakes.smbd.ended, false);

    await page.click('#kick');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.equal(await textOf(page, '#confirm-title'), 'End connection');
    const body = await textOf(page, '#confirm-body');
    const line = `CIFS connection of carol from ${CAROL_FROM}, process ${fakes.smbd.pid} (serves media, projects)`;
    assert.ok(body.includes(line), body);
    assert.ok(body.includes('every share that process serves'), body);
    await screenshot(page, 'kick-confirm');

    // The server answers as soon as the process has gone; its answer is held back here for a second, so
    // that the dialog is seen busy however fast the process ends.
    await page.route('**/webapi/entry.cgi', async (route) => {
      if (!(route.request().postData() || '').includes('kick_connection')) return route.continue();
      const response = await route.fetch();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return route.fulfill({response});
    });
    await page.click('#confirm-ok');
    // While the server waits for the process, the dialog shows progress and takes no second request.
    await page.locator('#confirm-progress').waitFor({state: 'visible'});
    assert.ok(await page.isDisabled('#confirm-ok'), 'the confirm button is disabled while busy');
    assert.ok(await page.isDisabled('#confirm-cancel'), 'the cancel button is disabled while busy');
    // The answer is held for a second, so the dialog is still busy here.
    await page.keyboard.press('Escape');
    assert.ok(await dialogOpen(page), 'Escape does not hide a running request');
    assert.ok(await isShown(page, '#confirm-progress'));
    await screenshot(page, 'kick-progress');
    await waitForDialogClosed(page);
    // Its process has ended but no service drops its rows here: after its wait the page says both.
    await waitForText(page, '#result .result-title',
        'The connection is still listed. Its server process has ended; the server has not yet reported it.');
    assert.ok((await textOf(page, '#result')).includes(`CIFS connection of carol from ${CAROL_FROM}, ` +
        `process ${fakes.smbd.pid}: the server process has ended; the server has not yet reported it`));

    assert.equal(kicks().length, 1, 'one request was sent');
    assert.deepEqual(JSON.parse(kicks()[0].service_conn),
        [{pid: fakes.smbd.pid, who: 'carol', from: CAROL_FROM, type: 'CIFS'}]);
    assert.deepEqual(JSON.parse(kicks()[0].http_conn), []);
    const end = await fakes.smbd.waitForEnd();
    assert.equal(end.signal, 'SIGTERM', 'ended by the server, not by its lifetime');
    assert.equal(fakes.afpd.ended, false, 'the connection that was not chosen goes on');

    // The service drops the rows of its ended process; the next refresh no longer lists them.
    await site.removeRowsOf(fakes.smbd);
    await page.click('#refresh');
    await waitForRows(page, (rows) => !rows.some((r) => r.who === 'carol') && rows.some((r) => r.who === 'dave'),
        'carol gone, dave kept');
    await screenshot(page, 'kick');
  });
});
