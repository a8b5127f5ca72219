// The pager below the table: page size, first/previous/next/last and "x–y of total".

import {byId} from './dom.js';

export const PAGE_SIZES = [25, 50, 100, 200];

// Index of the first row of the last page.
export function lastStart(total, limit) {
  return total > 0 ? Math.floor((total - 1) / limit) * limit : 0;
}

export function rangeText(start, shown, total) {
  if (total === 0 || shown === 0) return `0 of ${total}`;
  return `${start + 1}–${start + shown} of ${total}`;
}

export class Pager {
  // onPage(start) asks for another page, onSize(limit) for another page size.
  constructor({onPage, onSize}) {
    this.size = byId('page-size');
    this.first = byId('page-first');
    this.prev = byId('page-prev');
    this.next = byId('page-next');
    this.last = byId('page-last');
    this.range = byId('page-range');
    this.state = {start: 0, limit: 50, total: 0};
    const onClick = (button, target) => button.addEventListener('click', () => {
      if (button.getAttribute('aria-disabled') !== 'true') onPage(target());
    });
    onClick(this.first, () => 0);
    onClick(this.prev, () => Math.max(0, this.state.start - this.state.limit));
    onClick(this.next, () => this.state.start + this.state.limit);
    onClick(this.last, () => lastStart(this.state.total, this.state.limit));
    this.size.addEventListener('change', () => {
      const limit = Number(this.size.value);
      if (PAGE_SIZES.includes(limit)) onSize(limit);
    });
  }

  render(start, limit, shown, total) {
    this.state = {start, limit, total};
    this.size.value = String(limit);
    this.range.textContent = rangeText(start, shown, total);
    const atStart = start <= 0;
    const atEnd = start + limit >= total;
    // aria-disabled rather than disabled: a button that disables itself would drop keyboard focus.
    this.first.setAttribute('aria-disabled', String(atStart));
    this.prev.setAttribute('aria-disabled', String(atStart));
    this.next.setAttribute('aria-disabled', String(atEnd));
    this.last.setAttribute('aria-disabled', String(atEnd));
  }
}
