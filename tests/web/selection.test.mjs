// The plans the page sends for checked rows: what "kick_connection" and "disable_user" get.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {canDisable, disablePlan, kickPlan, rowKey} from '../../web/js/selection.js';

const web = (who, from, extra = {}) => ({type: 'HTTP/HTTPS', who, from, pid: 7, can_be_kicked: true, ...extra});
const ssh = (pid, who, from, extra = {}) => ({type: 'SSH', pid, who, from, can_be_kicked: true, ...extra});

test('kickPlan: web rows once per user and address, service rows per process, unkickable left out', () => {
  const cases = [
    {items: [], caller: 'admin', serviceConn: [], httpConn: [], ownWeb: false},
    {items: [web('ann', '10.0.0.1'), web('ann', '10.0.0.1', {pid: 8}), web('ann', '10.0.0.2')], caller: 'admin',
     serviceConn: [], httpConn: [{who: 'ann', from: '10.0.0.1'}, {who: 'ann', from: '10.0.0.2'}], ownWeb: false},
    {items: [ssh(41, 'bob', '10.0.0.3'), ssh(41, 'bob', '10.0.0.3'), ssh(42, 'bob', '10.0.0.3', {can_be_kicked: false})],
     caller: 'admin', serviceConn: [{pid: 41, who: 'bob', from: '10.0.0.3', type: 'SSH'},
                                    {pid: 41, who: 'bob', from: '10.0.0.3', type: 'SSH'}], httpConn: [], ownWeb: false},
    // can_be_kicked must be true itself, not truthy.
    {items: [ssh(43, 'cy', '::1', {can_be_kicked: 1}), web('cy', '::1', {can_be_kicked: 'yes'})], caller: 'admin',
     serviceConn: [], httpConn: [], ownWeb: false},
    {items: [web('admin', '::1'), ssh(44, 'admin', '::1')], caller: 'admin',
     serviceConn: [{pid: 44, who: 'admin', from: '::1', type: 'SSH'}], httpConn: [{who: 'admin', from: '::1'}],
     ownWeb: true},
  ];
  for (const c of cases) {
    const plan = kickPlan(c.items, c.caller);
    assert.deepEqual(plan.params, {service_conn: c.serviceConn, http_conn: c.httpConn});
    assert.equal(plan.count, c.serviceConn.length + c.httpConn.length);
    assert.equal(plan.ownWeb, c.ownWeb);
    assert.equal(plan.services.length, c.serviceConn.length);
    assert.equal(plan.webSessions.length, c.httpConn.length);
  }
});

test('disablePlan: names sorted by code unit and once, the caller and undisablable rows skipped', () => {
  const row = (who, can) => ({type: 'SSH', pid: 1, who, from: 'x', user_can_be_disabled: can});
  const cases = [
    {items: [], users: [], skipped: []},
    {items: [row('zed', true), row('Ann', true), row('ann', true), row('zed', true)], users: ['Ann', 'ann', 'zed'],
     skipped: []},
    {items: [row('admin', true), row('bo', false), row('bo', true), row('cy', 1)], users: ['bo'],
     skipped: ['admin', 'cy']},
  ];
  for (const c of cases) assert.deepEqual(disablePlan(c.items, 'admin'), {users: c.users, skipped: c.skipped});
  assert.equal(canDisable(row('admin', true), 'admin'), false);
});

test('rowKey: web rows fold by user and address, service rows keep process and type', () => {
  assert.equal(rowKey(web('ann', 'a', {pid: 1})), rowKey(web('ann', 'a', {pid: 2})));
  assert.notEqual(rowKey(web('ann', 'a')), rowKey(web('ann', 'b')));
  assert.notEqual(rowKey(ssh(1, 'ann', 'a')), rowKey(ssh(2, 'ann', 'a')));
  assert.notEqual(rowKey(ssh(1, 'ann', 'a')), rowKey({...ssh(1, 'ann', 'a'), type: 'SFTP'}));
  // The separator keeps "a"+"b c" apart from "a b"+"c".
  assert.notEqual(rowKey(web('a', 'b c')), rowKey(web('a b', 'c')));
});
