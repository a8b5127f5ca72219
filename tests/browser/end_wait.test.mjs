// What the page says after "End connection" when the log lags behind the processes: it lists again
// every half second for up to five seconds, saying that it waits. A row that its service drops during
// the wait is reported ended; a row that stays although its process ended (no service drops it here) is
// reported still listed with its process ended, but only when the call's audit line says every process
// asked for ended, so a row whose process was never signalled gets no such claim.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {rowOf, signIn, textOf, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ENDED = 'the server process has ended; the server has not yet reported it';

async function confirmDialog(page) {
  await page.locator('#confirm-dialog').waitFor({state: 'visible'});
  await page.click('#confirm-ok');
}

async function resultLists(page) {
  return page.$$eval('#result .result-label', (labels) => Object.fromEntries(labels.map((label) => [
    label.textContent,
    [...label.nextElementSibling.querySelectorAll('li')].map((li) => li.textContent),
  ])));
}

// Times of the page's API calls from now on: the kick's answer and the lists of every row after it
// (the view's own loads carry a limit, those lists none).
function recordTimes(page) {
  const times = {kickAnswered: 0, lists: []};
  page.on('request', (request) => {
    if (!request.url().includes('/webapi/entry.cgi')) return;
    const params = new URLSearchParams(request.postData() || '');
    if (params.get('method') === 'list' && !params.has('limit') && times.kickAnswered > 0) {
      times.lists.push(Date.now());
    }
  });
  page.on('response', (response) => {
    const params = new URLSearchParams(response.request().postData() || '');
    if (params.get('method') === 'kick_connection') times.kickAnswered = Date.now();
  });
  return times;
}

function checkRow(page, who) {
  return rowOf(page, who, 'CIFS').locator('input[type=checkbox]').check();
}

describe('the report after an end waits for the log', () => {
  const fakes = {};
  const env = useSite({
    users: [ADMIN],
    setup: async (site) => {
      fakes.leaves = await site.startFake('smbd');
      fakes.stays = await site.startFake('smbd');
      fakes.alsoStays = await site.startFake('smbd');
      fakes.unread = await site.startFake('smbd');
      fakes.overtaken = await site.startFake('smbd');
      // A process that is no smbd behind a CIFS row: never signalled, so it never ends.
      fakes.unfit = await site.startFake('sleeper');
      await site.addConnections([
        {pid: fakes.leaves.pid, time: logTime(40), from: '192.0.2.70', who: 'carol', descr: 'projects', type: 'CIFS'},
        {pid: fakes.stays.pid, time: logTime(30), from: '192.0.2.71', who: 'dave', descr: 'media', type: 'CIFS'},
        {pid: fakes.alsoStays.pid, time: logTime(20), from: '192.0.2.72', who: 'erin', descr: 'home', type: 'CIFS'},
        {pid: fakes.unfit.pid, time: logTime(10), from: '192.0.2.73', who: 'frank', descr: 'scans', type: 'CIFS'},
        {pid: fakes.unread.pid, time: logTime(9), from: '192.0.2.74', who: 'gina', descr: 'photos', type: 'CIFS'},
        {pid: fakes.overtaken.pid, time: logTime(8), from: '192.0.2.75', who: 'hank', descr: 'music', type: 'CIFS'},
      ]);
    },
  });

  env.test('a row its service drops during the wait is reported ended', async ({site, newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await checkRow(page, 'carol');
    await page.click('#kick');
    await confirmDialog(page);
    // The process has ended and the row is still in the log: the page says it waits.
    await fakes.leaves.waitForEnd();
    await waitForText(page, '#status', 'Waiting for the server to report the end: 1 connection is still listed…');
    assert.equal(await page.isVisible('#status .spinner'), true, 'the wait shows its spinner');
    assert.equal(await page.isVisible('#result'), false, 'no report while it waits');
    // The table no longer holds the ended row's check meanwhile.
    await waitForText(page, '#selection-count', '');
    assert.equal(await rowOf(page, 'carol', 'CIFS').locator('input[type=checkbox]').isChecked(), false);
    assert.ok(await page.isDisabled('#kick'));
    await screenshot(page, 'end-wait-waiting');
    // The service drops the row of the ended process a moment later, as smbd's does.
    await site.removeRowsOf(fakes.leaves);
    await waitForText(page, '#result .result-title', '1 connection was ended.');
    assert.deepEqual(await resultLists(page), {
      'Gone': [`CIFS connection of carol from 192.0.2.70, process ${fakes.leaves.pid}`],
    });
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'ok');
    assert.equal(await textOf(page, '#status'), '', 'the waiting line is gone with the report');
  });

  env.test('a row left after its process ended is named so after five seconds', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const times = recordTimes(page);
    await checkRow(page, 'dave');
    await page.click('#kick');
    await confirmDialog(page);
    await waitForText(page, '#result .result-title',
        `The connection is still listed. Its server process has ended; the server has not yet reported it.`);
    const reported = Date.now();
    assert.deepEqual(await resultLists(page), {
      'Still listed': [`CIFS connection of dave from 192.0.2.71, process ${fakes.stays.pid}: ${ENDED}`],
    });
    assert.equal(fakes.stays.ended, true);
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'ok');
    // It listed again every half second up to its deadline of five seconds, not once and not without
    // pause (the bounds leave room for the browser's and the test's clocks).
    const {lists} = times;
    assert.ok(lists.length >= 2 && lists.length <= 11, `listed ${lists.length} times`);
    assert.ok(lists[lists.length - 1] - lists[0] >= 4000, `lists over ${lists[lists.length - 1] - lists[0]} ms`);
    assert.ok(reported - times.kickAnswered >= 4000, `reported ${reported - times.kickAnswered} ms after the answer`);
    await screenshot(page, 'end-wait-process-ended');
  });

  env.test('no process is said to have ended unless every one asked for did', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await checkRow(page, 'erin');
    await checkRow(page, 'frank');
    await waitForText(page, '#selection-count', '2 selected');
    await page.click('#kick');
    await confirmDialog(page);
    // The unfit process holds the server's wait to its end, then the page's own wait follows.
    await waitForText(page, '#result .result-title', 'All 2 connections are still listed.');
    assert.deepEqual(await resultLists(page), {
      'Still listed': [
        `CIFS connection of erin from 192.0.2.72, process ${fakes.alsoStays.pid}`,
        `CIFS connection of frank from 192.0.2.73, process ${fakes.unfit.pid}`,
      ],
    });
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'partial');
    assert.equal(fakes.alsoStays.ended, true);
    assert.equal(fakes.unfit.ended, false, 'the process that does not fit its row runs on');
    assert.ok(!(await textOf(page, '#result')).includes('has ended'));
  });

  env.test('an audit trail that cannot be read proves nothing', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await page.route('**/webapi/entry.cgi', (route) => {
      const params = new URLSearchParams(route.request().postData() || '');
      if (params.get('api') !== 'KALO.API.Activity') return route.continue();
      return route.fulfill({contentType: 'application/json', body: '{"success":false,"error":{"code":117}}'});
    });
    await checkRow(page, 'gina');
    await page.click('#kick');
    await confirmDialog(page);
    await waitForText(page, '#result .result-title', 'The connection is still listed.');
    assert.equal(fakes.unread.ended, true);
    assert.deepEqual(await resultLists(page), {
      'Still listed': [`CIFS connection of gina from 192.0.2.74, process ${fakes.unread.pid}`],
    });
  });

  env.test('an ending of someone else since then proves nothing', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    // Another administrator's ending lands in the trail after the page's own: only the caller's counts.
    await page.route('**/webapi/entry.cgi', async (route) => {
      const params = new URLSearchParams(route.request().postData() || '');
      if (params.get('api') !== 'KALO.API.Activity') return route.continue();
      const response = await route.fetch();
      const answer = await response.json();
      const own = answer.data.items.find((item) => item.method === 'kick_connection');
      assert.equal(own.caller, ADMIN.name);
      answer.data.items.unshift({...own, caller: 'other-admin', ended: 0});
      return route.fulfill({response, json: answer});
    });
    await checkRow(page, 'hank');
    await page.click('#kick');
    await confirmDialog(page);
    await waitForText(page, '#result .result-title',
        'The connection is still listed. Its server process has ended; the server has not yet reported it.');
    assert.equal(fakes.overtaken.ended, true);
  });
});
