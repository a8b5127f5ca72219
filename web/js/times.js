// Times as the page shows them: every date in one form, "YYYY/MM/DD HH:MM:SS" (the form of the
// connection log and the audit trail), and how long a connection has lasted, counted on the server's
// clock ("systime" of the list answer) so that a browser whose clock is off shows the same.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function two(n) {
  return String(n).padStart(2, '0');
}

// Both kinds of text are the server's local time; they are compared as if in UTC, which keeps them
// apart from the browser's own zone.
function utc(year, month, day, hour, minute, second) {
  const ms = Date.UTC(year, month, day, hour, minute, second);
  return Number.isFinite(ms) ? ms : null;
}

// "2026/03/01 12:05:09" -> milliseconds, or null.
export function parseLogTime(text) {
  const m = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(typeof text === 'string' ? text.trim() : '');
  if (!m) return null;
  return utc(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

// ctime's "Sun Mar  1 12:05:09 2026" -> milliseconds, or null.
export function parseServerTime(text) {
  const m = /^[A-Z][a-z]{2} ([A-Z][a-z]{2}) +(\d{1,2}) (\d\d):(\d\d):(\d\d) (\d{4})$/.exec(
      typeof text === 'string' ? text.trim() : '');
  if (!m || !MONTHS.includes(m[1])) return null;
  return utc(+m[6], MONTHS.indexOf(m[1]), +m[2], +m[3], +m[4], +m[5]);
}

// Milliseconds of parseLogTime or parseServerTime in the page's one form.
export function formatTime(ms) {
  if (ms === null || ms === undefined) return '';
  const d = new Date(ms);
  return `${d.getUTCFullYear()}/${two(d.getUTCMonth() + 1)}/${two(d.getUTCDate())} ` +
      `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

// "under 1 min", "5 min", "2 h 5 min", "3 d 4 h"; empty when either time is unknown.
export function durationText(fromMs, toMs) {
  if (fromMs === null || toMs === null) return '';
  const minutes = Math.floor(Math.max(0, toMs - fromMs) / 60000);
  if (minutes < 1) return 'under 1 min';
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ${minutes % 60} min`;
  return `${Math.floor(hours / 24)} d ${hours % 24} h`;
}

// The browser's today as "YYYY-MM-DD", for file names.
export function fileDate(date = new Date()) {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
