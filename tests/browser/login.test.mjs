// Signing in and out: a wrong password is refused in words, a right one shows the user's name, a
// logout button and the connections, a reload keeps the session, and logging out ends it.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {isShown, signIn, submitLogin, textOf, waitFor, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

describe('signing in', () => {
  const env = useSite({
    users: [ADMIN],
    setup: (site) => site.addConnections([
      {pid: 4100001, time: logTime(30), from: '192.0.2.21', who: 'carol', descr: 'projects', type: 'CIFS'},
    ]),
  });

  env.test('a wrong password is refused in words', async ({newPage, screenshot}) => {
    const page = await newPage();
    await submitLogin(page, ADMIN.name, 'not-the-password');
    await waitForText(page, '#login-error', 'Wrong account or password');
    assert.equal(await isShown(page, '#conn-view'), false);
    assert.equal(await page.inputValue('#login-passwd'), '', 'the password field is emptied');
    await screenshot(page, 'login-refused');
  });

  env.test('an administrator signs in, keeps the session on reload and logs out', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    assert.equal(await textOf(page, '#conn-title'), 'Current connections');
    assert.ok(await isShown(page, '#logout'), 'a logout button is shown');
    // The administrator's own web session is listed beside the service connection.
    await waitForRows(page, (rows) => rows.some((row) => row.who === 'carol' && row.type === 'CIFS') &&
        rows.some((row) => row.who === 'admin' && row.type === 'HTTP/HTTPS'), 'both connections listed');
    assert.match(await textOf(page, '#systime'), /\d\d:\d\d:\d\d/);
    await screenshot(page, 'login');

    await page.reload();
    await waitForText(page, '#account-user', ADMIN.name);
    assert.equal(await isShown(page, '#login-view'), false, 'the session survives a reload');

    await page.click('#logout');
    await page.locator('#login-form').waitFor({state: 'visible'});
    assert.equal(await isShown(page, '#account'), false, 'the name and logout button are gone');
    // The server ended the session too: a reload finds none.
    await page.reload();
    await page.locator('#login-form').waitFor({state: 'visible'});
    await waitFor(async () => !(await isShown(page, '#conn-view')), () => 'the connections are still shown');
    await screenshot(page, 'logout');
  });
});
