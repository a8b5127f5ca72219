// The history's rows in words and as files: how each connection ended, its times in one form, and
// the CSV export with the columns the view shows, RFC 4180 as the connections' export writes it.

import {csvField} from './export.js';
import {fileDate} from './times.js';

export const HISTORY_COLUMNS = [
  {field: 'start', label: 'Start'},
  {field: 'end', label: 'End'},
  {field: 'who', label: 'User'},
  {field: 'from', label: 'Client'},
  {field: 'type', label: 'Service'},
  {field: 'descr', label: 'Resource'},
  {field: 'pid', label: 'Process ID'},
  {field: 'how', label: 'Ended'},
];

const HOW = {
  closed: 'Closed',
  kicked: 'Ended by',
  disabled: 'User disabled by',
  gone: 'Gone without a word',
};

function two(n) {
  return String(n).padStart(2, '0');
}

// Seconds since the epoch as "YYYY/MM/DD HH:MM:SS" in the browser's zone; empty for no number.
export function historyTime(seconds) {
  if (!Number.isFinite(seconds)) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ` +
      `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// "Closed", "Ended by admin", "User disabled by admin", "Gone without a word".
export function howText(item) {
  const text = HOW[item.how] ?? 'Gone without a word';
  if (item.how === 'kicked' || item.how === 'disabled') {
    return item.by ? `${text} ${item.by}` : text.replace(/ by$/, '');
  }
  return text;
}

function cell(item, field) {
  if (field === 'start' || field === 'end') return historyTime(item[field]);
  if (field === 'how') return howText(item);
  // A web session's pid is the host's login counter, not a process.
  if (field === 'pid' && item.type === 'HTTP/HTTPS') return '';
  const v = item[field];
  return v === undefined || v === null ? '' : String(v);
}

export function historyCells(item) {
  return HISTORY_COLUMNS.map((c) => cell(item, c.field));
}

export function historyCsv(items) {
  const lines = [HISTORY_COLUMNS.map((c) => csvField(c.label)).join(',')];
  for (const item of items) lines.push(historyCells(item).map(csvField).join(','));
  return `\ufeff${lines.join('\r\n')}\r\n`;
}

export function historyExportName(date = new Date()) {
  return `history-${fileDate(date)}.csv`;
}

// The API's parameters for the view's search, service and range ("YYYY-MM-DDTHH:MM" of a
// datetime-local input, in the browser's zone; empty for none). Null when a time cannot be read.
export function historyParams({filter = '', service = '', since = '', until = ''}) {
  const params = {};
  if (filter) params.filter = filter;
  if (service) params.type = service;
  for (const [name, text, extra] of [['since', since, 0], ['until', until, 59]]) {
    if (!text) continue;
    const ms = new Date(text).getTime();
    if (!Number.isFinite(ms)) return null;
    params[name] = Math.floor(ms / 1000) + extra;
  }
  return params;
}
