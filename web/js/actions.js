// What an administrator does with the listed rows: end the checked connections
// (or one row's), disable their users (each after a confirmation, with the auto
// refresh held), download the report and export the view. After an action the
// page lists again and says what is true then: which chosen connections are
// gone and which are still there, and which users are now disabled. A service
// drops the row of an ended process a moment after it ended, so the page lists
// again for a while before it calls a row still listed.

import {ACCOUNTS_API, ACTIVITY_API, call, CONN_API, errorText, SESSION_ENDED} from './api.js';
import {disableConfirmation, kickConfirmation} from './confirmations.js';
import {byId, countText, el, setMessage} from './dom.js';
import {downloadReport} from './download.js';
import {exportName, saveText, toCsv, toJson} from './export.js';
import {accountsOutcome, endedByOwnKick, rowLine, rowsOfUsers, rowsOutcome, splitAccounts} from './outcome.js';
import {ResultPanel} from './result.js';
import {listAll} from './rows.js';
import {disablePlan, kickPlan} from './selection.js';

// How long, and how often, the page lists again until the ended rows are gone.
const GONE_WAIT_MS = 5000;
const GONE_POLL_MS = 500;
// Audit lines read to find the page's own ending; its own is the newest but for a race.
const ACTIVITY_LINES = 20;

const PROCESS_ENDED = 'the server process has ended; the server has not yet reported it';

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

export class ConnActions {
  // view: the ConnectionsView whose rows, selection and refresh these act on.
  constructor(view) {
    this.view = view;
    this.status = byId('status');
    this.listError = byId('list-error');
    this.result = new ResultPanel(byId('result'));
    this.kickButton = byId('kick');
    this.disableButton = byId('disable');
    this.downloadButton = byId('download');
    this.exportButtons = {csv: byId('export-csv'), json: byId('export-json')};
    this.refreshButton = byId('refresh');
    this.downloading = false;
    // Each action's report counts up, so a wait that a newer action overtook stops.
    this.reportSeq = 0;
    this.kickButton.addEventListener('click', () => this.kick());
    this.disableButton.addEventListener('click', () => this.disable());
    this.downloadButton.addEventListener('click', () => this.download());
    for (const [kind, button] of Object.entries(this.exportButtons)) {
      button.addEventListener('click', () => this.exportView(kind));
    }
  }

  // items: the rows to end; the checked rows when not given.
  async kick(items = [...this.view.selected.values()]) {
    const plan = kickPlan(items, this.view.user);
    if (plan.count === 0) return;
    const result = await this.confirm({
      ...kickConfirmation(plan),
      action: 'kick',
      run: () => call(CONN_API, 'kick_connection', plan.params),
    });
    if (result) await this.reportKick(plan, result);
  }

  // Only accounts of the user database can be disabled: "disable_user" refuses the whole call for a
  // name it does not hold, so the page asks which names are accounts first and sends only those.
  async disable() {
    const plan = disablePlan([...this.view.selected.values()], this.view.user);
    if (plan.users.length === 0) return;
    this.reportSeq += 1;
    this.status.textContent = 'Checking which users are accounts of this server…';
    this.result.clear();
    const {accounts, error} = await this.accountList();
    this.status.textContent = '';
    if (error && error.code === SESSION_ENDED) return;
    if (!accounts) {
      this.result.show(`${errorText(error, 'accounts')}, so no user was disabled.`, [], 'partial');
      return;
    }
    const {accounts: names, others} = splitAccounts(plan.users, accounts);
    if (names.length === 0) {
      this.result.show(`${countText(others.length, 'user is', 'users are')} not in the account database, ` +
          'so nothing was disabled.', [{label: 'Not in the account database', lines: others}], 'partial');
      return;
    }
    const chosen = [...this.view.selected.values()].filter((item) => names.includes(item.who));
    const sent = {...plan, users: names, notAccounts: others};
    const result = await this.confirm({
      ...disableConfirmation(sent),
      action: 'disable',
      run: () => call(CONN_API, 'disable_user', {users: names}),
    });
    if (result) await this.reportDisable(sent, chosen, result);
  }

  // -> {accounts}: the accounts of the user database, or {error} when they cannot be read (the page
  // has then gone back to the sign-in form if the session ended).
  async accountList() {
    try {
      const data = await call(ACCOUNTS_API, 'list');
      return data && Array.isArray(data.accounts) ? {accounts: data.accounts} : {error: null};
    } catch (err) {
      if (err && err.code === SESSION_ENDED) this.view.onSessionEnded();
      return {error: err};
    }
  }

  // Runs one confirmation with the refresh held; null when nothing was sent, else its outcome.
  async confirm(options) {
    this.reportSeq += 1;
    this.view.refresher.pause();
    this.status.textContent = '';
    this.result.clear();
    const result = await this.view.dialog.open({...options, fallbackFocus: this.refreshButton});
    this.view.refresher.resume();
    if (result.outcome === 'cancelled') return null;
    if (result.error && result.error.code === SESSION_ENDED) {
      this.view.onSessionEnded();
      return null;
    }
    this.view.selected.clear();
    return result;
  }

  // Every row as the server lists it now, or null (the view's error line then says why).
  async freshRows() {
    try {
      const data = await listAll({sort_by: 'time', sort_direction: 'DESC', filter: ''});
      if (data && Array.isArray(data.items)) return data.items;
      setMessage(this.listError, errorText(null, 'list'));
    } catch (err) {
      if (err && err.code === SESSION_ENDED) {
        this.view.onSessionEnded();
        return undefined;
      }
      setMessage(this.listError, errorText(err, 'list'));
    }
    return null;
  }

  failureTitle(result, action) {
    return result.outcome === 'failed' ? `${errorText(result.error, action)}.` : '';
  }

  // Lists again every GONE_POLL_MS until remaining(fresh) is empty or GONE_WAIT_MS have passed, saying
  // meanwhile that it waits. -> the last fresh rows; null when they could not be listed; undefined when
  // the session ended or a newer action took over (nothing more to report).
  async waitUntilGone(remaining) {
    const seq = this.reportSeq;
    const generation = this.view.generation;
    const deadline = Date.now() + GONE_WAIT_MS;
    for (;;) {
      const started = Date.now();
      const fresh = await this.freshRows();
      if (seq !== this.reportSeq || generation !== this.view.generation) return undefined;
      if (!fresh) return fresh;
      const left = remaining(fresh).length;
      if (left === 0 || started + GONE_POLL_MS > deadline) return fresh;
      this.status.replaceChildren(el('span', {class: 'spinner', 'aria-hidden': 'true'}),
          `Waiting for the server to report the end: ${countText(left, 'connection is', 'connections are')} ` +
          'still listed…');
      await pause(started + GONE_POLL_MS - Date.now());
      if (seq !== this.reportSeq || generation !== this.view.generation) return undefined;
    }
  }

  // Whether every process the kick asked to end has ended, from the call's own audit line; false when
  // that cannot be told. Web sessions count in that line too, so only a kick of processes alone can.
  async processesAllEnded(plan) {
    if (plan.services.length === 0 || plan.webSessions.length > 0) return false;
    try {
      const data = await call(ACTIVITY_API, 'list', {start: 0, limit: ACTIVITY_LINES});
      if (!data || !Array.isArray(data.items)) return false;
      return endedByOwnKick(data.items, this.view.user, plan.count) === plan.services.length;
    } catch (err) {
      if (err && err.code === SESSION_ENDED) this.view.onSessionEnded();
      return false;
    }
  }

  async reportKick(plan, result) {
    const seq = this.reportSeq;
    this.status.textContent = 'Checking which connections are gone…';
    // The table drops the checks at once; it shows what the wait finds at its end.
    this.view.load();
    const chosen = [...plan.services, ...plan.webSessions];
    const fresh = await this.waitUntilGone((rows) => rowsOutcome(chosen, rows).still);
    if (fresh === undefined) return;
    const {gone, still} = fresh ? rowsOutcome(chosen, fresh) : {gone: [], still: []};
    const generation = this.view.generation;
    const ended = still.length > 0 && await this.processesAllEnded(plan);
    if (seq !== this.reportSeq || generation !== this.view.generation) return;
    this.status.textContent = '';
    this.view.load();
    const failed = this.failureTitle(result, 'kick');
    if (fresh === null) {
      this.result.show(failed || 'The request was sent, but the connections could not be listed again.', [], 'partial');
      return;
    }
    let summary = `${countText(gone.length, 'connection was', 'connections were')} ended.`;
    if (still.length > 0 && gone.length === 0) {
      summary = still.length === 1 ? 'The connection is still listed.' : `All ${still.length} connections are still listed.`;
    } else if (still.length > 0) {
      summary = `${countText(gone.length, 'connection was', 'connections were')} ended; ${still.length} still listed.`;
    }
    if (ended) {
      summary += still.length === 1 ? ` Its server process has ended; the server has not yet reported it.` :
          ` Their server processes have ended; the server has not yet reported them.`;
    }
    const stillLine = (item) => (ended ? `${rowLine(item)}: ${PROCESS_ENDED}` : rowLine(item));
    this.result.show(failed ? `${failed} ${summary}` : summary, [
      {label: 'Gone', lines: gone.map(rowLine)},
      {label: 'Still listed', lines: still.map(stillLine)},
    ], (still.length === 0 || ended) && !failed ? 'ok' : 'partial');
  }

  // plan.users: the accounts asked for; plan.notAccounts: the chosen names that are none.
  async reportDisable(plan, chosen, result) {
    const seq = this.reportSeq;
    this.status.textContent = 'Checking the accounts and their connections…';
    this.view.load();
    // Only a disabling that worked ended connections worth waiting for.
    const fresh = result.outcome === 'done' ? await this.waitUntilGone((rows) => rowsOfUsers(plan.users, rows)) :
        await this.freshRows();
    if (fresh === undefined || seq !== this.reportSeq) return;
    const generation = this.view.generation;
    const {accounts, error} = await this.accountList();
    if ((error && error.code === SESSION_ENDED) || seq !== this.reportSeq || generation !== this.view.generation) {
      return;
    }
    this.status.textContent = '';
    this.view.load();
    const failed = this.failureTitle(result, 'disable');
    const state = accounts ? accountsOutcome(plan.users, accounts) : null;
    const left = plan.notAccounts;
    const still = fresh ? rowsOfUsers(plan.users, fresh) : [];
    const gone = fresh ? rowsOutcome(chosen, fresh).gone : [];
    const disabled = state ? state.disabled : [];
    const notDisabled = state ? [...state.enabled, ...state.unknown] : [];
    let summary = state ? `Disabled now: ${disabled.length > 0 ? disabled.join(', ') : 'none'}.` :
        'The accounts could not be read again.';
    if (fresh && still.length > 0) summary += ` ${countText(still.length, 'connection', 'connections')} of them still listed.`;
    if (left.length > 0) summary += ` Not in the account database, so left as they are: ${left.join(', ')}.`;
    this.result.show(failed ? `${failed} ${summary}` : summary, [
      {label: 'Not disabled', lines: notDisabled},
      {label: 'Not in the account database', lines: left},
      {label: 'Connections gone', lines: gone.map(rowLine)},
      {label: 'Still listed', lines: still.map(rowLine)},
    ], !failed && notDisabled.length === 0 && still.length === 0 && state ? 'ok' : 'partial');
  }

  async download() {
    if (this.downloading) return;
    this.downloading = true;
    this.downloadButton.disabled = true;
    this.result.clear();
    this.status.textContent = 'Preparing the report…';
    setMessage(this.listError, '');
    try {
      await downloadReport({
        sort_by: this.view.sortBy,
        filter: this.view.filter,
        sort_direction: this.view.ascending ? 'ASC' : 'DESC',
      });
      this.status.textContent = 'The report was saved as currentlog.html.';
    } catch (err) {
      this.status.textContent = '';
      if (err && err.code === SESSION_ENDED) {
        this.view.onSessionEnded();
        return;
      }
      setMessage(this.listError, errorText(err, 'download'));
    } finally {
      this.downloading = false;
      this.downloadButton.disabled = false;
    }
  }

  // Every row of the view (search, service and order applied), as a file of kind 'csv' or 'json'.
  async exportView(kind) {
    const button = this.exportButtons[kind];
    if (button.disabled) return;
    button.disabled = true;
    this.result.clear();
    this.status.textContent = 'Preparing the export…';
    setMessage(this.listError, '');
    try {
      const data = await listAll({
        sort_by: this.view.sortBy,
        filter: this.view.filter,
        sort_direction: this.view.ascending ? 'ASC' : 'DESC',
      }, this.view.service);
      if (!data || !Array.isArray(data.items)) throw new Error('bad answer');
      const name = exportName(kind);
      if (kind === 'csv') {
        saveText(toCsv(data.items), name, 'text/csv;charset=utf-8');
      } else {
        saveText(toJson(data.items), name, 'application/json');
      }
      this.status.textContent = `${countText(data.items.length, 'row was', 'rows were')} saved as ${name}.`;
    } catch (err) {
      this.status.textContent = '';
      if (err && err.code === SESSION_ENDED) {
        this.view.onSessionEnded();
        return;
      }
      setMessage(this.listError, errorText(err, 'list'));
    } finally {
      button.disabled = false;
    }
  }
}
