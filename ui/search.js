// @ts-check
// Searching the history: what a query may be asked with, and which match a
// step goes to. Pure: no document, no bridge.

/** @typedef {'text' | 'author' | 'id' | 'path' | 'content'} SearchMode */

/** @type {readonly {mode: SearchMode, label: string}[]} */
export const SEARCH_MODES = Object.freeze([
  { mode: 'text', label: 'Message' },
  { mode: 'author', label: 'Author' },
  { mode: 'id', label: 'Id' },
  { mode: 'path', label: 'Path' },
  { mode: 'content', label: 'Content' },
]);

/** @param {unknown} mode */
export const isSearchMode = (mode) => SEARCH_MODES.some((m) => m.mode === mode);

/**
 * Whether a query can be searched: 'empty' (nothing to ask; no call and no
 * complaint), a line saying what is wrong with it, or null when it can. The
 * query itself is searched as typed (untrimmed, literal).
 * @param {SearchMode} mode
 * @param {string} query
 * @returns {'empty' | string | null}
 */
export function queryProblem(mode, query) {
  if (query.trim() === '') return 'empty';
  if (mode === 'id' && !/^[0-9a-fA-F]{4,40}$/.test(query)) return 'An id is 4 to 40 hexadecimal digits.';
  return null;
}

/**
 * The match a step goes to from `cursor` (the match last gone to, -1 for
 * none): the next (+1) or previous (-1), around the ends once every match is
 * known; -1 when there is none to go to yet.
 * @param {number} count the matches found so far
 * @param {number} cursor
 * @param {1 | -1} direction
 * @param {boolean} done whether the search has finished
 */
export function stepMatch(count, cursor, direction, done) {
  if (count === 0) return -1;
  if (direction > 0) {
    if (cursor + 1 < count) return cursor + 1;
    return done ? 0 : -1;
  }
  if (cursor > 0) return Math.min(cursor, count) - 1;
  return done ? count - 1 : -1;
}

/**
 * The cursor a step starts from when the selection moved since the last one,
 * so that the next step goes to the first match older than the selected
 * commit and the previous one to the last match newer than it (or to the
 * selected commit's own match, stepping on from it).
 * @param {readonly {index: number}[]} matches in history order
 * @param {number} position the selected commit's position in the history
 * @param {1 | -1} direction
 */
export function cursorAt(matches, position, direction) {
  let lo = 0;
  let hi = matches.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (matches[mid].index < position || (direction > 0 && matches[mid].index === position)) lo = mid + 1;
    else hi = mid;
  }
  return direction > 0 ? lo - 1 : lo;
}
