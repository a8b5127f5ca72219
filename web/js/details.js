// The details of one connection, from KALO.API.ConnectionDetails: a modal panel that a row's
// "Details" button opens and Escape or Close shuts, giving the focus back to that row's button (found
// again by the row's key when a refresh has redrawn the table). Also the idle times of the rows shown.

import {ApiError, BAD_ANSWER, call, errorText, SESSION_ENDED} from './api.js';
import {byId, el, setMessage} from './dom.js';
import {isWebSession, rowKey} from './selection.js';
import {durationText} from './times.js';

export const DETAILS_API = 'KALO.API.ConnectionDetails';
const GONE = 121;

// Seconds of idle time in the table's words; "unknown" where the service does not say.
export function idleText(seconds) {
  if (!Number.isInteger(seconds) || seconds < 0) return 'unknown';
  return durationText(0, seconds * 1000);
}

// The members "get" and "idle" take to name a row.
export function detailsKey(item) {
  if (isWebSession(item)) return {type: item.type, who: item.who, from: item.from};
  return {type: item.type, pid: item.pid, from: item.from};
}

// rowKey -> seconds or null, for the items; an answer of another shape gives an empty Map.
export async function fetchIdle(items) {
  const idle = new Map();
  if (items.length === 0) return idle;
  const data = await call(DETAILS_API, 'idle', {rows: items.map(detailsKey)});
  if (!data || !Array.isArray(data.idle) || data.idle.length !== items.length) return idle;
  items.forEach((item, i) => idle.set(rowKey(item), Number.isInteger(data.idle[i]) ? data.idle[i] : null));
  return idle;
}

function ago(seconds, now) {
  if (!Number.isInteger(seconds) || !Number.isInteger(now)) return 'unknown';
  return `${durationText(seconds * 1000, now * 1000)} ago`;
}

function cipher(value) {
  if (!value || typeof value !== 'object') return 'unknown';
  const degree = typeof value.degree === 'string' && value.degree ? value.degree : 'unknown';
  const name = typeof value.cipher === 'string' && value.cipher && value.cipher !== '-' ? ` (${value.cipher})` : '';
  return degree + name;
}

function text(value) {
  return typeof value === 'string' && value !== '' ? value : '–';
}

// A list of term and value pairs.
function facts(pairs) {
  const dl = el('dl', {class: 'details-facts'});
  for (const [term, value] of pairs) dl.append(el('dt', {}, term), el('dd', {}, value));
  return dl;
}

function section(title, ...children) {
  return el('section', {class: 'details-section'}, el('h3', {}, title), ...children);
}

function lockText(lock) {
  return `${text(lock.type)} ${lock.start ?? '?'}+${lock.size ?? '?'}${lock.flavour ? ` (${lock.flavour})` : ''}`;
}

function smbParts(smb, now) {
  if (!smb || typeof smb !== 'object') return [el('p', {}, 'Samba has not reported this connection yet.')];
  const parts = [];
  for (const session of Array.isArray(smb.sessions) ? smb.sessions : []) {
    parts.push(section('SMB session', facts([
      ['User', text(session.user)], ['Dialect', text(session.dialect)],
      ['Signing', cipher(session.signing)], ['Encryption', cipher(session.encryption)],
    ])));
  }
  const files = Array.isArray(smb.files) ? smb.files : [];
  if (files.length === 0) {
    parts.push(section('Open files', el('p', {}, 'No open files.')));
    return parts;
  }
  const head = el('tr', {}, ...['File', 'Access', 'Share mode', 'Oplock', 'Lease', 'Locks', 'Opened'].map(
      (label) => el('th', {scope: 'col'}, label)));
  const rows = files.map((file) => el('tr', {},
      el('td', {}, text(file.name || file.path)), el('td', {}, text(file.access)), el('td', {}, text(file.sharemode)),
      el('td', {}, text(file.oplock)), el('td', {}, text(file.lease)),
      el('td', {}, Array.isArray(file.locks) && file.locks.length ? file.locks.map(lockText).join(', ') : '–'),
      el('td', {}, ago(file.opened_at, now))));
  const table = el('table', {class: 'details-files'}, el('thead', {}, head), el('tbody', {}, ...rows));
  parts.push(section(`Open files (${files.length}${smb.files_cut ? '+' : ''})`, el('div', {class: 'table-wrap'}, table)));
  return parts;
}

function terminalParts(terminal, now) {
  const pairs = [['Terminal', text(terminal?.tty)], ['Last input', ago(terminal?.last_input, now)]];
  const processes = Array.isArray(terminal?.processes) ? terminal.processes : null;
  const list = processes === null ? el('p', {}, 'Not reported yet.') :
      processes.length === 0 ? el('p', {}, 'No processes.') :
      el('ul', {class: 'details-processes'}, ...processes.map((p) => el('li', {},
          el('span', {class: 'details-pid'}, String(p.pid ?? '')), ' ', el('code', {}, text(p.command)))));
  return [facts(pairs), section('Processes', list)];
}

function webParts(web, now) {
  const sessions = Array.isArray(web?.sessions) ? web.sessions : [];
  return sessions.map((session, i) => section(sessions.length > 1 ? `Web session ${i + 1}` : 'Web session', facts([
    ['Browser', text(session.agent)], ['Signed in', text(session.login_time)],
    ['Last access', ago(session.last_access, now)],
  ])));
}

function nfsParts(nfs, now) {
  const versions = Array.isArray(nfs?.versions) ? nfs.versions.join(', ') : '';
  return [facts([['Protocol', text(versions)], ['Last activity', ago(nfs?.last_activity, now)]])];
}

// The nodes that show data, the answer of "get".
export function detailsNodes(data) {
  const now = Number.isInteger(data.now) ? data.now : null;
  const nodes = [facts([['Idle', idleText(data.idle_seconds)], ['Reported', ago(data.as_of, now)]])];
  if (data.smb !== undefined) nodes.push(...smbParts(data.smb, now));
  if (data.terminal !== undefined) nodes.push(...terminalParts(data.terminal, now));
  if (data.web !== undefined) nodes.push(...webParts(data.web, now));
  if (data.nfs !== undefined) nodes.push(...nfsParts(data.nfs, now));
  if (Array.isArray(data.rows) && data.rows.length > 1) {
    nodes.push(section('Resources', el('ul', {}, ...data.rows.map((row) => el('li', {}, text(row.descr))))));
  }
  return nodes;
}

export class DetailsPanel {
  // onSessionEnded() returns the page to the sign-in form; focusRow(key) gives a row's button the focus
  // and returns false when the row is gone.
  constructor({onSessionEnded, focusRow}) {
    this.onSessionEnded = onSessionEnded;
    this.focusRow = focusRow;
    this.dialog = byId('details-dialog');
    this.title = byId('details-title');
    this.body = byId('details-body');
    this.error = byId('details-error');
    this.closeButton = byId('details-close');
    this.seq = 0;
    this.key = null;
    this.closeButton.addEventListener('click', () => this.dialog.close());
    this.dialog.addEventListener('close', () => this.closed());
  }

  async open(item) {
    const seq = ++this.seq;
    this.key = rowKey(item);
    this.title.textContent = `${item.type} connection of ${item.who || 'nobody'} from ${item.from || 'nowhere'}`;
    this.body.replaceChildren(el('p', {class: 'muted'}, 'Loading…'));
    setMessage(this.error, '');
    if (!this.dialog.open) this.dialog.showModal();
    this.closeButton.focus();
    try {
      const data = await call(DETAILS_API, 'get', detailsKey(item));
      if (seq !== this.seq) return;
      if (!data || typeof data !== 'object') throw new ApiError(BAD_ANSWER);
      this.body.replaceChildren(...detailsNodes(data));
    } catch (err) {
      if (seq !== this.seq) return;
      if (err && err.code === SESSION_ENDED) {
        this.dialog.close();
        this.onSessionEnded();
        return;
      }
      this.body.replaceChildren();
      const code = err && err.code;
      setMessage(this.error, code === GONE ? 'This connection is no longer listed.' :
          code === 117 ? 'The connection log cannot be read' : errorText(err));
    }
  }

  dismiss() {
    if (this.dialog.open) this.dialog.close();
  }

  closed() {
    this.seq += 1;
    const key = this.key;
    this.key = null;
    this.body.replaceChildren();
    if (key !== null) this.focusRow(key);
  }
}
