// The connections table: header with sort buttons, one row per connection and,
// for administrators, a checkbox and an "End" button per row that can be ended.

import {el} from './dom.js';
import {canKick, isWebSession, rowKey} from './selection.js';
import {idleText} from './details.js';
import {durationText, parseLogTime} from './times.js';

// "sort" is the server's sort_by key; the process ID has none. "admin": only for administrators,
// since the details API that tells it is theirs.
export const COLUMNS = [
  {field: 'time', label: 'Time', sort: 'time'},
  {field: 'duration', label: 'Connected for'},
  {field: 'idle', label: 'Idle', admin: true},
  {field: 'who', label: 'User', sort: 'who'},
  {field: 'from', label: 'Client', sort: 'from'},
  {field: 'type', label: 'Service', sort: 'type'},
  {field: 'descr', label: 'Resource', sort: 'descr'},
  {field: 'pid', label: 'Process ID'},
];

export class ConnTable {
  // handlers: onSort(key), onToggle(item, checked), onToggleAll(checked), onEnd(item), onDetails(item)
  constructor(headRow, body, handlers) {
    this.headRow = headRow;
    this.body = body;
    this.handlers = handlers;
    this.selectable = false;
    this.sortButtons = new Map();
    this.allBox = null;
    this.now = null;  // the server's time of the rows drawn, for their durations
    this.idle = new Map();  // rowKey -> idle seconds or null, from the details API
  }

  columns() {
    return COLUMNS.filter((column) => this.selectable || !column.admin);
  }

  // Shows the idle times of the rows drawn, in place, so focus and checks stay as they are.
  setIdle(idle) {
    this.idle = idle;
    for (const tr of this.body.querySelectorAll('tr')) {
      const td = tr.querySelector('td.col-idle');
      if (td) td.textContent = this.idleCell(tr.dataset.key);
    }
  }

  idleCell(key) {
    return this.idle.has(key) ? idleText(this.idle.get(key)) : '–';
  }

  // Gives the focus to the details button of the row of key; false when no such row is drawn.
  focusDetails(key) {
    const tr = [...this.body.querySelectorAll('tr')].find((row) => row.dataset.key === key);
    const button = tr && tr.querySelector('td.col-details button');
    if (button) button.focus();
    return Boolean(button);
  }

  // Builds the header again; called when the caller's rights are known.
  setSelectable(selectable) {
    this.selectable = selectable;
    this.headRow.replaceChildren();
    this.sortButtons.clear();
    this.allBox = null;
    if (selectable) {
      this.allBox = el('input', {type: 'checkbox', 'aria-label': 'Select all rows on this page'});
      this.allBox.addEventListener('change', () => this.handlers.onToggleAll(this.allBox.checked));
      const label = el('label', {class: 'all-label'}, this.allBox, el('span', {class: 'all-text'}, 'All'));
      this.headRow.append(el('th', {class: 'col-check', scope: 'col'}, label));
    }
    for (const column of this.columns()) {
      const th = el('th', {scope: 'col', class: `col-${column.field}`});
      if (column.sort) {
        const arrow = el('span', {class: 'sort-arrow', 'aria-hidden': 'true'});
        const button = el('button', {type: 'button', class: 'sort-button'}, column.label, arrow);
        button.addEventListener('click', () => this.handlers.onSort(column.sort));
        this.sortButtons.set(column.sort, {th, arrow});
        th.append(button);
      } else {
        th.textContent = column.label;
      }
      this.headRow.append(th);
    }
    if (selectable) {
      this.headRow.append(el('th', {scope: 'col', class: 'col-end'}, el('span', {class: 'visually-hidden'}, 'End')));
      this.headRow.append(el('th', {scope: 'col', class: 'col-details'},
          el('span', {class: 'visually-hidden'}, 'Details')));
    }
  }

  // Draws the rows of one page; selected is a Map of row keys, now the server's time in ms or null.
  render(items, sortBy, ascending, selected, now = null) {
    this.now = now;
    for (const [key, {th, arrow}] of this.sortButtons) {
      const active = key === sortBy;
      th.setAttribute('aria-sort', active ? (ascending ? 'ascending' : 'descending') : 'none');
      th.classList.toggle('sorted', active);
      arrow.textContent = active ? (ascending ? '▲' : '▼') : '';
    }
    // A refresh redraws the rows; a checkbox that had focus gets it back on its new row.
    const focused = this.body.contains(document.activeElement) ?
        document.activeElement.closest('tr')?.dataset.key : undefined;
    const rows = items.map((item) => this.row(item, selected.has(rowKey(item))));
    this.body.replaceChildren(...rows);
    this.updateAllBox(items, selected);
    if (focused !== undefined) {
      const again = rows.find((tr) => tr.dataset.key === focused);
      const box = again && again.querySelector('input');
      if (box) box.focus();
    }
  }

  row(item, checked) {
    const tr = el('tr', {class: checked ? 'selected' : null});
    tr.dataset.key = rowKey(item);
    if (this.selectable) {
      const td = el('td', {class: 'col-check'});
      if (canKick(item)) {
        const box = el('input', {
          type: 'checkbox',
          'aria-label': `Select the ${item.type} connection of ${item.who} from ${item.from}`,
        });
        box.checked = checked;
        // Updated in place rather than redrawn, so keyboard focus stays on the box.
        box.addEventListener('change', () => {
          tr.classList.toggle('selected', box.checked);
          this.handlers.onToggle(item, box.checked);
        });
        td.append(box);
      } else {
        const title = item.type === 'NFS' ?
            'An NFS client is refused only by the export\'s rules, not by ending or disabling' :
            'This connection cannot be ended';
        td.append(el('span', {class: 'no-check', title}, '–'));
      }
      tr.append(td);
    }
    for (const column of this.columns()) {
      const text = column.field === 'duration' ? durationText(parseLogTime(item.time), this.now) || '–' :
          column.field === 'idle' ? this.idleCell(tr.dataset.key) : cellText(item, column);
      tr.append(el('td', {class: `col-${column.field}`, 'data-label': column.label}, text));
    }
    if (this.selectable) {
      const td = el('td', {class: 'col-end'});
      if (canKick(item)) {
        const end = el('button', {
          type: 'button',
          class: 'btn small danger-quiet',
          'aria-label': `End the ${item.type} connection of ${item.who} from ${item.from}`,
        }, 'End');
        end.addEventListener('click', () => this.handlers.onEnd(item));
        td.append(end);
      }
      tr.append(td);
      const details = el('button', {
        type: 'button',
        class: 'btn small',
        'aria-label': `Details of the ${item.type} connection of ${item.who} from ${item.from}`,
        'aria-haspopup': 'dialog',
      }, 'Details');
      details.addEventListener('click', () => this.handlers.onDetails(item));
      tr.append(el('td', {class: 'col-details'}, details));
    }
    return tr;
  }

  updateAllBox(items, selected) {
    if (!this.allBox) return;
    const checkable = items.filter(canKick);
    const count = checkable.filter((item) => selected.has(rowKey(item))).length;
    this.allBox.disabled = checkable.length === 0;
    this.allBox.checked = checkable.length > 0 && count === checkable.length;
    this.allBox.indeterminate = count > 0 && count < checkable.length;
  }
}

function cellText(item, column) {
  const value = item[column.field];
  // A web session's pid is the host's login counter, not a process.
  if (column.field === 'pid') return isWebSession(item) ? 'web session' : String(value ?? '');
  if (value === undefined || value === null || value === '') return '–';
  return String(value);
}
