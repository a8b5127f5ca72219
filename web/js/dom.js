// Small DOM and text helpers. Every text goes in as a text node or textContent,
// so names from the server never turn into markup.

// el('td', {class: 'x', 'data-label': 'User'}, 'bob') builds one element.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === false || value === null || value === undefined) continue;
    if (name === 'class') {
      node.className = value;
    } else if (value === true) {
      node.setAttribute(name, '');
    } else {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

export function byId(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error(`missing element #${id}`);
  return node;
}

export function show(node, visible) {
  node.hidden = !visible;
}

// Shows a message in an alert paragraph, or hides it when the text is empty.
export function setMessage(node, text) {
  node.textContent = text || '';
  node.hidden = !text;
}

// "1 connection", "3 connections".
export function countText(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}
