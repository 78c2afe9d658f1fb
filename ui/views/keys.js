// @ts-check
// The keys overlay: a dialog listing every key of the graph (the one table in
// keys.js). Opened by "?" in the graph or the Keys button; Escape, the Close
// button or a click outside closes it and gives the focus back.

import { $, clear, el } from '../dom.js';
import { FILE_KEYS, KEYMAP, SEARCH_KEYS, WORKTREE_KEYS } from '../keys.js';

const overlay = $('keys-overlay');
const list = $('keys-list');

let onClose = () => {};

export function openKeys() {
  clear(list);
  for (const binding of KEYMAP) {
    list.append(el('dt', {}, [el('kbd', { text: binding.shown })]), el('dd', { text: binding.label }));
  }
  /** @type {[string, readonly {shown: string, label: string}[]][]} */
  const groups = [['In the search field', SEARCH_KEYS], ['In the files view', FILE_KEYS], ['In the working tree', WORKTREE_KEYS]];
  for (const [title, bindings] of groups) {
    list.append(el('dt', { class: 'keys-group' }, [title]), el('dd', { class: 'keys-group' }));
    for (const binding of bindings) {
      list.append(el('dt', {}, [el('kbd', { text: binding.shown })]), el('dd', { text: binding.label }));
    }
  }
  overlay.hidden = false;
  $('keys-close').focus();
}

export function closeKeys() {
  if (overlay.hidden) return;
  overlay.hidden = true;
  onClose();
}

export const keysOpen = () => !overlay.hidden;

/** @param {{onClose: () => void}} hooks */
export function initKeys(hooks) {
  onClose = hooks.onClose;
  $('keys-close').addEventListener('click', closeKeys);
  overlay.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    closeKeys();
  });
  // A click on the backdrop, outside the panel, closes it.
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeKeys();
  });
}
