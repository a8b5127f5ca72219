// Disabling users that are not all accounts of this server: the page asks the Accounts API first, says
// in the confirmation which chosen users are not in the account database and sends "disable_user" with
// the accounts only (the server disables no one when one name is not an account). With none left it
// sends nothing and says why, as when the accounts cannot be read. The connection of a machine's own user is left running.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, BOB, useSite} from './support/fixture.mjs';
import {recordCalls, rowOf, signIn, textOf, waitFor, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

async function resultLists(page) {
  return page.$$eval('#result .result-label', (labels) => Object.fromEntries(labels.map((label) => [
    label.textContent,
    [...label.nextElementSibling.querySelectorAll('li')].map((li) => li.textContent),
  ])));
}

function check(page, who, type) {
  return rowOf(page, who, type).locator('input[type=checkbox]').check();
}

describe('disabling users who are not all accounts', () => {
  const fakes = {};
  const env = useSite({
    users: [ADMIN, BOB],
    setup: async (site) => {
      fakes.afpd = await site.startFake('afpd');
      fakes.local = await site.startFake('smbd');
      await site.addConnections([
        {pid: fakes.afpd.pid, time: logTime(30), from: '192.0.2.80', who: 'bob', descr: 'home', type: 'AFP'},
        // A user of the machine's own accounts, unknown to the account database.
        {pid: fakes.local.pid, time: logTime(20), from: '192.0.2.81', who: 'localuser', descr: 'scratch', type: 'CIFS'},
      ]);
    },
  });

  env.test('accounts that cannot be read: nothing is sent', async ({site, newPage}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const calls = recordCalls(page);
    await page.route('**/webapi/entry.cgi', (route) => {
      const params = new URLSearchParams(route.request().postData() || '');
      if (params.get('api') !== 'KALO.API.Accounts') return route.continue();
      return route.fulfill({contentType: 'application/json', body: '{"success":false,"error":{"code":117}}'});
    });
    await check(page, 'bob', 'AFP');
    await waitFor(() => page.isEnabled('#disable'), () => 'Disable user stays disabled');
    await page.click('#disable');
    await waitForText(page, '#result .result-title',
        'The user database cannot be read or written, so no user was disabled.');
    assert.equal(await page.$eval('#confirm-dialog', (d) => d.open), false);
    assert.equal(calls.filter((c) => c.method === 'disable_user').length, 0, 'disable_user is not called');
    assert.deepEqual(await site.userRecord('bob'), {name: 'bob', admin: false, disabled: false});
  });

  env.test('only a user with no account: nothing is sent', async ({site, newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const calls = recordCalls(page);
    await check(page, 'localuser', 'CIFS');
    await waitFor(() => page.isEnabled('#disable'), () => 'Disable user stays disabled');
    await page.click('#disable');
    await waitForText(page, '#result .result-title', '1 user is not in the account database, so nothing was disabled.');
    assert.deepEqual(await resultLists(page), {'Not in the account database': ['localuser']});
    assert.equal(await page.getAttribute('#result', 'data-tone'), 'partial');
    assert.equal(await page.$eval('#confirm-dialog', (d) => d.open), false, 'no confirmation for nothing');
    assert.deepEqual(calls.filter((c) => c.api === 'KALO.API.Accounts').map((c) => c.method), ['list']);
    assert.equal(calls.filter((c) => c.method === 'disable_user').length, 0, 'disable_user is not called');
    assert.equal(fakes.local.ended, false);
    assert.deepEqual(await site.userRecord('bob'), {name: 'bob', admin: false, disabled: false});
    await screenshot(page, 'disable-no-account');
  });

  env.test('the accounts are disabled, the other user named and left alone', async ({site, newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const calls = recordCalls(page);
    await check(page, 'bob', 'AFP');
    await check(page, 'localuser', 'CIFS');
    await waitForText(page, '#selection-count', '2 selected');
    await page.click('#disable');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    const body = await textOf(page, '#confirm-body');
    assert.ok(body.includes('This account will be disabled:bob'), body);
    assert.ok(body.includes('Not in the account database, so left as they are: localuser'), body);
    assert.equal(await textOf(page, '#confirm-ok'), 'Disable user');
    // The accounts were asked for before the confirmation, and nothing was sent yet.
    const accountsAsked = calls.findIndex((c) => c.api === 'KALO.API.Accounts' && c.method === 'list');
    assert.ok(accountsAsked >= 0, 'the page asked the Accounts API');
    assert.equal(calls.filter((c) => c.method === 'disable_user').length, 0);
    await screenshot(page, 'disable-some-accounts-confirm');
    await page.click('#confirm-ok');

    await waitForText(page, '#result .result-title', /^Disabled now: bob\./);
    const disables = calls.filter((c) => c.method === 'disable_user');
    assert.equal(disables.length, 1);
    assert.deepEqual(JSON.parse(disables[0].users), ['bob']);
    const title = await textOf(page, '#result .result-title');
    assert.ok(title.includes('Not in the account database, so left as they are: localuser.'), title);
    const lists = await resultLists(page);
    assert.deepEqual(lists['Not in the account database'], ['localuser']);
    assert.equal(lists['Not disabled'], undefined, title);
    assert.deepEqual(await site.userRecord('bob'), {name: 'bob', admin: false, disabled: true});
    assert.equal((await fakes.afpd.waitForEnd()).signal, 'SIGTERM');
    assert.equal(fakes.local.ended, false, 'the connection of the user with no account goes on');
    await screenshot(page, 'disable-some-accounts');
  });
});
