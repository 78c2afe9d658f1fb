// @ts-check
// One file through time, as values: the tree's rows as shown, a path's
// breadcrumb, sizes, a text's lines, and blame's runs and age shades. Pure:
// no document, no bridge.

/** @typedef {import('./records.js').TreeEntry} TreeEntry */
/** @typedef {import('./records.js').BlameLine} BlameLine */
/** @typedef {import('./records.js').BlameCommit} BlameCommit */

/**
 * A row of the tree as shown: an entry and how deep it sits.
 * @typedef {object} TreeRow
 * @property {TreeEntry} entry
 * @property {number} depth 0 for the root's entries.
 * @property {boolean} expanded A directory whose entries are shown below it.
 */

// The rows of a tree whose root holds `root`, with the directories in
// `opened` (their entries by path) shown open below themselves; a directory
// not in `opened` is shown closed.
/**
 * @param {readonly TreeEntry[]} root
 * @param {ReadonlyMap<string, readonly TreeEntry[]>} opened
 * @returns {TreeRow[]}
 */
export function treeRows(root, opened) {
  /** @type {TreeRow[]} */
  const rows = [];
  /** @type {(entries: readonly TreeEntry[], depth: number) => void} */
  const walk = (entries, depth) => {
    for (const entry of entries) {
      const children = entry.kind === 'directory' ? opened.get(entry.path) : undefined;
      rows.push({ entry, depth, expanded: children !== undefined });
      if (children !== undefined) walk(children, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

// The directories above a path and the path itself, each with its own path:
// "a/b/c" → a, a/b, a/b/c. The root ("") has none.
/**
 * @param {string} path
 * @returns {{name: string, path: string}[]}
 */
export function pathCrumbs(path) {
  if (path === '') return [];
  const names = path.split('/');
  return names.map((name, i) => ({ name, path: names.slice(0, i + 1).join('/') }));
}

// The directories that hold a path, outermost first ("a/b/c" → a, a/b).
/** @param {string} path */
export const parentDirs = (path) => pathCrumbs(path).slice(0, -1).map((c) => c.path);

const SIZE_UNITS = ['KiB', 'MiB', 'GiB', 'TiB'];

// A size in bytes as people read it: "0 bytes", "1 byte", "900 bytes",
// "1.5 KiB", "12 MiB" (one decimal below ten).
/** @param {number} bytes */
export function formatSize(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value < 10 ? (Math.floor(value * 10) / 10).toFixed(1) : String(Math.floor(value));
  return `${shown} ${SIZE_UNITS[unit]}`;
}

// How many lines a text has: a final newline ends the last line rather than
// starting another; an empty text has none.
/** @param {string} text */
export function lineCount(text) {
  if (text === '') return 0;
  let count = 0;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count += 1;
  return text.endsWith('\n') ? count : count + 1;
}

// The numbers from `first` to `first + count - 1`, one a line.
/**
 * @param {number} count
 * @param {number} [first]
 */
export function lineNumbers(count, first = 1) {
  const numbers = new Array(count);
  for (let i = 0; i < count; i++) numbers[i] = first + i;
  return numbers.join('\n');
}

/**
 * Consecutive lines from one commit, as blame shows them together; lines
 * whose commit is not found yet make runs of their own (commit null).
 * @typedef {object} BlameRun
 * @property {string | null} commit
 * @property {string | null} path The file's name in that commit.
 * @property {number} start The run's first line in the file shown, from 0.
 * @property {number} count
 */

// Blame's lines grouped into runs: a run ends where the next line comes from
// another commit or, in that commit, from another file name. Lines not yet
// attributed (null) are runs of their own.
/**
 * @param {readonly ({commit: string, path: string} | null)[]} lines
 * @returns {BlameRun[]}
 */
export function blameRuns(lines) {
  /** @type {BlameRun[]} */
  const runs = [];
  let last = null;
  for (let i = 0; i < lines.length; i++) {
    const { commit, path } = lines[i] ?? { commit: null, path: null };
    if (last !== null && last.commit === commit && last.path === path) {
      last.count += 1;
    } else {
      last = { commit, path, start: i, count: 1 };
      runs.push(last);
    }
  }
  return runs;
}

// The lines of a blame of `count` lines with blame_chunk's ranges laid over
// `found` (null where none has named a line yet).
/**
 * @param {readonly ({commit: string, path: string} | null)[]} found
 * @param {number} count
 * @param {readonly {first: number, count: number, commit: string, path: string}[]} ranges
 * @returns {({commit: string, path: string} | null)[]}
 */
export function withRanges(found, count, ranges) {
  const lines = Array.from({ length: count }, (_, i) => found[i] ?? null);
  for (const range of ranges) {
    const line = { commit: range.commit, path: range.path };
    const end = Math.min(count, range.first - 1 + range.count);
    for (let i = Math.max(0, range.first - 1); i < end; i++) lines[i] = line;
  }
  return lines;
}

// Age shades of blame: 0 for the oldest commit of a file, AGE_SHADES - 1 for
// the newest.
export const AGE_SHADES = 8;

// Each commit's shade by its rank in time among the commits of one blame, so
// that a file's own span of years is spread over every shade however its
// commits cluster (equal times share a shade).
/**
 * @param {Readonly<Record<string, {time: number}>>} commits
 * @returns {Map<string, number>}
 */
export function ageShades(commits) {
  const ids = Object.keys(commits);
  const times = [...new Set(ids.map((id) => commits[id].time))].sort((a, b) => a - b);
  const rank = new Map(times.map((t, i) => [t, i]));
  const last = times.length - 1;
  const shades = new Map();
  for (const id of ids) {
    const r = /** @type {number} */ (rank.get(commits[id].time));
    shades.set(id, last <= 0 ? AGE_SHADES - 1 : Math.round((r * (AGE_SHADES - 1)) / last));
  }
  return shades;
}

/** @param {string} id */
export const shortId = (id) => id.slice(0, 7);

/** @type {ReadonlyArray<readonly [string, number]>} */
const SHORT_AGES = [['y', 31536000], ['mo', 2592000], ['w', 604800], ['d', 86400], ['h', 3600], ['m', 60]];

// An age in its largest whole unit, as narrow as blame's margin needs it:
// "3y", "11mo", "2w", "4d", "5h", "7m", "now" (a future time is "now").
/**
 * @param {number} seconds
 * @param {number} [now]
 */
export function shortAge(seconds, now = Date.now() / 1000) {
  const age = Math.max(0, now - seconds);
  for (const [unit, length] of SHORT_AGES) {
    const n = Math.floor(age / length);
    if (n >= 1) return `${n}${unit}`;
  }
  return 'now';
}
