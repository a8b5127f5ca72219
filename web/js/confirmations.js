// The texts of the two confirmations: what "End connection" and "Disable user"
// will do to the checked rows, spelled out before anything is sent.

import {el} from './dom.js';

function plural(count, one, many) {
  return count === 1 ? one : many;
}

function list(lines) {
  return el('ul', {class: 'confirm-list'}, ...lines.map((line) => el('li', {}, line)));
}

function serviceLine(item) {
  const text = `${item.type} connection of ${item.who} from ${item.from}, process ${item.pid}`;
  return item.descr ? `${text} (serves ${item.descr})` : text;
}

export function kickConfirmation(plan) {
  const body = [];
  body.push(el('p', {}, `${plan.count} ${plural(plan.count, 'connection', 'connections')} will be ended.`));
  if (plan.services.length > 0) {
    body.push(el('p', {class: 'confirm-label'}, 'Service connections'));
    body.push(list(plan.services.map(serviceLine)));
    body.push(el('p', {class: 'warning'},
        'Ending a service connection ends its server process, and with it every share that process ' +
        'serves, not only the one listed.'));
  }
  if (plan.webSessions.length > 0) {
    body.push(el('p', {class: 'confirm-label'}, 'Web sessions'));
    body.push(list(plan.webSessions.map((item) => `${item.who} from ${item.from}`)));
    body.push(el('p', {}, 'Every web session of that user from that address is signed out.'));
  }
  if (plan.ownWeb) {
    body.push(el('p', {class: 'warning'},
        'Your own account is among these web sessions: if one of them is this browser, you will be ' +
        'signed out.'));
  }
  return {
    title: plural(plan.count, 'End connection', 'End connections'),
    body,
    okLabel: plural(plan.count, 'End connection', `End ${plan.count} connections`),
    busyText: 'Ending connections… a server that does not stop at once is given up to five seconds.',
  };
}

export function disableConfirmation(plan) {
  const count = plan.users.length;
  const body = [
    el('p', {}, plural(count, 'This account will be disabled:', 'These accounts will be disabled:')),
    list(plan.users),
    el('p', {class: 'warning'},
        'A disabled user can no longer sign in to this page and, where the machine\'s services use this ' +
        'server\'s accounts, is refused by SSH, SFTP, FTP and SMB too, until the account is enabled again. ' +
        'All their connections end now: every service connection (with every share its server process ' +
        'serves) and every web session, from any address.'),
  ];
  if (plan.notAccounts && plan.notAccounts.length > 0) {
    body.push(el('p', {class: 'note'},
        `Not in the account database, so left as they are: ${plan.notAccounts.join(', ')}`));
  }
  if (plan.skipped.length > 0) {
    body.push(el('p', {class: 'note'},
        `Left out (your own account, or an account that cannot be disabled here): ${plan.skipped.join(', ')}`));
  }
  return {
    title: plural(count, 'Disable user', 'Disable users'),
    body,
    okLabel: plural(count, 'Disable user', `Disable ${count} users`),
    busyText: 'Disabling and ending their connections… a server that does not stop at once is given up to five seconds.',
  };
}
