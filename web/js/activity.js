// The Activity view for administrators: the audit trail through KALO.API.Activity, newest first and
// paged, in words: who did what, when, from where, with what result and how many connections it ended.

import {ACTIVITY_API, call, errorText, SESSION_ENDED} from './api.js';
import {byId, el, setMessage, show} from './dom.js';

const PAGE = 50;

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

export class ActivityView {
  constructor({onSessionEnded}) {
    this.onSessionEnded = onSessionEnded;
    this.view = byId('activity-view');
    this.body = byId('activity-body');
    this.total = byId('activity-total');
    this.busy = byId('activity-busy');
    this.loadingBlock = byId('activity-loading');
    this.wrap = byId('activity-wrap');
    this.empty = byId('activity-empty');
    this.error = byId('activity-error');
    this.range = byId('activity-range');
    this.note = byId('activity-note');
    this.newer = byId('activity-newer');
    this.older = byId('activity-older');
    this.pagerNav = this.range.closest('nav');
    this.start = 0;
    this.totalLines = 0;
    this.loaded = false;
    this.seq = 0;
    byId('activity-refresh').addEventListener('click', () => this.load());
    this.newer.addEventListener('click', () => {
      if (this.newer.getAttribute('aria-disabled') !== 'true') this.goTo(this.start - PAGE);
    });
    this.older.addEventListener('click', () => {
      if (this.older.getAttribute('aria-disabled') !== 'true') this.goTo(this.start + PAGE);
    });
  }

  open() {
    show(this.view, true);
    this.goTo(0);
  }

  pause() {
    this.seq += 1;
    show(this.view, false);
  }

  close() {
    this.pause();
    this.loaded = false;
    this.body.replaceChildren();
    show(this.loadingBlock, true);
    show(this.wrap, false);
    show(this.pagerNav, false);
    this.total.textContent = '';
  }

  goTo(start) {
    this.start = Math.max(0, start);
    this.load();
  }

  async load() {
    const seq = ++this.seq;
    show(this.busy, this.loaded);
    try {
      const data = await call(ACTIVITY_API, 'list', {start: this.start, limit: PAGE});
      if (seq !== this.seq) return;
      if (!data || !Array.isArray(data.items) || !Number.isInteger(data.total)) {
        setMessage(this.error, errorText(null, 'activity'));
        return;
      }
      setMessage(this.error, '');
      this.loaded = true;
      this.totalLines = data.total;
      this.render(data.items, data.complete === true);
    } catch (err) {
      if (seq !== this.seq) return;
      if (err && err.code === SESSION_ENDED) {
        this.onSessionEnded();
        return;
      }
      setMessage(this.error, errorText(err, 'activity'));
    } finally {
      if (seq === this.seq) show(this.busy, false);
    }
  }

  render(items, complete) {
    show(this.loadingBlock, false);
    show(this.wrap, true);
    show(this.pagerNav, true);
    this.total.textContent = `${this.totalLines} ${this.totalLines === 1 ? 'entry' : 'entries'}`;
    this.body.replaceChildren(...items.map((item) => this.row(item)));
    show(this.empty, items.length === 0);
    const shown = items.length;
    this.range.textContent = shown === 0 ? `0 of ${this.totalLines}` :
        `${this.start + 1}–${this.start + shown} of ${this.totalLines}`;
    this.newer.setAttribute('aria-disabled', String(this.start <= 0));
    this.older.setAttribute('aria-disabled', String(this.start + PAGE >= this.totalLines));
    this.note.textContent = complete ? '' : 'Older entries lie beyond what the page reads.';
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
