// Downloading the report: "Download" saves "currentlog.html" holding the listed connections, with
// the search applied as on the screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe} from 'node:test';

import {ADMIN, DOWNLOAD_DIR, useSite} from './support/fixture.mjs';
import {signIn, waitForRows, waitForText} from './support/page.mjs';
import {logTime} from './support/site.mjs';

const ROWS = [
  {pid: 4500001, time: logTime(15), from: '192.0.2.70', who: 'carol', descr: 'projects', type: 'CIFS'},
  {pid: 4500002, time: logTime(25), from: '198.51.100.71', who: 'dave', descr: 'media', type: 'AFP'},
];

describe('downloading the report', () => {
  const env = useSite({users: [ADMIN], setup: (site) => site.addConnections(ROWS)});

  env.test('Download saves currentlog.html with the rows of the search', async ({newPage, screenshot}) => {
    const page = await newPage();
    await signIn(page, ADMIN);
    await waitForRows(page, (rows) => rows.length === 3, 'every row');

    const cases = [
      {search: '', holds: ['carol', '192.0.2.70', 'projects', 'dave', '198.51.100.71', 'media'], lacks: []},
      {search: 'carol', holds: ['carol', '192.0.2.70', 'projects'], lacks: ['dave', '198.51.100.71']},
    ];
    for (const c of cases) {
      const label = `search "${c.search}"`;
      await page.fill('#search', c.search);
      await waitForRows(page, (rows) => rows.length === (c.search ? 1 : 3), label);
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
      assert.equal(download.suggestedFilename(), 'currentlog.html', label);
      assert.equal(await download.failure(), null, label);
      const file = path.join(DOWNLOAD_DIR, c.search ? 'currentlog-search.html' : 'currentlog.html');
      await download.saveAs(file);
      const report = fs.readFileSync(file, 'utf8');
      assert.match(report, /<html|<table/i, label);
      for (const text of c.holds) assert.ok(report.includes(text), `${label}: the report holds ${text}`);
      for (const text of c.lacks) assert.ok(!report.includes(text), `${label}: the report lacks ${text}`);
      await waitForText(page, '#status', 'The report was saved as currentlog.html.');
      if (c.search) {
        await screenshot(page, 'download');
        // How the saved report itself looks.
        const reportPage = await newPage();
        await reportPage.setContent(report);
        await screenshot(reportPage, 'download-report');
      }
    }
  });
});
