// The export's files: CSV as RFC 4180 with formula cells defused, JSON with the texts as they are.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {csvField, exportName, toCsv, toJson} from '../../web/js/export.js';

const HEADER = 'Time,User,Client,Service,Resource,Process ID';

test('csvField: quoted for a comma, quote or line end; a formula start led by an apostrophe', () => {
  const cases = [
    ['plain', 'plain'], ['', ''], ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['a\nb', '"a\nb"'],
    ['a\rb', '"a\rb"'], ['=SUM(A1)', "'=SUM(A1)"], ['+1', "'+1"], ['-1', "'-1"], ['@x', "'@x"],
    ['\tx', "'\tx"], ['\rx', "\"'\rx\""], ['=a,"b"', '"\'=a,""b"""'], ['a=b', 'a=b'], ["'x", "'x"],
  ];
  for (const [text, field] of cases) assert.equal(csvField(text), field, JSON.stringify(text));
});

test('toCsv and toJson: every column, a web row without a process, missing fields empty', () => {
  const items = [
    {time: '2026-01-02 03:04:05', who: 'ann', from: '10.0.0.1', type: 'SSH', descr: '', pid: 42},
    {time: 't', who: 'bøb', from: '::1', type: 'HTTP/HTTPS', descr: 'x,y', pid: 3},
    {who: '=cmd', type: 'FTP', pid: 0},
  ];
  assert.equal(toCsv([]), `\ufeff${HEADER}\r\n`);
  assert.equal(toCsv(items), `\ufeff${HEADER}\r\n2026-01-02 03:04:05,ann,10.0.0.1,SSH,,42\r\n` +
                             `t,bøb,::1,HTTP/HTTPS,"x,y",\r\n,'=cmd,,FTP,,0\r\n`);
  assert.deepEqual(JSON.parse(toJson(items)), [
    {time: '2026-01-02 03:04:05', who: 'ann', from: '10.0.0.1', type: 'SSH', descr: '', pid: 42},
    {time: 't', who: 'bøb', from: '::1', type: 'HTTP/HTTPS', descr: 'x,y', pid: null},
    {time: '', who: '=cmd', from: '', type: 'FTP', descr: '', pid: 0},
  ]);
  assert.ok(toJson(items).endsWith(']\n'));
});

test('exportName: dated by the local day', () => {
  assert.equal(exportName('json', new Date(2026, 0, 2, 23, 59)), 'connections-2026-01-02.json');
});
