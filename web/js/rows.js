// Every row of the current view, for the service filter, the exports and the check after an action:
// "list" without a limit gives every row in the server's order, and the service filter is applied
// here on all of them, so that paging after it stays right.

import {call, CONN_API} from './api.js';

export const SERVICES = ['CIFS', 'AFP', 'NFS', 'FTP', 'SFTP', 'SSH', 'TELNET', 'LOGIN', 'HTTP/HTTPS'];

export function byService(items, service) {
  return service ? items.filter((item) => item.type === service) : items;
}

// params: {sort_by, sort_direction, filter}. -> {items, total, systime} of every matching row.
export async function listAll(params, service = '') {
  const data = await call(CONN_API, 'list', {...params, start: 0});
  if (!data || !Array.isArray(data.items)) return data;
  const items = byService(data.items, service);
  return {...data, items, total: items.length};
}
