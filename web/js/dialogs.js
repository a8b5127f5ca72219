// The confirmation dialog for ending connections and disabling users. It shows
// what will happen, then progress while the server works; its buttons are
// disabled meanwhile so the request goes out once.

import {errorText, SESSION_ENDED} from './api.js';
import {byId, setMessage, show} from './dom.js';

export class ConfirmDialog {
  constructor() {
    this.dialog = byId('confirm-dialog');
    this.title = byId('confirm-title');
    this.body = byId('confirm-body');
    this.progress = byId('confirm-progress');
    this.progressText = byId('confirm-progress-text');
    this.error = byId('confirm-error');
    this.ok = byId('confirm-ok');
    this.cancel = byId('confirm-cancel');
    this.busy = false;
    this.pending = null;

    this.ok.addEventListener('click', () => this.confirm());
    this.cancel.addEventListener('click', () => {
      if (!this.busy) this.dialog.close();
    });
    // Escape must not hide a request that is still running.
    this.dialog.addEventListener('cancel', (event) => {
      if (this.busy) event.preventDefault();
    });
    this.dialog.addEventListener('close', () => this.closed());
  }

  isOpen() {
    return this.dialog.open;
  }

  // Closes the dialog when the page leaves the view; a running request is left to finish.
  dismiss() {
    if (this.dialog.open && !this.busy) this.dialog.close();
  }

  // Opens the dialog; resolves with {outcome: 'done' | 'cancelled' | 'failed', error, value}
  // (value: what run resolved with).
  // options: title, body (nodes), okLabel, busyText, action (for error words), run (async),
  // fallbackFocus (where focus goes when the opener is disabled on close).
  open(options) {
    if (this.pending) return Promise.resolve({outcome: 'cancelled'});
    this.options = options;
    this.outcome = {outcome: 'cancelled'};
    this.returnFocus = document.activeElement;
    this.title.textContent = options.title;
    this.body.replaceChildren(...options.body);
    this.ok.textContent = options.okLabel;
    this.cancel.textContent = 'Cancel';
    show(this.ok, true);
    show(this.progress, false);
    setMessage(this.error, '');
    this.setBusy(false);
    this.dialog.showModal();
    this.cancel.focus();
    return new Promise((resolve) => {
      this.pending = resolve;
    });
  }

  setBusy(busy) {
    this.busy = busy;
    this.ok.disabled = busy;
    this.cancel.disabled = busy;
    this.dialog.setAttribute('aria-busy', String(busy));
    // Browsers that know closedby then ignore Escape; the others are caught in closed().
    this.dialog.setAttribute('closedby', busy ? 'none' : 'closerequest');
  }

  async confirm() {
    if (this.busy || !this.pending || this.ok.hidden) return;
    this.setBusy(true);
    this.progressText.textContent = this.options.busyText;
    show(this.progress, true);
    try {
      const value = await this.options.run();
      this.outcome = {outcome: 'done', value};
      this.setBusy(false);
      this.dialog.close();
    } catch (err) {
      this.outcome = {outcome: 'failed', error: err};
      this.setBusy(false);
      show(this.progress, false);
      if (err && err.code === SESSION_ENDED) {
        this.dialog.close();
        return;
      }
      // No second try from here: the server may have done part of the work.
      setMessage(this.error, errorText(err, this.options.action));
      show(this.ok, false);
      this.cancel.textContent = 'Close';
      this.cancel.focus();
    }
  }

  closed() {
    if (this.busy) {
      // Some browsers close a modal on a repeated Escape; keep the progress in view.
      this.dialog.showModal();
      return;
    }
    const resolve = this.pending;
    this.pending = null;
    this.body.replaceChildren();
    // The button that opened us may be disabled now that its rows are gone.
    const back = this.returnFocus;
    if (back && back.isConnected && !back.disabled) {
      back.focus();
    } else if (this.options && this.options.fallbackFocus) {
      this.options.fallbackFocus.focus();
    }
    if (resolve) resolve(this.outcome);
  }
}
