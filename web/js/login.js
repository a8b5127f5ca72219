// The sign-in form. On success it hands the session ({user, is_admin, token}) up.

import {AUTH_API, call, errorText} from './api.js';
import {byId, setMessage, show} from './dom.js';

export class LoginView {
  constructor({onLogin}) {
    this.view = byId('login-view');
    this.form = byId('login-form');
    this.account = byId('login-account');
    this.passwd = byId('login-passwd');
    this.submit = byId('login-submit');
    this.error = byId('login-error');
    this.onLogin = onLogin;
    this.busy = false;
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.signIn();
    });
  }

  show(message = '') {
    setMessage(this.error, message);
    this.passwd.value = '';
    show(this.view, true);
    (this.account.value ? this.passwd : this.account).focus();
  }

  hide() {
    show(this.view, false);
    setMessage(this.error, '');
    this.passwd.value = '';
  }

  async signIn() {
    if (this.busy) return;
    const account = this.account.value;
    const passwd = this.passwd.value;
    if (!account || !passwd) {
      setMessage(this.error, 'Enter your account and password');
      (account ? this.passwd : this.account).focus();
      return;
    }
    this.busy = true;
    this.submit.disabled = true;
    setMessage(this.error, '');
    try {
      const data = await call(AUTH_API, 'login', {account, passwd});
      this.passwd.value = '';
      this.onLogin(data);
    } catch (err) {
      setMessage(this.error, errorText(err, 'login'));
      this.passwd.value = '';
      this.passwd.focus();
    } finally {
      this.busy = false;
      this.submit.disabled = false;
    }
  }
}
