// The references sidebar. (Placeholder: the contract the entry module uses.)
import { $, clear, el } from '../dom.js';

export function renderRefsSidebar() {
  clear($('refs-sidebar'));
}

export function showRefsError(message) {
  const sidebar = $('refs-sidebar');
  clear(sidebar);
  sidebar.append(el('p', { class: 'hint', text: message }));
}

export function initRefsSidebar() {}
