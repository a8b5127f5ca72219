// The message of the last action: what is true after it, in sections of named rows or users. It stays
// until the next action or until it is dismissed; a refresh leaves it alone.

import {el, show} from './dom.js';

export class ResultPanel {
  constructor(box) {
    this.box = box;
    this.title = box.querySelector('.result-title');
    this.body = box.querySelector('.result-body');
    this.dismiss = box.querySelector('.result-dismiss');
    this.dismiss.addEventListener('click', () => this.clear());
  }

  // tone: 'ok' when everything asked for happened, 'partial' otherwise.
  // sections: [{label, lines: [text]}]; empty ones are left out.
  show(title, sections, tone = 'ok') {
    this.title.textContent = title;
    const parts = [];
    for (const section of sections) {
      if (section.lines.length === 0) continue;
      parts.push(el('p', {class: 'result-label'}, section.label));
      parts.push(el('ul', {class: 'result-list'}, ...section.lines.map((line) => el('li', {}, line))));
    }
    this.body.replaceChildren(...parts);
    this.box.dataset.tone = tone;
    show(this.box, true);
  }

  clear() {
    const hadFocus = this.box.contains(document.activeElement);
    show(this.box, false);
    this.title.textContent = '';
    this.body.replaceChildren();
    if (hadFocus) document.querySelector('main h2:not([hidden])')?.focus?.();
  }
}
