// The connections view: loads a page of "list" (administrators) or
// "list_by_user" (everyone else), and wires sorting, search, the service
// filter, paging, auto refresh and the row checks; what is done with checked
// rows is in actions.js. With a service filter every row is fetched and the
// page is cut here, since "list" filters by one text only.

import {ConnActions} from './actions.js';
import {call, CONN_API, errorText, SESSION_ENDED} from './api.js';
import {DetailsPanel, fetchIdle} from './details.js';
import {ConfirmDialog} from './dialogs.js';
import {byId, countText, setMessage, show} from './dom.js';
import {lastStart, Pager} from './pager.js';
import {AutoRefresh} from './refresh.js';
import {listAll, SERVICES} from './rows.js';
import {disablePlan, kickPlan, rowKey} from './selection.js';
import {ConnTable} from './table.js';
import {formatTime, parseServerTime} from './times.js';

const REFRESH_MS = 10000;
const SEARCH_DELAY_MS = 300;

// An answer of another shape is treated as unreadable rather than half drawn.
function validPage(data) {
  return data && Array.isArray(data.items) && Number.isInteger(data.total) &&
      data.items.every((item) => item && typeof item === 'object');
}

export class ConnectionsView {
  // onSessionEnded() returns the page to the sign-in form.
  constructor({onSessionEnded}) {
    this.onSessionEnded = onSessionEnded;
    this.view = byId('conn-view');
    this.title = byId('conn-title');
    this.caption = byId('conn-caption');
    this.total = byId('total');
    this.systime = byId('systime');
    this.systimeBox = byId('systime-box');
    this.busy = byId('busy');
    this.loadingBlock = byId('conn-loading');
    this.wrap = byId('conn-wrap');
    this.pagerNav = byId('page-range').closest('nav');
    this.serviceBox = byId('service-box');
    this.serviceFilter = byId('service-filter');
    for (const service of SERVICES) this.serviceFilter.append(new Option(service, service));
    this.searchBox = byId('search-box');
    this.search = byId('search');
    this.autoRefresh = byId('auto-refresh');
    this.adminActions = byId('admin-actions');
    this.selectionCount = byId('selection-count');
    this.kickButton = byId('kick');
    this.disableButton = byId('disable');
    this.status = byId('status');
    this.listError = byId('list-error');
    this.empty = byId('empty');
    this.nfsNote = byId('nfs-note');

    this.table = new ConnTable(byId('head-row'), byId('conn-body'), {
      onSort: (key) => this.sort(key),
      onToggle: (item, checked) => this.toggle(item, checked),
      onToggleAll: (checked) => this.toggleAll(checked),
      onEnd: (item) => this.actions.kick([item]),
      onDetails: (item) => this.details.open(item),
    });
    this.details = new DetailsPanel({
      onSessionEnded: () => this.onSessionEnded(),
      // A row gone meanwhile gives the focus to the table's region instead.
      focusRow: (key) => this.table.focusDetails(key) || this.refreshButton.focus(),
    });
    this.pager = new Pager({
      onPage: (start) => this.goTo(start),
      onSize: (limit) => {
        this.limit = limit;
        this.goTo(0);
      },
    });
    this.dialog = new ConfirmDialog();
    this.refresher = new AutoRefresh(REFRESH_MS, () => this.load());

    this.actions = new ConnActions(this);

    this.reset();
    this.limit = 50;
    this.seq = 0;  // only the answer to the latest load is drawn
    this.generation = 0;  // counts sign-outs, so work begun before one stops
    this.searchTimer = 0;

    this.refreshButton = byId('refresh');
    this.refreshButton.addEventListener('click', () => this.load());
    this.autoRefresh.addEventListener('change', () => this.refresher.setEnabled(this.autoRefresh.checked));
    this.search.addEventListener('input', () => this.searchSoon());
    this.search.addEventListener('change', () => this.applySearch());
    this.serviceFilter.addEventListener('change', () => {
      this.service = this.serviceFilter.value;
      this.goTo(0);
    });
  }

  reset() {
    this.user = '';
    this.isAdmin = false;
    this.sortBy = 'time';
    this.ascending = false;
    this.filter = '';
    this.service = '';
    this.start = 0;
    this.loaded = false;
    this.running = false;
    this.now = null;
    this.items = [];
    this.totalRows = 0;
    this.selected = new Map();
  }

  // Shows the view for a signed-in user.
  open(user, isAdmin) {
    this.reset();
    this.user = user;
    this.isAdmin = isAdmin;
    const title = isAdmin ? 'Current connections' : 'My connections';
    this.title.textContent = title;
    this.caption.textContent = title;
    document.title = title;
    this.search.value = '';
    show(this.searchBox, isAdmin);
    show(this.serviceBox, isAdmin);
    this.serviceFilter.value = '';
    show(this.adminActions, isAdmin);
    this.table.setSelectable(isAdmin);
    setMessage(this.listError, '');
    this.status.textContent = '';
    this.total.textContent = '';
    this.systime.textContent = '';
    this.table.render([], this.sortBy, this.ascending, this.selected);
    this.pager.render(0, this.limit, 0, 0);
    show(this.empty, false);
    this.showLoaded();
    this.resume();
  }

  // Shows the view again and loads at once; the view's state stays as it was.
  resume() {
    show(this.view, true);
    this.refresher.setEnabled(this.autoRefresh.checked);
    this.refresher.start();
    this.load();
  }

  // Hides the view while another one is shown; nothing is loaded meanwhile.
  pause() {
    this.refresher.stop();
    this.seq += 1;
    this.setRunning(false);
    show(this.view, false);
  }

  // Until the first answer the view says it is loading rather than showing an empty table.
  showLoaded() {
    show(this.loadingBlock, !this.loaded);
    show(this.wrap, this.loaded);
    show(this.pagerNav, this.loaded);
    show(this.systimeBox, this.loaded && this.systime.textContent !== '');
  }

  // Only the latest load counts: an answer that is dropped leaves the flag to its successor.
  setRunning(running) {
    this.running = running;
    show(this.busy, this.loaded && running);
    this.wrap.setAttribute('aria-busy', String(running));
  }

  close() {
    this.generation += 1;
    this.refresher.stop();
    clearTimeout(this.searchTimer);
    this.seq += 1;  // answers still on their way are dropped
    this.dialog.dismiss();
    this.details.dismiss();
    show(this.view, false);
    this.reset();
    this.table.render([], this.sortBy, this.ascending, this.selected);
  }

  params() {
    const params = {
      sort_by: this.sortBy,
      sort_direction: this.ascending ? 'ASC' : 'DESC',
      start: this.start,
      limit: this.limit,
    };
    if (this.isAdmin) params.filter = this.filter;
    return params;
  }

  // One page: from the server's paging, or cut here from every row when a service is chosen.
  async fetchPage() {
    if (!this.isAdmin || !this.service) {
      return call(CONN_API, this.isAdmin ? 'list' : 'list_by_user', this.params());
    }
    const {start, limit, ...params} = this.params();
    const data = await listAll(params, this.service);
    if (!validPage(data)) return data;
    return {...data, items: data.items.slice(start, start + limit)};
  }

  async load(retried = false) {
    const seq = ++this.seq;
    this.refresher.clear();
    this.setRunning(true);
    try {
      const data = await this.fetchPage();
      if (seq !== this.seq) return;
      if (!validPage(data)) {
        setMessage(this.listError, errorText(null, 'list'));
        return;
      }
      // Rows ended elsewhere can leave us past the last page.
      if (data.items.length === 0 && data.total > 0 && this.start >= data.total && !retried) {
        this.start = lastStart(data.total, this.limit);
        this.load(true);
        return;
      }
      setMessage(this.listError, '');
      this.items = data.items;
      this.totalRows = data.total;
      this.now = parseServerTime(data.systime);
      this.systime.textContent = formatTime(this.now);
      this.loaded = true;
      this.keepSelection();
      this.render();
      this.loadIdle(seq);
    } catch (err) {
      if (seq !== this.seq) return;
      if (err && err.code === SESSION_ENDED) {
        this.onSessionEnded();
        return;
      }
      setMessage(this.listError, errorText(err, 'list'));
    } finally {
      if (seq === this.seq) {
        this.setRunning(false);
        if (!this.dialog.isOpen()) this.refresher.schedule();
      }
    }
  }

  // The idle times of the rows shown, after them: they are extra, so a failure leaves the cells as they
  // were, and the next load says whatever keeps the list itself from loading.
  async loadIdle(seq) {
    if (!this.isAdmin || this.items.length === 0) return;
    const generation = this.generation;
    try {
      const idle = await fetchIdle(this.items);
      if (seq === this.seq && generation === this.generation) this.table.setIdle(idle);
    } catch (err) {
      // Left as it was; see above.
    }
  }

  render() {
    this.showLoaded();
    this.table.render(this.items, this.sortBy, this.ascending, this.selected, this.now);
    this.pager.render(this.start, this.limit, this.items.length, this.totalRows);
    this.total.textContent = countText(this.totalRows, 'connection', 'connections');
    this.empty.textContent = this.filter || this.service ? 'No connection matches the search.' : 'No connections.';
    show(this.empty, this.items.length === 0);
    show(this.nfsNote, this.items.some((item) => item.type === 'NFS'));
    this.renderActions();
  }

  // A refresh keeps the checks of rows that are still on the page.
  keepSelection() {
    const fresh = new Map();
    for (const item of this.items) {
      const key = rowKey(item);
      if (this.selected.has(key) && item.can_be_kicked === true) fresh.set(key, item);
    }
    this.selected = fresh;
  }

  renderActions() {
    if (!this.isAdmin) return;
    const items = [...this.selected.values()];
    this.selectionCount.textContent = items.length > 0 ? `${items.length} selected` : '';
    this.kickButton.disabled = kickPlan(items, this.user).count === 0;
    this.disableButton.disabled = disablePlan(items, this.user).users.length === 0;
  }

  sort(key) {
    if (key === this.sortBy) {
      this.ascending = !this.ascending;
    } else {
      this.sortBy = key;
      this.ascending = key !== 'time';  // newest first is the natural start for time
    }
    this.goTo(0);
  }

  goTo(start) {
    this.start = Math.max(0, start);
    this.selected.clear();
    this.load();
  }

  searchSoon() {
    clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => this.applySearch(), SEARCH_DELAY_MS);
  }

  applySearch() {
    clearTimeout(this.searchTimer);
    if (this.search.value === this.filter) return;
    this.filter = this.search.value;
    this.goTo(0);
  }

  toggle(item, checked) {
    const key = rowKey(item);
    if (checked) {
      this.selected.set(key, item);
    } else {
      this.selected.delete(key);
    }
    this.table.updateAllBox(this.items, this.selected);
    this.renderActions();
  }

  toggleAll(checked) {
    for (const item of this.items) {
      if (item.can_be_kicked !== true) continue;
      if (checked) {
        this.selected.set(rowKey(item), item);
      } else {
        this.selected.delete(rowKey(item));
      }
    }
    this.table.render(this.items, this.sortBy, this.ascending, this.selected, this.now);
    this.renderActions();
  }
}
