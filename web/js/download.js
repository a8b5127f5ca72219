// Saves the report "currentlog.html". It is fetched rather than opened by a form
// submit, so that an error answer can be shown in words instead of as a page.

import {fetchReport} from './api.js';
import {el} from './dom.js';

export const REPORT_NAME = 'currentlog.html';

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = el('a', {href: url, download: name, hidden: true});
  document.body.append(link);
  link.click();
  link.remove();
  // The browser has taken the file by the time this runs; revoking at once can cancel it.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export async function downloadReport(params) {
  const blob = await fetchReport(params);
  saveBlob(blob, REPORT_NAME);
}
