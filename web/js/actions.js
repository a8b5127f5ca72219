// What an administrator does with the listed rows: end the checked connections
// (or one row's), disable their users (each after a confirmation, with the auto
// refresh held), download the report and export the view. After an action the
// page lists again and says what is true then: which chosen connections are
// gone and which are still there, and which users are now disabled.

import {ACCOUNTS_API, call, CONN_API, errorText, SESSION_ENDED} from './api.js';
import {disableConfirmation, kickConfirmation} from './confirmations.js';
import {byId, countText, setMessage} from './dom.js';
import {downloadReport} from './download.js';
import {exportName, saveText, toCsv, toJson} from './export.js';
import {accountsOutcome, rowLine, rowsOutcome} from './outcome.js';
import {ResultPanel} from './result.js';
import {listAll} from './rows.js';
import {disablePlan, kickPlan} from './selection.js';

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

  async disable() {
    const plan = disablePlan([...this.view.selected.values()], this.view.user);
    if (plan.users.length === 0) return;
    const chosen = [...this.view.selected.values()].filter((item) => plan.users.includes(item.who));
    const result = await this.confirm({
      ...disableConfirmation(plan),
      action: 'disable',
      run: () => call(CONN_API, 'disable_user', {users: plan.users}),
    });
    if (result) await this.reportDisable(plan, chosen, result);
  }

  // Runs one confirmation with the refresh held; null when nothing was sent, else its outcome.
  async confirm(options) {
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

  async reportKick(plan, result) {
    this.status.textContent = 'Checking which connections are gone…';
    const fresh = await this.freshRows();
    this.status.textContent = '';
    this.view.load();
    if (fresh === undefined) return;
    const chosen = [...plan.services, ...plan.webSessions];
    const failed = this.failureTitle(result, 'kick');
    if (fresh === null) {
      this.result.show(failed || 'The request was sent, but the connections could not be listed again.', [], 'partial');
      return;
    }
    const {gone, still} = rowsOutcome(chosen, fresh);
    let summary = `${countText(gone.length, 'connection was', 'connections were')} ended.`;
    if (still.length > 0 && gone.length === 0) {
      summary = still.length === 1 ? 'The connection is still listed.' : `All ${still.length} connections are still listed.`;
    } else if (still.length > 0) {
      summary = `${countText(gone.length, 'connection was', 'connections were')} ended; ${still.length} still listed.`;
    }
    this.result.show(failed ? `${failed} ${summary}` : summary, [
      {label: 'Gone', lines: gone.map(rowLine)},
      {label: 'Still listed', lines: still.map(rowLine)},
    ], still.length === 0 && !failed ? 'ok' : 'partial');
  }

  async reportDisable(plan, chosen, result) {
    this.status.textContent = 'Checking the accounts and their connections…';
    const fresh = await this.freshRows();
    let accounts = null;
    try {
      const data = fresh === undefined ? null : await call(ACCOUNTS_API, 'list');
      if (data && Array.isArray(data.accounts)) accounts = data.accounts;
    } catch (err) {
      if (err && err.code === SESSION_ENDED) {
        this.view.onSessionEnded();
        return;
      }
    }
    this.status.textContent = '';
    this.view.load();
    if (fresh === undefined) return;
    const failed = this.failureTitle(result, 'disable');
    const state = accounts ? accountsOutcome(plan.users, accounts) : null;
    // Names the account database does not hold (the machine's own accounts) were left alone.
    const answer = result.value;
    const left = answer && Array.isArray(answer.not_in_database) ? answer.not_in_database : [];
    const still = fresh ? fresh.filter((item) => plan.users.includes(item.who) && !left.includes(item.who)) : [];
    const gone = fresh ? rowsOutcome(chosen, fresh).gone : [];
    const disabled = state ? state.disabled : [];
    const notDisabled = state ? [...state.enabled, ...state.unknown].filter((name) => !left.includes(name)) : [];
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
