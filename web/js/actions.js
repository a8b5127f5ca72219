// What an administrator does with the listed rows: end the checked connections,
// disable their users (each after a confirmation, with the auto refresh held)
// and download the report.

import {call, CONN_API, errorText, SESSION_ENDED} from './api.js';
import {disableConfirmation, kickConfirmation} from './confirmations.js';
import {byId, countText, setMessage} from './dom.js';
import {downloadReport} from './download.js';
import {disablePlan, kickPlan} from './selection.js';

export class ConnActions {
  // view: the ConnectionsView whose rows, selection and refresh these act on.
  constructor(view) {
    this.view = view;
    this.status = byId('status');
    this.listError = byId('list-error');
    this.kickButton = byId('kick');
    this.disableButton = byId('disable');
    this.downloadButton = byId('download');
    this.refreshButton = byId('refresh');
    this.downloading = false;
    this.kickButton.addEventListener('click', () => this.kick());
    this.disableButton.addEventListener('click', () => this.disable());
    this.downloadButton.addEventListener('click', () => this.download());
  }

  async kick() {
    const plan = kickPlan([...this.view.selected.values()], this.view.user);
    if (plan.count === 0) return;
    const done = await this.confirm({
      ...kickConfirmation(plan),
      action: 'kick',
      run: () => call(CONN_API, 'kick_connection', plan.params),
    });
    if (done) this.status.textContent = `${countText(plan.count, 'connection was', 'connections were')} ended.`;
  }

  async disable() {
    const plan = disablePlan([...this.view.selected.values()], this.view.user);
    if (plan.users.length === 0) return;
    const done = await this.confirm({
      ...disableConfirmation(plan),
      action: 'disable',
      run: () => call(CONN_API, 'disable_user', {users: plan.users}),
    });
    if (!done) return;
    // Names the account database does not hold (the machine's own accounts) were left alone.
    const left = done.value && Array.isArray(done.value.not_in_database) ? done.value.not_in_database : [];
    const disabled = plan.users.filter((name) => !left.includes(name));
    const parts = [];
    if (disabled.length > 0) parts.push(`Disabled: ${disabled.join(', ')}.`);
    if (left.length > 0) parts.push(`Not in the account database, so left as they are: ${left.join(', ')}.`);
    this.status.textContent = parts.join(' ');
  }

  // Runs one confirmation with the refresh held; when the server did it, the dialog's result (its
  // value is the answer's data), else null.
  async confirm(options) {
    this.view.refresher.pause();
    this.status.textContent = '';
    const result = await this.view.dialog.open({...options, fallbackFocus: this.refreshButton});
    this.view.refresher.resume();
    if (result.outcome === 'cancelled') return null;
    if (result.error && result.error.code === SESSION_ENDED) {
      this.view.onSessionEnded();
      return null;
    }
    this.view.selected.clear();
    this.view.load();
    return result.outcome === 'done' ? result : null;
  }

  async download() {
    if (this.downloading) return;
    this.downloading = true;
    this.downloadButton.disabled = true;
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
}
