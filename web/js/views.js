// The tabs of the page: Connections, Accounts, Activity and History (the last also for users who are
// no administrators, beside their own connections). One view is shown at a time; the others hold still
// (no refresh, no requests) until they are chosen again.

import {byId, show} from './dom.js';

export class ViewTabs {
  // views: {connections, accounts, activity, history}, each with resume-or-open and pause.
  constructor(views) {
    this.views = views;
    this.nav = byId('view-tabs');
    this.tabs = {
      connections: byId('tab-connections'),
      accounts: byId('tab-accounts'),
      activity: byId('tab-activity'),
      history: byId('tab-history'),
    };
    this.current = 'connections';
    for (const [name, tab] of Object.entries(this.tabs)) tab.addEventListener('click', () => this.choose(name));
  }

  // Accounts and Activity are shown to administrators only; everyone starts on the connections.
  open(isAdmin) {
    this.current = 'connections';
    show(this.tabs.accounts, isAdmin);
    show(this.tabs.activity, isAdmin);
    show(this.nav, true);
    this.mark();
  }

  close() {
    show(this.nav, false);
    this.current = 'connections';
  }

  choose(name) {
    if (name === this.current) return;
    this.views[this.current].pause();
    this.current = name;
    this.mark();
    this.views[name].enter();
  }

  mark() {
    for (const [name, tab] of Object.entries(this.tabs)) {
      if (name === this.current) {
        tab.setAttribute('aria-current', 'page');
      } else {
        tab.removeAttribute('aria-current');
      }
    }
  }
}
