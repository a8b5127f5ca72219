// Disabling a user: an administrator checks the web session of bob, who is signed in elsewhere, and
// disables him after the confirmation. His web session leaves the list, his fake afpd process ends,
// his open page falls back to the sign-in form with "Your session has ended", and he cannot sign in.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, BOB, useSite} from './support/fixture.mjs';
import {recordCalls, rowOf, signIn, submitLogin, textOf, waitFor, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

describe('disabling a user', () => {
  const fakes = {};
  const env = useSite({
    users: [ADMIN, BOB],
    setup: async (site) => {
      fakes.afpd = await site.startFake('afpd');
      await site.addConnections([
        {pid: fakes.afpd.pid, time: logTime(30), from: '192.0.2.60', who: 'bob', descr: 'home', type: 'AFP'},
      ]);
    },
  });

  env.test('a disabled user loses his session and cannot sign in', async ({site, newPage, screenshot}) => {
    const bobPage = await newPage();
    await signIn(bobPage, BOB);
    await waitForRows(bobPage, (rows) => rows.length === 2, 'bob sees his two connections');
    // His page then asks the server only when told to, so the test knows which request finds out.
    await bobPage.click('label.switch');
    assert.equal(await bobPage.isChecked('#auto-refresh'), false);

    const page = await newPage();
    await signIn(page, ADMIN);
    const calls = recordCalls(page);
    const bobWeb = rowOf(page, 'bob', 'HTTP/HTTPS');
    await bobWeb.waitFor();
    assert.ok(await page.isDisabled('#disable'));
    await bobWeb.locator('input[type=checkbox]').check();
    await waitFor(() => page.isEnabled('#disable'), () => 'Disable user stays disabled');

    await page.click('#disable');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.equal(await textOf(page, '#confirm-title'), 'Disable user');
    const body = await textOf(page, '#confirm-body');
    assert.ok(body.includes('This account will be disabled:bob'), body);
    assert.ok(body.includes('A disabled user can no longer sign in to this page'), body);
    assert.ok(body.includes('is refused by SSH, SFTP, FTP and SMB too, until the account is enabled again'), body);
    assert.ok(body.includes('All their connections end now'), body);
    await screenshot(page, 'disable-confirm');
    // The server answers as soon as the processes have gone; its answer is held back here for a second,
    // so that the dialog is seen busy however fast they end.
    await page.route('**/webapi/entry.cgi', async (route) => {
      if (!(route.request().postData() || '').includes('disable_user')) return route.continue();
      const response = await route.fetch();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return route.fulfill({response});
    });
    await page.click('#confirm-ok');
    await page.locator('#confirm-progress').waitFor({state: 'visible'});
    await waitFor(async () => !(await page.$eval('#confirm-dialog', (d) => d.open)), () => 'the dialog stays open');
    await page.unroute('**/webapi/entry.cgi');
    await waitForText(page, '#result .result-title', /^Disabled now: bob\./);

    const disables = calls.filter((call) => call.method === 'disable_user');
    assert.equal(disables.length, 1);
    assert.deepEqual(JSON.parse(disables[0].users), ['bob']);
    assert.deepEqual(await site.userRecord('bob'), {name: 'bob', admin: false, disabled: true});
    // His web session is gone from the list at once; his service connection's process ends.
    await waitForRows(page, (rows) => !rows.some((r) => r.who === 'bob' && r.type === 'HTTP/HTTPS'),
        'bob\'s web session gone');
    const end = await fakes.afpd.waitForEnd();
    assert.equal(end.signal, 'SIGTERM');
    await site.removeRowsOf(fakes.afpd);
    await page.click('#refresh');
    await waitForRows(page, (rows) => rows.length > 0 && !rows.some((r) => r.who === 'bob'), 'no row of bob');
    await screenshot(page, 'disable');

    // Bob's open page learns it at its next request.
    await bobPage.click('#refresh');
    await bobPage.locator('#login-form').waitFor({state: 'visible'});
    await waitForText(bobPage, '#login-error', 'Your session has ended');
    await screenshot(bobPage, 'disable-session-ended');
    await submitLogin(bobPage, BOB.name, BOB.password);
    await waitForText(bobPage, '#login-error', 'This account is disabled; ask an administrator to enable it');
    await submitLogin(bobPage, BOB.name, 'not-bobs-Password');
    await waitForText(bobPage, '#login-error', 'Wrong account or password');
    assert.equal(await bobPage.isVisible('#conn-view'), false);
  });
});
