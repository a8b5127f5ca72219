// What the page concludes from a fresh "list", the accounts and the audit trail after an action.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {CONN_API} from '../../web/js/api.js';
import {accountsOutcome, endedByOwnKick, rowsOutcome, sameUser, splitAccounts} from '../../web/js/outcome.js';

test('rowsOutcome: a service row by process and service, a web row by user and address', () => {
  const sshRow = {type: 'SSH', pid: 5, who: 'ann', from: 'a'};
  const webRow = {type: 'HTTP/HTTPS', pid: 9, who: 'ann', from: 'a'};
  const cases = [
    {fresh: [], gone: [sshRow, webRow], still: []},
    {fresh: [sshRow, webRow], gone: [], still: [sshRow, webRow]},
    // Same process and service, other user or address: still the same row.
    {fresh: [{...sshRow, who: 'bob', from: 'b'}], gone: [webRow], still: [sshRow]},
    {fresh: [{...sshRow, type: 'SFTP'}, {...webRow, pid: 10}], gone: [sshRow], still: [webRow]},
    {fresh: [{...webRow, from: 'b'}, {...webRow, who: 'Ann'}], gone: [sshRow, webRow], still: []},
  ];
  for (const c of cases) assert.deepEqual(rowsOutcome([sshRow, webRow], c.fresh), {gone: c.gone, still: c.still});
});

test('sameUser: equal but for ASCII letter case only', () => {
  const cases = [
    ['ann', 'ann', true], ['ann', 'ANN', true], ['AnN', 'aNn', true], ['ann', 'anna', false],
    ['Émile', 'émile', false], ['straße', 'STRASSE', false], ['ǅ', 'ǆ', false], ['', '', true],
  ];
  for (const [name, who, same] of cases) assert.equal(sameUser(name, who), same, `${name} / ${who}`);
});

test('splitAccounts and accountsOutcome: accounts by exact name, in the order asked', () => {
  const accounts = [{name: 'ann', disabled: true}, {name: 'Bob', disabled: false}];
  assert.deepEqual(splitAccounts(['bob', 'ann', 'Bob', 'cy'], accounts), {accounts: ['ann', 'Bob'], others: ['bob', 'cy']});
  assert.deepEqual(accountsOutcome(['Bob', 'cy', 'ann', 'bob'], accounts),
                   {disabled: ['ann'], enabled: ['Bob'], unknown: ['cy', 'bob']});
});

test('endedByOwnKick: only the newest kick line of the caller, when it is the page\'s own', () => {
  const kick = {api: CONN_API, method: 'kick_connection', caller: 'admin', through: 'web', connections: 2, ended: 3};
  const cases = [
    {items: [], expected: null},
    {items: [kick], expected: 3},
    {items: [null, {...kick, caller: 'bob'}, {...kick, method: 'disable_user'}, {...kick, api: 'Other'}, kick],
     expected: 3},
    // The newest of the caller's kicks decides, even when an older one would match.
    {items: [{...kick, connections: 1}, kick], expected: null},
    {items: [{...kick, through: 'kaloctl'}, kick], expected: null},
    {items: [{...kick, ended: '3'}], expected: null},
    {items: [{...kick, ended: 0}], expected: 0},
  ];
  for (const c of cases) assert.equal(endedByOwnKick(c.items, 'admin', 2), c.expected, JSON.stringify(c.items));
});
