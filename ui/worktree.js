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
