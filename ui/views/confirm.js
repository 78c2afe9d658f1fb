// @ts-check
// A question asked in place before an action that loses work: it names what
// will be lost, the answer that keeps everything has the focus, and Escape
// (or asking another question) keeps everything too.

import { el } from '../dom.js';

/** @type {{placed: HTMLElement, answer: (yes: boolean) => void} | null} */
let open = null;
let asked = 0;

// Closes the open question, if any, with the answer given.
/** @param {boolean} yes */
function close(yes) {
  if (open === null) return;
  const { placed, answer } = open;
  open = null;
  placed.remove();
  answer(yes);
}

// Asks `text` right after `anchor`; resolves true only when the user chose
// `yes` (the button's label names the loss, as "Discard lines" does).
/**
 * @param {Element} anchor
 * @param {string} text
 * @param {string} yes
 * @returns {Promise<boolean>}
 */
export function confirmLoss(anchor, text, yes) {
  close(false);
  const id = `confirm-loss-${++asked}`;
  const yesButton = el('button', { class: 'confirm-yes', text: yes, attrs: { type: 'button' } });
  const keepButton = el('button', { class: 'confirm-keep', text: 'Keep', attrs: { type: 'button' } });
  const box = el('div', { class: 'confirm-loss', attrs: { role: 'alertdialog', 'aria-labelledby': id } }, [
    el('p', { class: 'confirm-text', text, attrs: { id } }),
    el('div', { class: 'confirm-buttons' }, [yesButton, keepButton]),
  ]);
  let answer = /** @type {(yes: boolean) => void} */ (() => {});
  const result = /** @type {Promise<boolean>} */ (
    new Promise((resolve) => {
      answer = resolve;
    })
  );
  yesButton.addEventListener('click', () => close(true));
  keepButton.addEventListener('click', () => close(false));
  box.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    close(false);
  });
  // Asked beside a row of a list, it is an item of that list itself.
  const inList = anchor.parentElement?.getAttribute('role') === 'list';
  const placed = inList ? el('div', { class: 'confirm-item', attrs: { role: 'listitem' } }, [box]) : box;
  anchor.after(placed);
  open = { placed, answer };
  keepButton.focus();
  return result;
}

// Any question still open is answered "keep" (its place is being redrawn).
export function dismissQuestion() {
  close(false);
}
