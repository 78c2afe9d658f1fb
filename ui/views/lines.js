// @ts-check
// Choosing lines of a working-tree file's change in the detail panel's diff.
// A click chooses a changed line (Shift+click a run of them); from the
// keyboard, the arrows move through the changed lines and Space chooses.
// Each hunk's header acts on the whole hunk, the bar above the diff on the
// lines chosen. The entry module makes the calls and asks before a discard;
// this module keeps only which lines are chosen.

import { $, clear, el, setText } from '../dom.js';
import { plural } from '../format.js';
import { hunkKeys } from '../worktree.js';
import { dismissQuestion } from './confirm.js';

/** @typedef {import('../records.js').DiffHunk} DiffHunk */
/** @typedef {'stage' | 'unstage' | 'discard'} LineAction */
/** @typedef {'staged' | 'unstaged' | 'untracked'} Side */

const pane = $('cd-diff');
const bar = $('cd-lines-bar');

// What each side's hunks and chosen lines can do: a staged change is
// unstaged, an unstaged one staged or discarded, an untracked file's lines
// only staged (deleting it is the whole file's action).
/** @type {Readonly<Record<Side, LineAction[]>>} */
const SIDE_ACTIONS = Object.freeze({ staged: ['unstage'], unstaged: ['stage', 'discard'], untracked: ['stage'] });
const ACTION_LABEL = Object.freeze({ stage: 'Stage', unstage: 'Unstage', discard: 'Discard' });

/** @type {Side | null} */
let side = null;
/** @type {Set<string>} */
const chosen = new Set();
// The line a Shift+click runs from, and the keyboard's line.
/** @type {string | null} */
let anchorKey = null;
/** @type {HTMLElement | null} */
let cursor = null;
let busy = false;
/** @type {(action: LineAction, keys: string[], from: HTMLElement) => void} */
let onLines = () => {};

/** @param {string} key */
const lineOf = (key) => /** @type {HTMLElement | null} */ (pane.querySelector(`.cd-diff-line[data-key="${CSS.escape(key)}"]`));
const choosable = () => /** @type {HTMLElement[]} */ ([...pane.querySelectorAll('.cd-diff-line.choosable')]);

// The tools of a hunk's header, for DiffPane.draw.
/**
 * @param {DiffHunk} hunk
 * @returns {Node}
 */
function hunkTools(hunk) {
  const keys = hunkKeys(hunk).join(' ');
  return el(
    'span',
    { class: 'cd-hunk-tools' },
    (side === null ? [] : SIDE_ACTIONS[side]).map((action) =>
      el('button', {
        class: `cd-hunk-action${action === 'discard' ? ' loses' : ''}`,
        text: `${ACTION_LABEL[action]} hunk`,
        attrs: { type: 'button', 'data-action': action, 'data-keys': keys },
      }),
    ),
  );
}

function drawBar() {
  clear(bar);
  if (side === null) {
    bar.hidden = true;
    return;
  }
  bar.hidden = false;
  if (chosen.size === 0) {
    bar.append(el('span', { class: 'hint', text: 'Click changed lines to choose them (Shift+click for a run).' }));
    return;
  }
  bar.append(el('span', { class: 'cd-lines-count', text: `${chosen.size} ${plural(chosen.size, 'line', 'lines')} chosen` }));
  for (const action of SIDE_ACTIONS[side]) {
    bar.append(
      el('button', {
        class: `cd-lines-action${action === 'discard' ? ' loses' : ''}`,
        text: `${ACTION_LABEL[action]} lines`,
        attrs: { type: 'button', 'data-action': action },
      }),
    );
  }
  bar.append(el('button', { class: 'cd-lines-clear', text: 'Clear', attrs: { type: 'button' } }));
  for (const b of bar.querySelectorAll('button')) /** @type {HTMLButtonElement} */ (b).disabled = busy;
}

/**
 * @param {string} key
 * @param {boolean} on
 */
function choose(key, on) {
  if (on) chosen.add(key);
  else chosen.delete(key);
  lineOf(key)?.classList.toggle('chosen', on);
}

function clearChoice() {
  for (const key of chosen) lineOf(key)?.classList.remove('chosen');
  chosen.clear();
  anchorKey = null;
  drawBar();
}

// Chooses every changed line from the anchor's to `line`'s.
/** @param {HTMLElement} line */
function chooseRun(line) {
  const lines = choosable();
  const from = anchorKey === null ? -1 : lines.findIndex((l) => l.dataset.key === anchorKey);
  const to = lines.indexOf(line);
  if (from < 0 || to < 0) return;
  for (let i = Math.min(from, to); i <= Math.max(from, to); i++) choose(/** @type {string} */ (lines[i].dataset.key), true);
}

/** @param {HTMLElement | null} line */
function moveCursor(line) {
  cursor?.classList.remove('cursor');
  cursor = line;
  if (line === null) return;
  line.classList.add('cursor');
  line.scrollIntoView({ block: 'nearest' });
}

// The diff just drawn can have lines chosen on this side (null: it cannot).
// Returns the hunk tools for DiffPane.draw, or null.
/**
 * @param {Side | null} next
 * @returns {((hunk: DiffHunk) => Node) | null}
 */
export function chooseOn(next) {
  dismissQuestion();
  side = next;
  chosen.clear();
  anchorKey = null;
  cursor = null;
  busy = false;
  if (next === null) pane.removeAttribute('tabindex');
  else pane.tabIndex = 0;
  pane.classList.toggle('choosing', next !== null);
  drawBar();
  return next === null ? null : hunkTools;
}

// A line action is running (its buttons wait) or has ended.
/** @param {boolean} on */
export function setBusy(on) {
  busy = on;
  for (const b of [...bar.querySelectorAll('button'), ...pane.querySelectorAll('.cd-hunk-action')]) {
    /** @type {HTMLButtonElement} */ (b).disabled = on;
  }
}

// A line action failed: the bar says so; the choice stays.
/** @param {string} message */
export function showLinesError(message) {
  setBusy(false);
  bar.hidden = false;
  bar.querySelector('.cd-lines-error')?.remove();
  const line = el('p', { class: 'error cd-lines-error', attrs: { role: 'alert' } });
  setText(line, message);
  bar.append(line);
}

/** @param {{onLines: (action: LineAction, keys: string[], from: HTMLElement) => void}} hooks */
export function initLines(hooks) {
  onLines = hooks.onLines;
  pane.addEventListener('click', (event) => {
    if (side === null || busy) return;
    const target = /** @type {Element} */ (event.target);
    const hunkButton = /** @type {HTMLButtonElement | null} */ (target.closest('.cd-hunk-action'));
    if (hunkButton) {
      const keys = (hunkButton.dataset.keys ?? '').split(' ').filter((k) => k !== '');
      onLines(/** @type {LineAction} */ (hunkButton.dataset.action), keys, hunkButton);
      return;
    }
    const line = /** @type {HTMLElement | null} */ (target.closest('.cd-diff-line.choosable'));
    if (!line) return;
    const key = /** @type {string} */ (line.dataset.key);
    if (event.shiftKey && anchorKey !== null) chooseRun(line);
    else choose(key, !chosen.has(key));
    anchorKey = key;
    moveCursor(line);
    drawBar();
  });
  pane.addEventListener('keydown', (event) => {
    if (side === null || event.target !== pane) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const lines = choosable();
      if (lines.length === 0) return;
      event.preventDefault();
      const at = cursor === null ? -1 : lines.indexOf(cursor);
      const next = lines[Math.max(0, Math.min(lines.length - 1, at < 0 ? 0 : at + (event.key === 'ArrowDown' ? 1 : -1)))];
      moveCursor(next);
      if (event.shiftKey) {
        choose(/** @type {string} */ (next.dataset.key), true);
        drawBar();
      }
    } else if (event.key === ' ' && cursor !== null && !busy) {
      event.preventDefault();
      const key = /** @type {string} */ (cursor.dataset.key);
      choose(key, !chosen.has(key));
      anchorKey = key;
      drawBar();
    } else if (event.key === 'Escape' && chosen.size > 0) {
      event.preventDefault();
      clearChoice();
    }
  });
  bar.addEventListener('click', (event) => {
    const button = /** @type {HTMLButtonElement | null} */ (/** @type {Element} */ (event.target).closest('button'));
    if (!button || button.disabled || side === null) return;
    if (button.classList.contains('cd-lines-clear')) {
      clearChoice();
      pane.focus();
      return;
    }
    if (button.dataset.action) onLines(/** @type {LineAction} */ (button.dataset.action), [...chosen], button);
  });
}
