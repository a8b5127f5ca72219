// Export of the current view as CSV or JSON, built here from every row of "list" with the view's
// search, service filter and order. The CSV follows RFC 4180 (CRLF line ends, a field quoted when it
// holds a comma, a quote or a line end, quotes doubled) and is UTF-8 with a byte order mark, so that
// spreadsheets read names that are not ASCII correctly; a cell that would start a formula is led by an
// apostrophe. The JSON holds the texts as they are.

import {el} from './dom.js';
import {isWebSession} from './selection.js';
import {fileDate} from './times.js';

export const EXPORT_COLUMNS = [
  {field: 'time', label: 'Time'},
  {field: 'who', label: 'User'},
  {field: 'from', label: 'Client'},
  {field: 'type', label: 'Service'},
  {field: 'descr', label: 'Resource'},
  {field: 'pid', label: 'Process ID'},
];

// A web session's pid is the host's login counter, not a process: it is left empty.
function value(item, field) {
  if (field === 'pid' && isWebSession(item)) return '';
  const v = item[field];
  return v === undefined || v === null ? '' : String(v);
}

// A cell that a spreadsheet would take for a formula (= + - @, or a tab or carriage return first) is
// led by an apostrophe, so a name chosen by a client of the server can never run as one there.
export function csvCell(text) {
  return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
}

export function csvField(text) {
  const cell = csvCell(text);
  return /[",\r\n]/.test(cell) ? `"${cell.replaceAll('"', '""')}"` : cell;
}

export function toCsv(items) {
  const lines = [EXPORT_COLUMNS.map((c) => csvField(c.label)).join(',')];
  for (const item of items) lines.push(EXPORT_COLUMNS.map((c) => csvField(value(item, c.field))).join(','));
  return `\ufeff${lines.join('\r\n')}\r\n`;
}

export function toJson(items) {
  const rows = items.map((item) => {
    const row = {};
    for (const c of EXPORT_COLUMNS) row[c.field] = c.field === 'pid' && isWebSession(item) ? null : item[c.field] ?? '';
    return row;
  });
  return `${JSON.stringify(rows, null, 2)}\n`;
}

export function exportName(kind, date = new Date()) {
  return `connections-${fileDate(date)}.${kind}`;
}

export function saveText(text, name, type) {
  const url = URL.createObjectURL(new Blob([text], {type}));
  const link = el('a', {href: url, download: name, hidden: true});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
