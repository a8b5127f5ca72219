// The history's rows in words and as CSV, and the view's question as the API's parameters.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {historyCsv, historyParams, historyTime, howText} from '../../web/js/history_rows.js';

test('howText: each way a connection ends, with its administrator', () => {
  const cases = [
    [{how: 'closed', by: ''}, 'Closed'],
    [{how: 'kicked', by: 'admin'}, 'Ended by admin'],
    [{how: 'disabled', by: 'root'}, 'User disabled by root'],
    [{how: 'kicked', by: ''}, 'Ended'],
    [{how: 'disabled'}, 'User disabled'],
    [{how: 'gone', by: 'admin'}, 'Gone without a word'],
    [{how: 'something new'}, 'Gone without a word'],
  ];
  for (const [item, text] of cases) assert.equal(howText(item), text, JSON.stringify(item));
});

test('historyCsv: the view\'s columns, RFC 4180, a web session without a process', () => {
  const start = new Date(2026, 0, 2, 3, 4, 5).getTime() / 1000;
  const items = [
    {who: 'Smith, "Jo"', from: '::1', type: 'SSH', descr: '', pid: 42, start, end: start + 61, how: 'kicked',
      by: 'admin'},
    {who: '=cmd', from: '10.0.0.1', type: 'HTTP/HTTPS', descr: 'Firefox', pid: 3, start, end: start, how: 'closed',
      by: ''},
  ];
  assert.equal(historyCsv(items),
      '\ufeffStart,End,User,Client,Service,Resource,Process ID,Ended\r\n' +
      '2026/01/02 03:04:05,2026/01/02 03:05:06,"Smith, ""Jo""",::1,SSH,,42,Ended by admin\r\n' +
      "2026/01/02 03:04:05,2026/01/02 03:04:05,'=cmd,10.0.0.1,HTTP/HTTPS,Firefox,,Closed\r\n");
  assert.equal(historyTime(undefined), '');
});

test('historyParams: only what is set, times as seconds with the whole last minute', () => {
  assert.deepEqual(historyParams({}), {});
  const since = new Date(2026, 0, 2, 3, 4).getTime() / 1000;
  const until = new Date(2026, 0, 3, 0, 0).getTime() / 1000 + 59;
  assert.deepEqual(historyParams({filter: 'bob', service: 'CIFS', since: '2026-01-02T03:04', until: '2026-01-03T00:00'}),
      {filter: 'bob', type: 'CIFS', since, until});
  assert.equal(historyParams({since: 'not a time'}), null);
});
