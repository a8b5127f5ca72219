// The details panel's pure parts: idle times in words, the key a row is asked for by, and the idle
// answer matched back to the rows it was asked for.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {detailsKey, fetchIdle, idleText} from '../../web/js/details.js';
import {rowKey} from '../../web/js/selection.js';

test('idleText: the duration words of the table, "unknown" where no source tells it', () => {
  const cases = [
    [0, 'under 1 min'], [59, 'under 1 min'], [60, '1 min'], [7530, '2 h 5 min'], [187200, '2 d 4 h'],
    [null, 'unknown'], [undefined, 'unknown'], [-1, 'unknown'], [1.5, 'unknown'], ['60', 'unknown'],
  ];
  for (const [seconds, expected] of cases) assert.equal(idleText(seconds), expected, String(seconds));
});

test('detailsKey: a service row by type, pid and client, a web row by user and client', () => {
  assert.deepEqual(detailsKey({type: 'NFS', pid: 0, who: '', from: '192.0.2.1', descr: 'NFSv4.2'}),
      {type: 'NFS', pid: 0, from: '192.0.2.1'});
  assert.deepEqual(detailsKey({type: 'HTTP/HTTPS', pid: 12, who: 'ann', from: '127.0.0.1'}),
      {type: 'HTTP/HTTPS', who: 'ann', from: '127.0.0.1'});
});

test('fetchIdle: each answer to its row, nothing from an answer of another length', async () => {
  const rows = [{type: 'SSH', pid: 5, who: 'ann', from: 'a'}, {type: 'CIFS', pid: 6, who: 'bob', from: 'b'}];
  const answers = [
    {idle: [30, null], expected: new Map([[rowKey(rows[0]), 30], [rowKey(rows[1]), null]])},
    {idle: [30], expected: new Map()},
    {idle: ['30', 2.5], expected: new Map([[rowKey(rows[0]), null], [rowKey(rows[1]), null]])},
  ];
  for (const {idle, expected} of answers) {
    let sent = null;
    globalThis.fetch = async (url, options) => {
      sent = Object.fromEntries(options.body);
      return new Response(JSON.stringify({success: true, data: {idle}}), {status: 200});
    };
    assert.deepEqual(await fetchIdle(rows), expected, JSON.stringify(idle));
    assert.equal(sent.api, 'KALO.API.ConnectionDetails');
    assert.equal(sent.method, 'idle');
    assert.deepEqual(JSON.parse(sent.rows), rows.map(detailsKey));
  }
  delete globalThis.fetch;
});
