// Calls to the web API host (form POSTs to entry.cgi, JSON envelopes back) and
// the words the page shows for its error codes.

const ENTRY = 'webapi/entry.cgi';
export const AUTH_API = 'KALO.API.Auth';
export const CONN_API = 'KALO.Core.CurrentConnection';
export const ACCOUNTS_API = 'KALO.API.Accounts';
export const ACTIVITY_API = 'KALO.API.Activity';

// Codes of our own for failures that never reached a JSON answer.
export const NETWORK_FAILURE = 'network';
export const BAD_ANSWER = 'bad-answer';

export const SESSION_ENDED = 106;

// The anti-forgery token lives in memory only; a reloaded page gets it back from "info".
let token = '';

export function setToken(value) {
  token = typeof value === 'string' ? value : '';
}

export class ApiError extends Error {
  constructor(code) {
    super(`request failed: ${code}`);
    this.name = 'ApiError';
    this.code = code;
  }
}

// Every parameter goes JSON-encoded: the host reads a value as JSON when it parses,
// so a search for 2026 or a password of 1234 would otherwise stop being a text.
function formBody(api, method, params) {
  const body = new URLSearchParams();
  body.set('api', api);
  body.set('version', '1');
  body.set('method', method);
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined) body.set(name, JSON.stringify(value));
  }
  return body;
}

async function send(api, method, params) {
  const headers = {};
  if (token) headers['X-Kalo-Token'] = token;
  try {
    return await fetch(ENTRY, {
      method: 'POST',
      headers,
      body: formBody(api, method, params),
      credentials: 'same-origin',
      cache: 'no-store',
    });
  } catch (err) {
    throw new ApiError(NETWORK_FAILURE);
  }
}

function envelopeData(envelope) {
  if (envelope && envelope.success === true) return envelope.data;
  if (envelope && envelope.success === false && envelope.error && Number.isInteger(envelope.error.code)) {
    throw new ApiError(envelope.error.code);
  }
  throw new ApiError(BAD_ANSWER);
}

// One API call; resolves with the answer's data or rejects with an ApiError.
export async function call(api, method, params = {}) {
  const response = await send(api, method, params);
  let envelope;
  try {
    envelope = await response.json();
  } catch (err) {
    throw new ApiError(BAD_ANSWER);
  }
  return envelopeData(envelope);
}

// The report comes back as the file itself; an error comes back as a JSON envelope.
export async function fetchReport(params) {
  const response = await send(CONN_API, 'download', params);
  let blob;
  try {
    blob = await response.blob();
  } catch (err) {
    throw new ApiError(NETWORK_FAILURE);
  }
  const type = response.headers.get('Content-Type') || '';
  const looksLikeJson = type.includes('json') || (blob.size < 1024 && (await blob.text()).startsWith('{'));
  if (looksLikeJson || !response.ok) {
    let envelope = null;
    try {
      envelope = JSON.parse(await blob.text());
    } catch (err) {
      throw new ApiError(BAD_ANSWER);
    }
    envelopeData(envelope);
    // A success envelope is no report either.
    throw new ApiError(BAD_ANSWER);
  }
  return blob;
}

// What failed, in words, for each kind of request.
const FAILED_117 = {
  list: 'The connection log cannot be read',
  download: 'The connection log cannot be read',
  kick: 'The connections could not be ended',
  disable: 'The users could not be disabled or their connections could not be ended',
  login: 'The sign-in could not be completed',
  logout: 'The sign-out could not be completed',
  accounts: 'The user database cannot be read or written',
  activity: 'The audit trail cannot be read',
};

export function errorText(err, action = 'list') {
  const code = err && err.code !== undefined ? err.code : BAD_ANSWER;
  switch (code) {
    case NETWORK_FAILURE:
      return 'The server cannot be reached';
    case BAD_ANSWER:
      return 'The server sent an answer the page cannot read';
    case 100:
      return 'The server met an internal error; please try again';
    case 101:
      return 'The server does not know this request; please reload the page';
    case 103:
    case 119:
      return 'The request was refused; please reload the page';
    case 105:
      return 'You are not an administrator';
    case 106:
      return 'Your session has ended';
    case 117:
      return FAILED_117[action] || 'The request could not be completed';
    case 114:
      return 'The request was not understood; please reload the page';
    case 120:
      return 'The last enabled administrator cannot be disabled';
    case 121:
      return 'That account no longer exists';
    case 400:
      return 'Wrong account or password';
    case 402:
      return 'This account is disabled; ask an administrator to enable it';
    default:
      return `The request failed (error ${code})`;
  }
}
