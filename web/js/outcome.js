// What an action did, found from a fresh "list" after it rather than from its answer, which carries
// no counts: each chosen row is gone or still there, matched as the server folds rows (a service row
// by process and service, a web row by user and client address). Pure functions, no DOM.

import {isWebSession} from './selection.js';

function matchKey(item) {
  if (isWebSession(item)) return ['web', item.who, item.from].join('\u0000');
  return ['svc', item.pid, item.type].join('\u0000');
}

// chosen: the rows acted on; fresh: every row of a "list" made after the action.
// -> {gone: [...], still: [...]}, each in the order of chosen.
export function rowsOutcome(chosen, fresh) {
  const present = new Set(fresh.map(matchKey));
  const gone = [];
  const still = [];
  for (const item of chosen) (present.has(matchKey(item)) ? still : gone).push(item);
  return {gone, still};
}

// names: the users asked for; accounts: a fresh KALO.API.Accounts "list".
// -> {disabled: [...], enabled: [...], unknown: [...]}
export function accountsOutcome(names, accounts) {
  const byName = new Map(accounts.map((account) => [account.name, account]));
  const result = {disabled: [], enabled: [], unknown: []};
  for (const name of names) {
    const account = byName.get(name);
    if (!account) {
      result.unknown.push(name);
    } else {
      (account.disabled ? result.disabled : result.enabled).push(name);
    }
  }
  return result;
}

// One line that names a row by user, client, service and process.
export function rowLine(item) {
  if (isWebSession(item)) return `web session of ${item.who} from ${item.from}`;
  return `${item.type} connection of ${item.who} from ${item.from}, process ${item.pid}`;
}
