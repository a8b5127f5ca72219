// The texts of the Accounts view's confirmations: what enabling or disabling an account will do,
// spelled out before anything is sent.

import {el} from './dom.js';

export function accountConfirmation(name, disable) {
  if (disable) {
    return {
      title: 'Disable account',
      body: [
        el('p', {}, 'This account will be disabled:'),
        el('ul', {class: 'confirm-list'}, el('li', {}, name)),
        el('p', {class: 'warning'},
            'The user can no longer sign in, and their web sessions stop at their next request. Service ' +
            'connections open now are not ended here; end them in Connections.'),
      ],
      okLabel: 'Disable account',
      busyText: 'Disabling the account…',
    };
  }
  return {
    title: 'Enable account',
    body: [
      el('p', {}, 'This account will be enabled:'),
      el('ul', {class: 'confirm-list'}, el('li', {}, name)),
      el('p', {}, 'The user can sign in again with their password.'),
    ],
    okLabel: 'Enable account',
    busyText: 'Enabling the account…',
  };
}
