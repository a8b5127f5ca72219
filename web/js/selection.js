// Which listed rows may be acted on, and what "End connection" and "Disable user"
// would send and do for a set of checked rows. Pure functions, no DOM.

export const WEB_TYPE = 'HTTP/HTTPS';

export function isWebSession(item) {
  return item.type === WEB_TYPE;
}

// One key per row as the server folds them: a service row per process, a web row
// per user and client address.
export function rowKey(item) {
  if (isWebSession(item)) return ['web', item.who, item.from].join('\u0000');
  return ['svc', item.pid, item.who, item.from, item.type].join('\u0000');
}

export function canKick(item) {
  return item.can_be_kicked === true;
}

export function canDisable(item, caller) {
  return item.user_can_be_disabled === true && item.who !== caller;
}

// The "kick_connection" parameters and the lines that tell the user what ends.
export function kickPlan(items, caller) {
  const serviceConn = [];
  const httpConn = [];
  const services = [];
  const webSessions = [];
  const seenWeb = new Set();
  for (const item of items) {
    if (!canKick(item)) continue;
    if (isWebSession(item)) {
      const key = rowKey(item);
      if (seenWeb.has(key)) continue;
      seenWeb.add(key);
      httpConn.push({who: item.who, from: item.from});
      webSessions.push(item);
    } else {
      serviceConn.push({pid: item.pid, who: item.who, from: item.from, type: item.type});
      services.push(item);
    }
  }
  const ownWeb = webSessions.some((item) => item.who === caller);
  return {params: {service_conn: serviceConn, http_conn: httpConn}, services, webSessions, ownWeb,
          count: serviceConn.length + httpConn.length};
}

// The "disable_user" names (sorted, each once) and the checked users left out.
export function disablePlan(items, caller) {
  const users = new Set();
  const skipped = new Set();
  for (const item of items) {
    if (canDisable(item, caller)) {
      users.add(item.who);
    } else {
      skipped.add(item.who);
    }
  }
  for (const name of users) skipped.delete(name);
  const inOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return {users: [...users].sort(inOrder), skipped: [...skipped].sort(inOrder)};
}
