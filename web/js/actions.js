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
    if (done) this.status.textContent = `Disabled: ${plan.users.join(', ')}.`;
  }

  // Runs one confirmation with the refresh held; true when the server did it.
  async confirm(options) {
    this.view.refresher.pause();
    this.status.textContent = '';
    const result = await this.view.dialog.open({...options, fallbackFocus: this.refreshButton});
    this.view.refresher.resume();
    if (result.outcome === 'cancelled') return false;
    if (result.error && result.error.code === SESSION_ENDED) {
      this.view.onSessionEnded();
      return false;
    }
    this.view.selected.clear();
    this.view.load();
    return result.outcome === 'done';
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
