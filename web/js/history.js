// The History view: the ended connections through KALO.API.History, newest first and paged, narrowed
// by a search, a service and a time range; administrators see everyone's, other users their own. The
// CSV export fetches every page of the same question.

import {call, errorText} from './api.js';
import {byId, el, setMessage} from './dom.js';
import {saveText} from './export.js';
import {HISTORY_COLUMNS, historyCells, historyCsv, historyExportName, historyParams} from './history_rows.js';
import {PagedView} from './paged_view.js';
import {SERVICES} from './rows.js';

export const HISTORY_API = 'KALO.API.History';
const EXPORT_PAGE = 200;

export class HistoryView extends PagedView {
  constructor({onSessionEnded}) {
    super('history', {api: HISTORY_API, context: 'history', onSessionEnded});
    this.search = byId('history-search');
    this.service = byId('history-service');
    this.since = byId('history-since');
    this.until = byId('history-until');
    this.exportButton = byId('history-export');
    for (const service of SERVICES) this.service.append(new Option(service, service));
    byId('history-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.goTo(0);
    });
    for (const input of [this.service, this.since, this.until]) input.addEventListener('change', () => this.goTo(0));
    this.exportButton.addEventListener('click', () => this.exportCsv());
  }

  params() {
    return historyParams({filter: this.search.value, service: this.service.value, since: this.since.value,
      until: this.until.value});
  }

  paramsError() {
    return 'The time range cannot be read';
  }

  failText(err) {
    return err && err.code === 117 ? 'The history cannot be read' : errorText(err, 'history');
  }

  render(data) {
    this.renderPage(data.items,
        `${this.totalRows} ended ${this.totalRows === 1 ? 'connection' : 'connections'}`);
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
      setMessage(this.error, this.paramsError());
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
