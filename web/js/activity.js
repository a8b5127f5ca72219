// The Activity view for administrators: the audit trail through KALO.API.Activity, newest first and
// paged, in words: who did what, when, from where, with what result and how many connections it ended.

import {ACTIVITY_API, errorText} from './api.js';
import {byId, el} from './dom.js';
import {PagedView} from './paged_view.js';

const WHAT = {
  'KALO.API.Auth login': 'Sign-in',
  'KALO.API.Auth logout': 'Sign-out',
  'KALO.Core.CurrentConnection kick_connection': 'End connections',
  'KALO.Core.CurrentConnection disable_user': 'Disable users and end their connections',
  'KALO.API.Accounts enable': 'Enable accounts',
  'KALO.API.Accounts disable': 'Disable accounts',
};

export function whatText(item) {
  if (Number.isInteger(item.calls_without_session)) {
    return `${item.calls_without_session} more calls without a session in the minute ${item.minute ?? ''}`.trim();
  }
  if (item.unreadable) return 'A line that cannot be read';
  const key = `${item.api ?? ''} ${item.method ?? ''}`;
  let text = WHAT[key] || [item.api, item.method].filter(Boolean).join(' ') || 'Unknown action';
  if (item.through && item.through !== 'web') text += ` (${item.through})`;
  if (Array.isArray(item.users) && item.users.length > 0) text += `: ${item.users.join(', ')}`;
  if (Number.isInteger(item.connections)) text += `: ${item.connections} asked`;
  return text;
}

export function outcomeText(item) {
  if (!Number.isInteger(item.code)) return '';
  if (item.code === 0) return 'Done';
  const text = `${errorText({code: item.code}, 'list')} (${item.code})`;
  return item.locked_out ? `${text}; address locked out` : text;
}

export class ActivityView extends PagedView {
  constructor({onSessionEnded}) {
    super('activity', {api: ACTIVITY_API, context: 'activity', onSessionEnded});
    this.note = byId('activity-note');
  }

  render(data) {
    this.renderPage(data.items, `${this.totalRows} ${this.totalRows === 1 ? 'entry' : 'entries'}`);
    this.note.textContent = data.complete === true ? '' : 'Older entries lie beyond what the page reads.';
  }

  row(item) {
    const who = item.caller ? item.caller : item.calls_without_session !== undefined ? '' : 'no session';
    const cells = [
      ['time', 'Time', item.time ?? ''],
      ['who', 'Who', who || '–'],
      ['from', 'From', item.client || '–'],
      ['what', 'What', whatText(item)],
      ['outcome', 'Result', outcomeText(item) || '–'],
      ['ended', 'Ended', Number.isInteger(item.ended) ? String(item.ended) : '–'],
    ];
    const tr = el('tr', {class: item.code && item.code !== 0 ? 'activity-refused' : null});
    for (const [field, label, text] of cells) tr.append(el('td', {class: `col-${field}`, 'data-label': label}, text));
    return tr;
  }
}
