// The Accounts view for administrators: every account with its role and state, and enabling or
// disabling one after a confirmation through KALO.API.Accounts. After a change the accounts are
// listed again and the message says the state they are in then.

import {ACCOUNTS_API, call, errorText, SESSION_ENDED} from './api.js';
import {accountConfirmation} from './account_confirmations.js';
import {byId, countText, el, setMessage, show} from './dom.js';
import {accountsOutcome} from './outcome.js';
import {ResultPanel} from './result.js';

function validAccounts(data) {
  return data && Array.isArray(data.accounts) &&
      data.accounts.every((a) => a && typeof a.name === 'string' && typeof a.disabled === 'boolean');
}

export class AccountsView {
  // dialog: the page's ConfirmDialog; onSessionEnded() returns the page to the sign-in form.
  constructor({dialog, onSessionEnded}) {
    this.dialog = dialog;
    this.onSessionEnded = onSessionEnded;
    this.view = byId('accounts-view');
    this.body = byId('accounts-body');
    this.total = byId('accounts-total');
    this.busy = byId('accounts-busy');
    this.loadingBlock = byId('accounts-loading');
    this.wrap = byId('accounts-wrap');
    this.error = byId('accounts-error');
    this.refreshButton = byId('accounts-refresh');
    this.result = new ResultPanel(byId('accounts-result'));
    this.user = '';
    this.loaded = false;
    this.seq = 0;
    this.refreshButton.addEventListener('click', () => this.load());
  }

  open(user) {
    this.user = user;
    show(this.view, true);
    this.load();
  }

  pause() {
    this.seq += 1;
    show(this.view, false);
  }

  close() {
    this.pause();
    this.loaded = false;
    this.body.replaceChildren();
    this.result.clear();
    show(this.loadingBlock, true);
    show(this.wrap, false);
    this.total.textContent = '';
  }

  // Resolves with the accounts, or null after showing why not.
  async fetchAccounts() {
    try {
      const data = await call(ACCOUNTS_API, 'list');
      if (validAccounts(data)) return data.accounts;
      setMessage(this.error, errorText(null, 'accounts'));
    } catch (err) {
      if (err && err.code === SESSION_ENDED) {
        this.onSessionEnded();
        return undefined;
      }
      setMessage(this.error, errorText(err, 'accounts'));
    }
    return null;
  }

  async load() {
    const seq = ++this.seq;
    show(this.busy, this.loaded);
    const accounts = await this.fetchAccounts();
    if (seq !== this.seq) return;
    show(this.busy, false);
    if (!accounts) return;
    setMessage(this.error, '');
    this.loaded = true;
    this.render(accounts);
  }

  render(accounts) {
    show(this.loadingBlock, false);
    show(this.wrap, true);
    const disabled = accounts.filter((a) => a.disabled).length;
    this.total.textContent = `${countText(accounts.length, 'account', 'accounts')}, ${disabled} disabled`;
    const focused = this.body.contains(document.activeElement) ? document.activeElement.dataset.account : undefined;
    this.body.replaceChildren(...accounts.map((account) => this.row(account)));
    if (focused !== undefined) {
      const again = [...this.body.querySelectorAll('button')].find((b) => b.dataset.account === focused);
      if (again) again.focus();
    }
  }

  row(account) {
    const tr = el('tr', {class: account.disabled ? 'account-disabled' : null});
    tr.dataset.account = account.name;
    const state = el('span', {class: account.disabled ? 'badge off' : 'badge on'},
        account.disabled ? 'Disabled' : 'Enabled');
    tr.append(
        el('td', {class: 'col-name', 'data-label': 'Account'}, account.name),
        el('td', {class: 'col-role', 'data-label': 'Role'}, account.is_admin ? 'Administrator' : 'User'),
        el('td', {class: 'col-state', 'data-label': 'State'}, state));
    const action = el('td', {class: 'col-action', 'data-label': 'Action'});
    if (account.name === this.user) {
      action.append(el('span', {class: 'note'}, 'Your account'));
    } else {
      const disable = !account.disabled;
      const button = el('button', {
        type: 'button',
        class: disable ? 'btn small danger-quiet' : 'btn small',
        'aria-label': `${disable ? 'Disable' : 'Enable'} the account ${account.name}`,
      }, disable ? 'Disable' : 'Enable');
      button.dataset.account = account.name;
      button.addEventListener('click', () => this.change(account.name, disable));
      action.append(button);
    }
    tr.append(action);
    return tr;
  }

  async change(name, disable) {
    this.result.clear();
    const outcome = await this.dialog.open({
      ...accountConfirmation(name, disable),
      action: 'accounts',
      run: () => call(ACCOUNTS_API, disable ? 'disable' : 'enable', {users: [name]}),
      fallbackFocus: this.refreshButton,
    });
    if (outcome.outcome === 'cancelled') return;
    if (outcome.error && outcome.error.code === SESSION_ENDED) {
      this.onSessionEnded();
      return;
    }
    const accounts = await this.fetchAccounts();
    if (accounts === undefined) return;
    const failed = outcome.outcome === 'failed' ? `${errorText(outcome.error, 'accounts')}. ` : '';
    if (!accounts) {
      this.result.show(`${failed}The accounts could not be listed again.`, [], 'partial');
      return;
    }
    this.seq += 1;  // this list is newer than any still on its way
    setMessage(this.error, '');
    this.loaded = true;
    this.render(accounts);
    const state = accountsOutcome([name], accounts);
    const now = state.disabled.length > 0 ? 'disabled' : state.enabled.length > 0 ? 'enabled' : 'gone';
    const wanted = disable ? 'disabled' : 'enabled';
    this.result.show(`${failed}${name} is now ${now}.`, [], now === wanted && !failed ? 'ok' : 'partial');
  }
}
