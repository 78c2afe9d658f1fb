// @ts-check
// The graph's keys, in one table: the graph view reads a move from a key
// event with it, and the keys overlay lists it. Pure: no document, no bridge.

/**
 * @typedef {'down' | 'up' | 'first' | 'last' | 'pageDown' | 'pageUp' | 'parent' | 'secondParent' | 'child'
 *   | 'olderRef' | 'newerRef' | 'head' | 'back' | 'forward' | 'dateBox' | 'search' | 'files' | 'keys'} Move
 */

/**
 * A key as the overlay shows it, and what it must be pressed with.
 * @typedef {object} Binding
 * @property {Move} move
 * @property {string} key KeyboardEvent.key
 * @property {boolean} [alt] Alt (Option) held; every other binding wants it up.
 * @property {string} shown The key as the overlay writes it.
 * @property {string} label What it does.
 */

/** @type {readonly Binding[]} */
export const KEYMAP = Object.freeze([
  { move: 'down', key: 'ArrowDown', shown: '↓', label: 'Next commit (older)' },
  { move: 'up', key: 'ArrowUp', shown: '↑', label: 'Previous commit (newer)' },
  { move: 'pageDown', key: 'PageDown', shown: 'Page Down', label: 'One screen older' },
  { move: 'pageUp', key: 'PageUp', shown: 'Page Up', label: 'One screen newer' },
  { move: 'first', key: 'Home', shown: 'Home', label: 'Newest row' },
  { move: 'last', key: 'End', shown: 'End', label: 'Oldest loaded commit (loads older ones)' },
  { move: 'parent', key: 'p', shown: 'p', label: 'First parent' },
  { move: 'secondParent', key: 'P', shown: 'Shift+P', label: 'Second parent of a merge' },
  { move: 'child', key: 'c', shown: 'c', label: 'Child (the nearest newer one)' },
  { move: 'olderRef', key: 'n', shown: 'n', label: 'Next reference (older)' },
  { move: 'newerRef', key: 'N', shown: 'Shift+N', label: 'Previous reference (newer)' },
  { move: 'head', key: 'h', shown: 'h', label: "HEAD's commit" },
  { move: 'back', key: 'ArrowLeft', alt: true, shown: 'Alt+←', label: 'Back to the previous selection' },
  { move: 'forward', key: 'ArrowRight', alt: true, shown: 'Alt+→', label: 'Forward again' },
  { move: 'dateBox', key: 'g', shown: 'g', label: 'Go to date' },
  { move: 'search', key: '/', shown: '/', label: 'Search the history (also Ctrl+F)' },
  { move: 'files', key: 'f', shown: 'f', label: "The selected commit's files, or its changes again" },
  { move: 'keys', key: '?', shown: '?', label: 'This list of keys' },
]);

// The keys of the files view and of a changed file, listed beside the graph's.
/** @type {readonly {shown: string, label: string}[]} */
export const FILE_KEYS = Object.freeze([
  { shown: 'o / h / b', label: 'On a changed file: open it, its history, its blame' },
  { shown: '← → Enter', label: 'In the tree: close, open, open the file' },
  { shown: '↑ ↓ Enter', label: 'In a history or a blame: move, go to the commit' },
  { shown: 'b', label: 'In a blame: blame before this change' },
  { shown: 'Backspace', label: 'In a blame: back to the blame before' },
  { shown: 'Escape', label: 'In a file: back to the tree' },
]);

// The keys of a working-tree file's diff and of the commit box.
/** @type {readonly {shown: string, label: string}[]} */
export const WORKTREE_KEYS = Object.freeze([
  { shown: '↑ ↓', label: "In a working-tree file's diff: move through the changed lines" },
  { shown: 'Space', label: 'Choose the line, or leave it (Shift+↑ ↓ chooses a run)' },
  { shown: 'Escape', label: 'Leave every chosen line' },
  { shown: 'Ctrl+Enter', label: 'In the commit message: commit' },
]);

// The search bar's own keys, listed beside the graph's.
/** @type {readonly {shown: string, label: string}[]} */
export const SEARCH_KEYS = Object.freeze([
  { shown: 'Enter', label: 'Next match (older); also F3' },
  { shown: 'Shift+Enter', label: 'Previous match (newer); also Shift+F3' },
  { shown: 'Escape', label: 'Close the search' },
]);

/**
 * The move a key event asks for, or null. Control and Meta chords are the
 * system's and the webview's, never the graph's.
 * @param {{key: string, altKey?: boolean, ctrlKey?: boolean, metaKey?: boolean}} event
 * @returns {Move | null}
 */
export function moveForKey(event) {
  if (event.ctrlKey || event.metaKey) return null;
  const alt = event.altKey === true;
  const binding = KEYMAP.find((b) => b.key === event.key && (b.alt === true) === alt);
  return binding ? binding.move : null;
}
