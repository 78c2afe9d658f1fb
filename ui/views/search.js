// @ts-check
// The search bar of the graph card and the list of matching commits. The bar
// is hidden until "/" or Ctrl+F opens it; Escape closes it. What the search
// found is the page's (session.js); this view draws it and reports input.
// The list holds only the rows in view, as the graph does, so a search
// matching every commit of a long history stays as quick to scroll.

import { $, clear, el, setText } from '../dom.js';
import { countOf, formatCommitTime, formatCount, relativeTime } from '../format.js';
import { SEARCH_MODES } from '../search.js';

/** @typedef {import('../search.js').SearchMode} SearchMode */
/** @typedef {import('../session.js').SearchState} SearchState */

const ROW_H = 28;
const BUFFER = 10;

const bar = $('search-bar');
const queryBox = /** @type {HTMLInputElement} */ ($('search-query'));
const modeBox = /** @type {HTMLSelectElement} */ ($('search-mode'));
const onlyBox = /** @type {HTMLInputElement} */ ($('search-only'));
const list = $('search-list');
const listRows = $('search-list-rows');

/**
 * @typedef {object} SearchHooks
 * @property {(mode: SearchMode, query: string) => void} onQuery the query or the mode changed
 * @property {(direction: 1 | -1) => void} onStep a step to the next (1) or previous (-1) match
 * @property {(on: boolean) => void} onOnlyMatches the list of matches shown or hidden
 * @property {(commitId: string) => void} onChoose a match chosen in the list
 * @property {() => void} onClose the bar closed
 */
/** @type {SearchHooks | null} */
let hooks = null;

// What the list draws: the search's matches and the selected commit.
/** @type {{search: SearchState | null, selectedId: string | null, start: number, end: number, drawnCount: number}} */
let listed = { search: null, selectedId: null, start: 0, end: 0, drawnCount: -1 };

export const searchOpen = () => !bar.hidden;
export const onlyMatches = () => !bar.hidden && onlyBox.checked;
export const focusQuery = () => {
  queryBox.focus();
  queryBox.select();
};

export function openSearch() {
  bar.hidden = false;
  focusQuery();
}

// Closes the bar; the search stops and its marks go (the caller's part).
export function closeSearch() {
  if (bar.hidden) return;
  bar.hidden = true;
  if (onlyBox.checked) {
    onlyBox.checked = false;
    showList(false);
  }
  hooks?.onClose();
}

/** @param {boolean} on */
function showList(on) {
  list.hidden = !on;
  $('graph-viewport').hidden = on;
  if (!on) listed = { ...listed, drawnCount: -1 };
}

/**
 * The state of a search: its count, progress and error under the field, and
 * the list when it is shown.
 * @param {SearchState | null} search
 * @param {string | null} selectedId
 */
export function showSearch(search, selectedId) {
  const count = $('search-count');
  const error = $('search-error');
  if (search === null) {
    setText(count, '');
    error.hidden = true;
  } else {
    const n = search.matches.length;
    let text = n === 0 && search.done ? 'No matches' : countOf(n, 'match', 'matches');
    if (search.cursor >= 0 && n > 0) text = `${formatCount(search.cursor + 1)} of ${text}`;
    if (!search.done && search.error === null) {
      text += search.total === null ? ` · searched ${formatCount(search.searched)}` : ` · searched ${formatCount(search.searched)} of ${formatCount(search.total)}`;
    }
    setText(count, text);
    error.hidden = search.error === null;
    setText(error, search.error ?? '');
  }
  listed = { ...listed, search, selectedId };
  if (!list.hidden) drawList(true);
}

/**
 * A line under the field, for a query that cannot be searched as it stands.
 * @param {string} message
 */
export function showQueryProblem(message) {
  const error = $('search-error');
  setText($('search-count'), '');
  setText(error, message);
  error.hidden = false;
}

export const queryText = () => queryBox.value;
export const modeChosen = () => /** @type {SearchMode} */ (modeBox.value);

// ---------------------------------------------------------------- the list of matches

/** @param {boolean} [force] */
function drawList(force = false) {
  const matches = listed.search?.matches ?? [];
  $('search-list-spacer').style.height = `${matches.length * ROW_H}px`;
  const first = Math.max(0, Math.floor(list.scrollTop / ROW_H) - BUFFER);
  const last = Math.min(matches.length, Math.ceil((list.scrollTop + list.clientHeight) / ROW_H) + BUFFER);
  if (!force && first === listed.start && last === listed.end && listed.drawnCount === matches.length) return;
  listed = { ...listed, start: first, end: last, drawnCount: matches.length };
  clear(listRows);
  const now = Date.now() / 1000;
  const rows = document.createDocumentFragment();
  for (let i = first; i < last; i++) {
    const { commit } = matches[i];
    const title = formatCommitTime(commit.time);
    rows.append(
      el(
        'div',
        {
          class: commit.id === listed.selectedId ? 'search-row selected' : 'search-row',
          attrs: { style: `top:${i * ROW_H}px`, role: 'listitem', 'data-id': commit.id, 'data-match': i },
        },
        [
          el('span', { class: 'search-row-id', text: commit.short_id }),
          el('span', { class: 'g-summary', text: commit.summary }),
          el('span', { class: 'g-meta', attrs: title === null ? {} : { title } }, [
            el('span', { class: 'g-author', text: commit.author }),
            ` · ${relativeTime(commit.time, now)}`,
          ]),
        ],
      ),
    );
  }
  listRows.append(rows);
  if (matches.length === 0) {
    listRows.append(el('p', { class: 'hint search-list-empty', text: listed.search?.done ? 'No matching commits.' : 'Searching…' }));
  }
}

// Scrolls the list so that match `i` is in view.
/** @param {number} i */
export function revealInList(i) {
  if (list.hidden) return;
  const top = i * ROW_H;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (top + ROW_H > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_H - list.clientHeight;
  drawList(true);
}

// ---------------------------------------------------------------- input

/** @param {SearchHooks} given */
export function initSearchView(given) {
  hooks = given;
  for (const { mode, label } of SEARCH_MODES) modeBox.append(el('option', { text: label, attrs: { value: mode } }));
  const changed = () => given.onQuery(modeChosen(), queryText());
  queryBox.addEventListener('input', changed);
  modeBox.addEventListener('change', changed);
  bar.addEventListener('submit', (event) => event.preventDefault());
  bar.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      closeSearch();
    } else if ((event.key === 'Enter' && event.target === queryBox && !event.isComposing) || event.key === 'F3') {
      event.preventDefault();
      given.onStep(event.shiftKey ? -1 : 1);
    }
  });
  $('search-next').addEventListener('click', () => given.onStep(1));
  $('search-prev').addEventListener('click', () => given.onStep(-1));
  $('search-close').addEventListener('click', () => closeSearch());
  $('search-btn').addEventListener('click', () => openSearch());
  onlyBox.addEventListener('change', () => {
    showList(onlyBox.checked);
    if (onlyBox.checked) drawList(true);
    given.onOnlyMatches(onlyBox.checked);
  });
  list.addEventListener('scroll', () => drawList(), { passive: true });
  listRows.addEventListener('click', (event) => {
    const row = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest?.('.search-row'));
    if (row?.dataset.id) given.onChoose(row.dataset.id);
  });
  list.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      closeSearch();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp' || event.key === 'F3' || event.key === 'Enter') {
      event.preventDefault();
      given.onStep(event.key === 'ArrowUp' || event.shiftKey ? -1 : 1);
    }
  });
  new ResizeObserver(() => {
    if (!list.hidden) drawList();
  }).observe(list);
}
