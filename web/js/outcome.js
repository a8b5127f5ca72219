// What an action did, found from a fresh "list" after it rather than from its answer, which carries
// no counts: each chosen row is gone or still there, matched as the server folds rows (a service row
// by process and service, a web row by user and client address). Pure functions, no DOM.

import {CONN_API} from './api.js';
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

// True when a row of who belongs to the user name, as the server matches a user's own rows: the same
// name, or the same but for ASCII letter case.
export function sameUser(name, who) {
  if (name === who) return true;
  if (name.length !== who.length) return false;
  const fold = (text) => text.replace(/[A-Z]+/g, (part) => part.toLowerCase());
  return fold(name) === fold(who);
}

// The rows of fresh that belong to one of names.
export function rowsOfUsers(names, fresh) {
  return fresh.filter((item) => names.some((name) => sameUser(name, item.who)));
}

// names: the users chosen; accounts: a KALO.API.Accounts "list". -> {accounts, others}, each in the
// order of names: "disable_user" finds a user by the exact name, so only an exact match is an account.
export function splitAccounts(names, accounts) {
  const held = new Set(accounts.map((account) => account.name));
  return {accounts: names.filter((name) => held.has(name)), others: names.filter((name) => !held.has(name))};
}

// How many connections the page's own "kick_connection" ended, from the audit trail (KALO.API.Activity
// "list", newest first): the newest line of caller's ending, when it asked for asked connections, else
// null. The answer of the call itself is null; its audit line counts ended processes and removed web
// session lines alike.
export function endedByOwnKick(activityItems, caller, asked) {
  for (const item of activityItems) {
    if (!item || item.api !== CONN_API || item.method !== 'kick_connection' || item.caller !== caller) continue;
    // Only the newest can be the page's own: an older one says nothing of this call.
    if (item.through !== 'web' || item.connections !== asked || !Number.isInteger(item.ended)) return null;
    return item.ended;
  }
  return null;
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
