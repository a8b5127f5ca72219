// The Accounts and Activity views: an administrator disables bob after a confirmation (bob then is
// told his account is disabled), enables him again (bob then signs in), cannot act on his own account,
// and the Activity view shows those actions, newest first, with no secret in the page.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, ALICE, BOB, useSite} from './support/fixture.mjs';
import {signIn, submitLogin, textOf, waitFor, waitForText} from './support/page.mjs';

function accountRow(page, name) {
  return page.locator('#accounts-body tr').filter({has: page.locator('td.col-name', {hasText: new RegExp(`^${name}$`)})});
}

async function confirmDialog(page, title) {
  await page.locator('#confirm-dialog').waitFor({state: 'visible'});
  assert.equal(await textOf(page, '#confirm-title'), title);
  await page.click('#confirm-ok');
  await waitFor(async () => !(await page.$eval('#confirm-dialog', (d) => d.open)), () => 'the dialog stays open');
}

describe('the accounts and activity views', () => {
  const env = useSite({users: [ADMIN, ALICE, BOB]});

  env.test('disables and enables a user, and shows it as activity', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await page.click('#tab-accounts');
    await waitForText(page, '#accounts-total', '3 accounts, 0 disabled');
    assert.equal(await page.isVisible('#conn-view'), false);
    assert.equal(await accountRow(page, 'admin').locator('td.col-role').textContent(), 'Administrator');
    assert.equal(await accountRow(page, 'admin').locator('button').count(), 0, 'no action on one\'s own account');
    assert.equal(await accountRow(page, 'bob').locator('td.col-state').textContent(), 'Enabled');

    await accountRow(page, 'bob').locator('button', {hasText: 'Disable'}).click();
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.ok((await textOf(page, '#confirm-body')).includes('This account will be disabled:bob'));
    await screenshot(page, 'accounts-confirm');
    await confirmDialog(page, 'Disable account');
    await waitForText(page, '#accounts-result .result-title', 'bob is now disabled.');
    assert.equal(await accountRow(page, 'bob').locator('td.col-state').textContent(), 'Disabled');
    await waitForText(page, '#accounts-total', '3 accounts, 1 disabled');

    const bobPage = await newPage();
    await submitLogin(bobPage, BOB.name, BOB.password);
    await waitForText(bobPage, '#login-error', 'This account is disabled; ask an administrator to enable it');
    await submitLogin(bobPage, BOB.name, 'not-bobs-Password');
    await waitForText(bobPage, '#login-error', 'Wrong account or password');

    // By keyboard: the Enable button takes Enter.
    await accountRow(page, 'bob').locator('button', {hasText: 'Enable'}).focus();
    await page.keyboard.press('Enter');
    await confirmDialog(page, 'Enable account');
    await waitForText(page, '#accounts-result .result-title', 'bob is now enabled.');
    await signIn(bobPage, BOB);

    for (const width of [1280, 390]) {
      await page.setViewportSize({width, height: 844});
      await screenshot(page, `view-accounts-${width}`);
    }
    await page.setViewportSize({width: 1280, height: 800});

    await page.click('#tab-activity');
    await waitForText(page, '#activity-total', /^\d+ entries$/);
    const lines = await page.$$eval('#activity-body tr', (trs) => trs.map((tr) => ({
      who: tr.querySelector('.col-who').textContent,
      what: tr.querySelector('.col-what').textContent,
      outcome: tr.querySelector('.col-outcome').textContent,
    })));
    // Newest first: bob's sign-in, the enable, bob's two refused sign-ins, the disable.
    assert.deepEqual(lines.slice(0, 2), [
      {who: 'bob', what: 'Sign-in', outcome: 'Done'},
      {who: 'admin', what: 'Enable accounts: bob', outcome: 'Done'},
    ]);
    const disable = lines.findIndex((line) => line.what === 'Disable accounts: bob');
    assert.ok(disable > 1, JSON.stringify(lines));
    assert.ok(lines.slice(2, disable).some((line) => line.outcome.includes('(402)')), JSON.stringify(lines));
    const text = await textOf(page, '#activity-view');
    for (const secret of [ADMIN.password, BOB.password, 'not-bobs-Password']) assert.ok(!text.includes(secret));
    for (const width of [1280, 390]) {
      await page.setViewportSize({width, height: 844});
      await screenshot(page, `view-activity-${width}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `nothing wider than ${width} pixels`);
    }

    // Back to the connections, which load again.
    await page.click('#tab-connections');
    await waitForText(page, '#total', /^\d+ connections$/);
    assert.equal(await page.isVisible('#activity-view'), false);
  });

  env.test('a user who is no administrator sees only their connections and their history', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, ALICE);
    assert.equal(await page.isVisible('#view-tabs'), true);
    assert.equal(await page.isVisible('#tab-accounts'), false);
    assert.equal(await page.isVisible('#tab-activity'), false);
    assert.equal(await page.isVisible('#tab-connections'), true);
    assert.equal(await page.isVisible('#tab-history'), true);
  });
});
