// The History view: the ended connections through KALO.API.History, newest first and paged, narrowed
// by a search, a service and a time range; administrators see everyone's, other users their own. The
// CSV export fetches every page of the same question.

import {call, errorText, SESSION_ENDED} from './api.js';
import {byId, el, setMessage, show} from './dom.js';
import {saveText} from './export.js';
import {HISTORY_COLUMNS, historyCells, historyCsv, historyExportName, historyParams} from './history_rows.js';
import {SERVICES} from './rows.js';

export const HISTORY_API = 'KALO.API.History';
const PAGE = 50;
const EXPORT_PAGE = 200;

export class HistoryView {
  constructor({onSessionEnded}) {
    this.onSessionEnded = onSessionEnded;
    this.view = byId('history-view');
    this.body = byId('history-body');
    this.total = byId('history-total');
    this.busy = byId('history-busy');
    this.loadingBlock = byId('history-loading');
    this.wrap = byId('history-wrap');
    this.empty = byId('history-empty');
    this.error = byId('history-error');
    this.range = byId('history-range');
    this.newer = byId('history-newer');
    this.older = byId('history-older');
    this.search = byId('history-search');
    this.service = byId('history-service');
    this.since = byId('history-since');
    this.until = byId('history-until');
    this.exportButton = byId('history-export');
    this.pagerNav = this.range.closest('nav');
    for (const service of SERVICES) this.service.append(new Option(service, service));
    this.start = 0;
    this.totalRows = 0;
    this.loaded = false;
    this.seq = 0;
    byId('history-refresh').addEventListener('click', () => this.load());
    byId('history-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.goTo(0);
    });
    for (const input of [this.service, this.since, this.until]) input.addEventListener('change', () => this.goTo(0));
    this.newer.addEventListener('click', () => {
      if (this.newer.getAttribute('aria-disabled') !== 'true') this.goTo(this.start - PAGE);
    });
    this.older.addEventListener('click', () => {
      if (this.older.getAttribute('aria-disabled') !== 'true') this.goTo(this.start + PAGE);
    });
    this.exportButton.addEventListener('click', () => this.exportCsv());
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

  params() {
    return historyParams({filter: this.search.value, service: this.service.value, since: this.since.value,
      until: this.until.value});
  }

  fail(err) {
    if (err && err.code === SESSION_ENDED) {
      this.onSessionEnded();
      return;
    }
    setMessage(this.error, err && err.code === 117 ? 'The history cannot be read' : errorText(err, 'history'));
  }

  async load() {
    const seq = ++this.seq;
    const params = this.params();
    if (params === null) {
      setMessage(this.error, 'The time range cannot be read');
      return;
    }
    show(this.busy, this.loaded);
    try {
      const data = await call(HISTORY_API, 'list', {...params, start: this.start, limit: PAGE});
      if (seq !== this.seq) return;
      if (!data || !Array.isArray(data.items) || !Number.isInteger(data.total)) {
        setMessage(this.error, errorText(null, 'history'));
        return;
      }
      setMessage(this.error, '');
      this.loaded = true;
      this.totalRows = data.total;
      this.render(data.items);
    } catch (err) {
      if (seq === this.seq) this.fail(err);
    } finally {
      if (seq === this.seq) show(this.busy, false);
    }
  }

  render(items) {
    show(this.loadingBlock, false);
    show(this.wrap, true);
    show(this.pagerNav, true);
    this.total.textContent = `${this.totalRows} ended ${this.totalRows === 1 ? 'connection' : 'connections'}`;
    this.body.replaceChildren(...items.map((item) => this.row(item)));
    show(this.empty, items.length === 0);
    const shown = items.length;
    this.range.textContent = shown === 0 ? `0 of ${this.totalRows}` :
        `${this.start + 1}–${this.start + shown} of ${this.totalRows}`;
    this.newer.setAttribute('aria-disabled', String(this.start <= 0));
    this.older.setAttribute('aria-disabled', String(this.start + PAGE >= this.totalRows));
  }

  row(item) {
    const tr = el('tr');
    historyCells(item).forEach((text, i) => {
      const column = HISTORY_COLUMNS[i];
      tr.append(el('td', {class: `col-${column.field}`, 'data-label': column.label}, text || '–'));
    });
    return tr;
  }

  async exportCsv() {
    const params = this.params();
    if (params === null) {
      setMessage(this.error, 'The time range cannot be read');
      return;
    }
    this.exportButton.disabled = true;
    try {
      const items = [];
      for (let start = 0; ; start += EXPORT_PAGE) {
        const data = await call(HISTORY_API, 'list', {...params, start, limit: EXPORT_PAGE});
        if (!data || !Array.isArray(data.items) || !Number.isInteger(data.total)) {
          setMessage(this.error, errorText(null, 'history'));
          return;
        }
        items.push(...data.items);
        if (data.items.length === 0 || items.length >= data.total) break;
      }
      saveText(historyCsv(items), historyExportName(), 'text/csv;charset=utf-8');
    } catch (err) {
      this.fail(err);
    } finally {
      this.exportButton.disabled = false;
    }
  }
}
