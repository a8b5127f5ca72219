// The details of one connection and the idle column: an administrator sees each row's idle time where
// its source tells it ("unknown" where not), opens a row's details from the keyboard, reads what the
// feeder kept (as text, never markup), closes the panel with Escape and finds the focus back on that
// row; a row that went away meanwhile says so. Users who are no administrators see neither.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe} from 'node:test';

import {ADMIN, BOB, useSite} from './support/fixture.mjs';
import {rowOf, signIn, textOf, waitFor, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';

function detailsButton(page, who, type) {
  return rowOf(page, who, type).locator('td.col-details button');
}

async function focusedLabel(page) {
  return page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.id);
}

describe('the details of a connection', () => {
  const env = useSite({
    users: [ADMIN, BOB],
    setup: async (site) => {
      await site.addConnections([
        {pid: 4711, time: logTime(30), from: '192.0.2.9', who: 'carol', descr: 'projects', type: 'CIFS'},
        {pid: 0, time: logTime(20), from: '192.0.2.10', who: '', descr: 'NFSv4.2', type: 'NFS'},
        {pid: 4800, time: logTime(10), from: '192.0.2.11', who: 'dave', descr: 'media', type: 'CIFS'},
        {pid: 4900, time: logTime(5), from: '192.0.2.12', who: 'erin', descr: '', type: 'FTP'},
      ]);
      const now = Math.floor(Date.now() / 1000);
      fs.writeFileSync(path.join(site.root, 'var', 'conn-details.json'), JSON.stringify({
        written: now - 2,
        smb: {
          4711: {
            sessions: [{user: 'carol', dialect: 'SMB3_11', encryption: {cipher: '', degree: 'none'},
              signing: {cipher: 'AES-128-GMAC', degree: 'partial'}}],
            files: [{path: `/srv/projects/${HOSTILE}`, name: HOSTILE, access: 'RW', sharemode: 'R', oplock: 'LEASE',
              lease: 'RH', opened_at: now - 600, locks: [{type: 'W', flavour: 'Windows', start: 100, size: 20}]}],
          },
        },
        nfs: {'192.0.2.10': {versions: ['NFSv4.2'], last_activity: now - 7530}},
      }));
    },
  });

  env.test('idle times, and a panel the keyboard opens and closes', async ({site, newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await waitForText(page, '#head-row th.col-idle', 'Idle');
    await waitFor(async () => (await rowOf(page, '–', 'NFS').locator('td.col-idle').textContent()) === '2 h 5 min',
        () => 'the NFS client\'s idle time');
    assert.equal(await rowOf(page, 'carol', 'CIFS').locator('td.col-idle').textContent(), 'unknown');
    assert.equal(await rowOf(page, 'admin', 'HTTP/HTTPS').locator('td.col-idle').textContent(), 'under 1 min');

    await detailsButton(page, 'carol', 'CIFS').focus();
    await page.keyboard.press('Enter');
    await page.locator('#details-dialog').waitFor({state: 'visible'});
    await waitForText(page, '#details-title', 'CIFS connection of carol from 192.0.2.9');
    await waitFor(async () => (await textOf(page, '#details-body')).includes('SMB3_11'), () => 'the SMB session');
    const body = await textOf(page, '#details-body');
    assert.match(body, /partial \(AES-128-GMAC\)/);
    assert.match(body, /W 100\+20 \(Windows\)/);
    assert.ok(body.includes(HOSTILE), 'the file name is shown as it is');
    assert.equal(await page.locator('#details-body img').count(), 0, 'and never becomes markup');
    assert.equal(await focusedLabel(page), 'details-close', 'the focus is in the panel');
    await screenshot(page, 'details-smb');
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.$eval('#details-dialog', (d) => d.open)), () => 'the panel stays open');
    assert.equal(await focusedLabel(page), 'Details of the CIFS connection of carol from 192.0.2.9');

    // A row that ends while it is still drawn.
    await site.tool('kalo-connlog', ['remove', '--pid', '4800']);
    await detailsButton(page, 'dave', 'CIFS').click();
    await waitForText(page, '#details-error', 'This connection is no longer listed.');
    await page.click('#details-close');
    await waitFor(async () => !(await page.$eval('#details-dialog', (d) => d.open)), () => 'the panel stays open');

    // A web session: its browser and last access.
    await detailsButton(page, 'admin', 'HTTP/HTTPS').click();
    await waitFor(async () => /Last access/.test(await textOf(page, '#details-body')), () => 'the web session');
    assert.match(await textOf(page, '#details-body'), /Idleunder 1 min/);
    await page.keyboard.press('Escape');
  });

  env.test('users who are no administrators see no idle times and no details', async ({newPage}) => {
    const page = await newPage();
    await signIn(page, BOB);
    assert.equal(await page.locator('#head-row th.col-idle').count(), 0);
    assert.equal(await page.locator('#conn-body td.col-details').count(), 0);
  });
});
