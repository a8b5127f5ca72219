// NFS rows: they have no box to check, and while the page shows one, a note says why an NFS client is
// neither ended nor refused by disabling a user, and what refuses it; without NFS rows the note is gone.
import assert from 'node:assert/strict';
import {describe} from 'node:test';

import {ADMIN, useSite} from './support/fixture.mjs';
import {isShown, signIn, waitFor, waitForRows} from './support/page.mjs';
import {logTime} from './support/site.mjs';

describe('NFS rows', () => {
  const env = useSite({
    users: [ADMIN],
    setup: (site) => site.addConnections([
      {pid: 0, time: logTime(5), from: '192.0.2.60', who: '', descr: '/srv/projects', type: 'NFS'},
      {pid: 4830000, time: logTime(3), from: '192.0.2.61', who: 'carol', descr: 'media', type: 'CIFS'},
    ]),
  });

  env.test('are explained while they are shown', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    const rows = await waitForRows(page, (shown) => shown.some((row) => row.type === 'NFS') &&
        shown.some((row) => row.type === 'CIFS'), 'the NFS and the CIFS row');
    const nfs = rows.find((row) => row.type === 'NFS');
    assert.equal(nfs.descr, '/srv/projects');
    assert.equal(nfs.checkbox, false, 'an NFS row cannot be chosen to end');
    assert.equal(rows.find((row) => row.type === 'CIFS').checkbox, true);
    await waitFor(() => isShown(page, '#nfs-note'), () => 'the NFS note is hidden');
    const note = await page.locator('#nfs-note').textContent();
    assert.match(note, /disabling a user does not\s+refuse them/);
    assert.match(note, /refused only by the export's rules/);
    const title = await page.locator('#conn-body tr', {hasText: '/srv/projects'}).locator('.no-check')
        .getAttribute('title');
    assert.match(title, /export's rules/);
    await screenshot(page, 'nfs-note');

    await page.selectOption('#service-filter', 'CIFS');
    await waitForRows(page, (shown) => shown.length === 1 && shown[0].type === 'CIFS', 'the CIFS row alone');
    await waitFor(async () => !(await isShown(page, '#nfs-note')), () => 'the NFS note stays without NFS rows');
  });
});
