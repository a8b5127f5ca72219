// A view of one API's "list", newest first and paged: its elements, named by the view's prefix
// (PREFIX-view, -body, -total, ...), the Newer and Older buttons, and a load that keeps only the answer
// of its latest request. The Activity and History views are such views; each asks its own question and
// draws its own rows.

import {call, errorText, SESSION_ENDED} from './api.js';
import {byId, setMessage, show} from './dom.js';

export const PAGE = 50;

export class PagedView {
  // api: the API whose "list" is paged; context: the errorText context of its failures.
  constructor(prefix, {api, context, onSessionEnded}) {
    this.api = api;
    this.context = context;
    this.onSessionEnded = onSessionEnded;
    const part = (name) => byId(`${prefix}-${name}`);
    this.view = part('view');
    this.body = part('body');
    this.total = part('total');
    this.busy = part('busy');
    this.loadingBlock = part('loading');
    this.wrap = part('wrap');
    this.empty = part('empty');
    this.error = part('error');
    this.range = part('range');
    this.newer = part('newer');
    this.older = part('older');
    this.pagerNav = this.range.closest('nav');
    this.start = 0;
    this.totalRows = 0;
    this.loaded = false;
    this.seq = 0;
    part('refresh').addEventListener('click', () => this.load());
    this.newer.addEventListener('click', () => {
      if (this.newer.getAttribute('aria-disabled') !== 'true') this.goTo(this.start - PAGE);
    });
    this.older.addEventListener('click', () => {
      if (this.older.getAttribute('aria-disabled') !== 'true') this.goTo(this.start + PAGE);
    });
  }

  open() {
    show(this.view, true);
    this.goTo(0);
  }

  pause() {
    this.seq += 1;
    show(this.view, false);
  }

  close() {
    this.pause();
    this.loaded = false;
    this.body.replaceChildren();
    show(this.loadingBlock, true);
    show(this.wrap, false);
    show(this.pagerNav, false);
    this.total.textContent = '';
  }

  goTo(start) {
    this.start = Math.max(0, start);
    this.load();
  }

  // The parameters of the question beside start and limit; null when they cannot be read (the view
  // then says why).
  params() {
    return {};
  }

  paramsError() {
    return '';
  }

  failText(err) {
    return errorText(err, this.context);
  }

  fail(err) {
    if (err && err.code === SESSION_ENDED) {
      this.onSessionEnded();
      return;
    }
    setMessage(this.error, this.failText(err));
  }

  async load() {
    const seq = ++this.seq;
    const params = this.params();
    if (params === null) {
      setMessage(this.error, this.paramsError());
      return;
    }
    show(this.busy, this.loaded);
    try {
      const data = await call(this.api, 'list', {...params, start: this.start, limit: PAGE});
      if (seq !== this.seq) return;
      if (!data || !Array.isArray(data.items) || !Number.isInteger(data.total)) {
        setMessage(this.error, errorText(null, this.context));
        return;
      }
      setMessage(this.error, '');
      this.loaded = true;
      this.totalRows = data.total;
      this.render(data);
    } catch (err) {
      if (seq === this.seq) this.fail(err);
    } finally {
      if (seq === this.seq) show(this.busy, false);
    }
  }

  // Draws a page's items, rowed by row(item), under the total's text.
  renderPage(items, totalText) {
    show(this.loadingBlock, false);
    show(this.wrap, true);
    show(this.pagerNav, true);
    this.total.textContent = totalText;
    this.body.replaceChildren(...items.map((item) => this.row(item)));
    show(this.empty, items.length === 0);
    const shown = items.length;
    this.range.textContent = shown === 0 ? `0 of ${this.totalRows}` :
        `${this.start + 1}–${this.start + shown} of ${this.totalRows}`;
    this.newer.setAttribute('aria-disabled', String(this.start <= 0));
    this.older.setAttribute('aria-disabled', String(this.start + PAGE >= this.totalRows));
  }
}
