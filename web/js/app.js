// Start of the page: asks "info" whether a session is open, then shows either
// the sign-in form or the connections (with, for administrators, the Accounts
// and Activity views beside them), and switches between them.

import {AccountsView} from './accounts.js';
import {ActivityView} from './activity.js';
import {AUTH_API, call, errorText, SESSION_ENDED, setToken} from './api.js';
import {ConnectionsView} from './connections.js';
import {HistoryView} from './history.js';
import {byId, show} from './dom.js';
import {LoginView} from './login.js';
import {ViewTabs} from './views.js';

const loading = byId('loading');
const account = byId('account');
const accountUser = byId('account-user');
const logoutButton = byId('logout');

const sessionEnded = () => signOut(errorText({code: SESSION_ENDED}));
const connections = new ConnectionsView({onSessionEnded: sessionEnded});
const accounts = new AccountsView({dialog: connections.dialog, onSessionEnded: sessionEnded});
const activity = new ActivityView({onSessionEnded: sessionEnded});
const history = new HistoryView({onSessionEnded: sessionEnded});
let signedInUser = '';
const tabs = new ViewTabs({
  connections: {enter: () => connections.resume(), pause: () => connections.pause()},
  accounts: {enter: () => accounts.open(signedInUser), pause: () => accounts.pause()},
  activity: {enter: () => activity.open(), pause: () => activity.pause()},
  history: {enter: () => history.open(), pause: () => history.pause()},
});
const login = new LoginView({onLogin: (session) => signIn(session)});

function validSession(data) {
  return data && typeof data.user === 'string' && data.user !== '';
}

function signIn(session) {
  if (!validSession(session)) {
    signOut(errorText(null, 'login'));
    return;
  }
  setToken(session.token);
  show(loading, false);
  login.hide();
  accountUser.textContent = session.user;
  show(account, true);
  signedInUser = session.user;
  tabs.open(session.is_admin === true);
  connections.open(session.user, session.is_admin === true);
}

function signOut(message = '') {
  setToken('');
  show(loading, false);
  connections.close();
  accounts.close();
  activity.close();
  history.close();
  tabs.close();
  signedInUser = '';
  show(account, false);
  accountUser.textContent = '';
  document.title = 'Sign in';
  login.show(message);
}

let loggingOut = false;
logoutButton.addEventListener('click', async () => {
  if (loggingOut) return;
  loggingOut = true;
  logoutButton.disabled = true;
  try {
    await call(AUTH_API, 'logout');
    signOut();
  } catch (err) {
    if (err.code === SESSION_ENDED) {
      signOut();
    } else {
      byId('status').textContent = errorText(err, 'logout');
    }
  } finally {
    loggingOut = false;
    logoutButton.disabled = false;
  }
});

async function start() {
  try {
    signIn(await call(AUTH_API, 'info'));
  } catch (err) {
    // No session yet is the usual case on a first visit, not an error to show.
    signOut(err.code === SESSION_ENDED ? '' : errorText(err, 'login'));
  }
}

start();
