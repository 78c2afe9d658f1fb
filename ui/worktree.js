// @ts-check
// The working-tree card's lists as values: a long list is shown by folder.
// Pure: no document, no bridge.

/** @typedef {import('./records.js').StatusEntry} StatusEntry */

// A list longer than this is shown by folder.
export const FOLDER_THRESHOLD = 30;
// A folder holding more than this starts closed.
export const OPEN_FOLDER_LIMIT = 10;

/**
 * @typedef {object} Folder
 * @property {string} folder The files' folder, "/"-separated, "" for the top level.
 * @property {StatusEntry[]} entries In the list's order.
 */

// The folder of a path: everything before its last "/".
/** @param {string} path */
export const folderOf = (path) => {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
};

// A list's files by folder, folders in order of first appearance (the
// core's list is in path order, so that is path order too); null when the
// list is short enough to show whole.
/**
 * @param {readonly StatusEntry[]} entries
 * @param {number} [threshold]
 * @returns {Folder[] | null}
 */
export function byFolder(entries, threshold = FOLDER_THRESHOLD) {
  if (entries.length <= threshold) return null;
  /** @type {Map<string, StatusEntry[]>} */
  const folders = new Map();
  for (const entry of entries) {
    const folder = folderOf(entry.path);
    const list = folders.get(folder);
    if (list) list.push(entry);
    else folders.set(folder, [entry]);
  }
  return [...folders].map(([folder, list]) => ({ folder, entries: list }));
}

// ---------------------------------------------------------------- chosen lines of a change

/** @typedef {import('./records.js').DiffHunk} DiffHunk */
/** @typedef {import('./records.js').WorkingStatus} WorkingStatus */

/**
 * @typedef {object} NumberedLine
 * @property {string} origin
 * @property {string | null} key A changed line's key ("-" and its old number, "+" and its new one); null for context.
 */

// A hunk's lines with their keys: a removed line is named by its number on
// the old side, an added one by its number on the new side, as the core's
// line actions take them.
/**
 * @param {DiffHunk} hunk
 * @returns {NumberedLine[]}
 */
export function numberHunk(hunk) {
  let oldNumber = hunk.old_start;
  let newNumber = hunk.new_start;
  return hunk.lines.map(({ origin }) => {
    if (origin === '-') return { origin, key: `-${oldNumber++}` };
    if (origin === '+') return { origin, key: `+${newNumber++}` };
    oldNumber += 1;
    newNumber += 1;
    return { origin, key: null };
  });
}

// The keys of a hunk's changed lines.
/** @param {DiffHunk} hunk */
export const hunkKeys = (hunk) =>
  numberHunk(hunk)
    .map((line) => line.key)
    .filter((key) => key !== null);

// Chosen keys as the core's arguments: removed and added line numbers.
/**
 * @param {Iterable<string>} keys
 * @returns {{removed: number[], added: number[]}}
 */
export function chosenLines(keys) {
  /** @type {number[]} */
  const removed = [];
  /** @type {number[]} */
  const added = [];
  for (const key of keys) (key[0] === '-' ? removed : added).push(Number(key.slice(1)));
  const byNumber = (/** @type {number} */ a, /** @type {number} */ b) => a - b;
  return { removed: removed.sort(byNumber), added: added.sort(byNumber) };
}

/** @type {readonly ('staged' | 'unstaged' | 'untracked' | 'conflicted')[]} */
const GROUPS = ['staged', 'unstaged', 'untracked', 'conflicted'];

// The working status with one file's entries replaced by its own status (a
// line action answers only the file it acted on). An entry keeps its place;
// a new one goes where the path sorts.
/**
 * @param {WorkingStatus} status
 * @param {string} path
 * @param {WorkingStatus} ofPath
 * @returns {WorkingStatus}
 */
export function withPathStatus(status, path, ofPath) {
  /** @type {WorkingStatus} */
  const next = { ...status, operation: ofPath.operation };
  for (const group of GROUPS) {
    const list = status[group].slice();
    const at = list.findIndex((e) => e.path === path);
    const mine = ofPath[group].filter((e) => e.path === path);
    if (at >= 0) list.splice(at, 1, ...mine);
    else if (mine.length > 0) {
      const before = list.findIndex((e) => e.path > path);
      list.splice(before < 0 ? list.length : before, 0, ...mine);
    }
    next[group] = list;
  }
  next.clean = GROUPS.every((group) => next[group].length === 0);
  return next;
}
