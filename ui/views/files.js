// @ts-check
// The files view of the detail panel: the selected commit's tree, one file
// as it was there, the commits that changed it, and its blame. The entry
// module decides what is shown and when answers are current; this module
// only draws, and tells the entry module what the user chose.
//
// The tree, the history and the blame are each one tab stop, with the arrow
// keys inside (the active row is the list's aria-activedescendant).

import { $, clear, closest, el, setText } from '../dom.js';
import { countOf, formatCount, relativeTime } from '../format.js';
import { AGE_SHADES, ageShades, blameRuns, formatSize, lineCount, lineNumbers, pathCrumbs, shortAge, shortId, treeRows, withRanges } from '../files.js';
import { DiffPane, inSlices } from './diff.js';

/** @typedef {import('../records.js').TreeEntry} TreeEntry */
/** @typedef {import('../records.js').FileText} FileText */
/** @typedef {import('../records.js').FileDiff} FileDiff */
/** @typedef {import('../records.js').BlameCommit} BlameCommit */
/** @typedef {import('../records.js').FileHistoryEntry} FileHistoryEntry */
/** @typedef {import('../session.js').FileHistoryState} FileHistoryState */
/** @typedef {import('../session.js').FileView} FileView */

const placeholder = $('fx-placeholder');
const body = $('fx-body');
const crumbs = $('fx-crumbs');
const errorLine = $('fx-error');
const tree = $('fx-tree');
const fileBox = $('fx-file');
const pane = $('fx-pane');
const diffPane = new DiffPane($('fx-diff'));

/** @type {readonly FileView[]} */
const VIEWS = Object.freeze(['contents', 'history', 'blame']);

// Every drawing of the pane advances this, so a long one stops when another starts.
let paneGeneration = 0;

/**
 * @typedef {object} FilesHooks
 * @property {(dir: string) => void} onToggleDir
 * @property {(path: string) => void} onOpenFile
 * @property {(dir: string) => void} onCrumb the tree, with `dir` open and active ("" the root)
 * @property {(view: FileView) => void} onView
 * @property {(entry: FileHistoryEntry) => void} onHistoryEntry
 * @property {(commit: string, path: string) => void} onTravel
 * @property {(change: string, parent: string, path: string) => void} onBlameBefore blame at `parent`, before `change`
 * @property {() => void} onBlameBack
 */

/** @type {FilesHooks} */
let hooks;

// ---------------------------------------------------------------- one-tab-stop lists

// The tree, the history and the blame each keep one tab stop; the row the
// keys act on is the list's active row (its aria-activedescendant).
/**
 * @param {HTMLElement} list
 * @param {string} prefix the rows' ids without their number
 * @param {number} from
 * @param {number} to
 */
function moveActive(list, prefix, from, to) {
  $(`${prefix}${from}`)?.classList.remove('active');
  const row = $(`${prefix}${to}`);
  row?.classList.add('active');
  list.setAttribute('aria-activedescendant', `${prefix}${to}`);
  row?.scrollIntoView({ block: 'nearest' });
}

// The row an arrow, Home or End moves to in a list of `count` rows, or null
// for any other key.
/**
 * @param {string} key
 * @param {number} active
 * @param {number} count
 */
function stepFor(key, active, count) {
  switch (key) {
    case 'ArrowDown': return Math.min(count - 1, active + 1);
    case 'ArrowUp': return Math.max(0, active - 1);
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

// ---------------------------------------------------------------- states

/** @param {boolean} shown */
function showBody(shown) {
  placeholder.hidden = shown;
  body.hidden = !shown;
  errorLine.hidden = true;
}

export function showPlaceholder() {
  paneGeneration += 1;
  frame = null;
  showBody(false);
  clear(tree);
  clear(pane);
  diffPane.reset();
}

/** @param {string} message */
export function showError(message) {
  setText(errorLine, message);
  errorLine.hidden = false;
}

// The path shown above the tree or the file: the root, then each directory
// and the file, all but the last a way back to the tree.
/**
 * @param {string} commitId
 * @param {string | null} filePath
 */
function drawCrumbs(commitId, filePath) {
  clear(crumbs);
  const steps = filePath === null ? [] : pathCrumbs(filePath);
  const root = el('button', { class: 'fx-crumb', text: shortId(commitId), attrs: { type: 'button', 'data-dir': '', title: `The tree at ${commitId}` } });
  crumbs.append(root);
  steps.forEach((step, i) => {
    crumbs.append(el('span', { class: 'fx-crumb-sep', text: '/', attrs: { 'aria-hidden': 'true' } }));
    if (i === steps.length - 1) {
      crumbs.append(el('span', { class: 'fx-crumb current', text: step.name, attrs: { 'aria-current': 'page' } }));
    } else {
      crumbs.append(el('button', { class: 'fx-crumb', text: step.name, attrs: { type: 'button', 'data-dir': step.path } }));
    }
  });
}

// ---------------------------------------------------------------- the tree

/** @type {{rows: import('../files.js').TreeRow[], active: number}} */
let treeState = { rows: [], active: 0 };

/** @param {TreeEntry} entry */
function entryLabel(entry) {
  if (entry.kind === 'directory') return 'folder';
  if (entry.kind === 'submodule') return 'submodule';
  if (entry.kind === 'symlink') return 'link';
  return formatSize(entry.size ?? 0);
}

/**
 * Draws the tree at a commit: `root` its root's entries, `opened` the open
 * directories' entries, `activePath` the row to make active.
 * @param {string} commitId
 * @param {readonly TreeEntry[]} root
 * @param {ReadonlyMap<string, readonly TreeEntry[]>} opened
 * @param {{activePath?: string | null, truncated?: ReadonlySet<string>, focus?: boolean}} [options]
 */
export function showTree(commitId, root, opened, { activePath = null, truncated = new Set(), focus = false } = {}) {
  paneGeneration += 1;
  frame = null;
  showBody(true);
  drawCrumbs(commitId, null);
  fileBox.hidden = true;
  tree.hidden = false;
  diffPane.reset();
  const rows = treeRows(root, opened);
  const previous = treeState.rows[treeState.active]?.entry.path ?? null;
  const wanted = activePath ?? previous;
  const active = Math.max(0, rows.findIndex((r) => r.entry.path === wanted));
  treeState = { rows, active };
  clear(tree);
  if (rows.length === 0) tree.append(el('p', { class: 'hint', text: 'No files at this commit.' }));
  rows.forEach((row, i) => {
    const { entry, depth } = row;
    const dir = entry.kind === 'directory';
    /** @type {Record<string, string>} */
    const attrs = { role: 'treeitem', id: `fx-node-${i}`, 'aria-level': String(depth + 1), 'data-path': entry.path, 'data-kind': entry.kind };
    if (dir) attrs['aria-expanded'] = row.expanded ? 'true' : 'false';
    if (i === active) attrs['aria-selected'] = 'true';
    tree.append(
      el('div', { class: `fx-node ${entry.kind}${i === active ? ' active' : ''}`, attrs: { ...attrs, style: `--depth: ${depth}` } }, [
        el('span', { class: 'fx-twisty', text: dir ? (row.expanded ? '▾' : '▸') : '', attrs: { 'aria-hidden': 'true' } }),
        el('span', { class: 'fx-name', text: entry.name }),
        entry.executable && el('span', { class: 'fx-tag', text: 'executable' }),
        el('span', { class: 'fx-size', text: entryLabel(entry) }),
      ]),
    );
    if (dir && row.expanded && truncated.has(entry.path)) {
      tree.append(el('p', { class: 'hint fx-more', text: 'Only the first 10,000 entries are shown.', attrs: { style: `--depth: ${depth + 1}` } }));
    }
  });
  if (truncated.has('')) tree.append(el('p', { class: 'hint fx-more', text: 'Only the first 10,000 entries are shown.' }));
  if (rows.length > 0) tree.setAttribute('aria-activedescendant', `fx-node-${active}`);
  else tree.removeAttribute('aria-activedescendant');
  if (focus) tree.focus();
  $(`fx-node-${active}`)?.scrollIntoView({ block: 'nearest' });
}

/** @param {number} index */
function activateTreeRow(index) {
  if (index < 0 || index >= treeState.rows.length) return;
  $(`fx-node-${treeState.active}`)?.removeAttribute('aria-selected');
  $(`fx-node-${index}`)?.setAttribute('aria-selected', 'true');
  moveActive(tree, 'fx-node-', treeState.active, index);
  treeState.active = index;
}

/** @param {TreeEntry} entry */
function chooseEntry(entry) {
  if (entry.kind === 'directory') hooks.onToggleDir(entry.path);
  else if (entry.kind !== 'submodule') hooks.onOpenFile(entry.path);
}

/** @param {KeyboardEvent} event */
function onTreeKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const { rows, active } = treeState;
  const row = rows[active];
  if (!row) return;
  const parent = () => {
    for (let i = active - 1; i >= 0; i--) if (rows[i].depth < row.depth) return i;
    return -1;
  };
  const step = stepFor(event.key, active, rows.length);
  if (step !== null) {
    event.preventDefault();
    activateTreeRow(step);
    return;
  }
  switch (event.key) {
    case 'ArrowRight':
      if (row.entry.kind === 'directory' && !row.expanded) hooks.onToggleDir(row.entry.path);
      else if (row.expanded) activateTreeRow(active + 1);
      break;
    case 'ArrowLeft':
      if (row.expanded) hooks.onToggleDir(row.entry.path);
      else activateTreeRow(parent());
      break;
    case 'Enter':
    case ' ':
      chooseEntry(row.entry);
      break;
    default:
      return;
  }
  event.preventDefault();
}

// ---------------------------------------------------------------- a file

// The file and view whose frame is shown; null while the tree or the
// placeholder shows.
/** @type {{filePath: string, view: FileView} | null} */
let frame = null;

/**
 * Shows one file's frame: the path, the view tabs and an empty pane. The
 * frame of the same file and view, shown for another commit, keeps its pane
 * (a history its rows and scroll, a text its lines until the new ones come);
 * answers whether it did.
 * @param {string} commitId
 * @param {string} filePath
 * @param {FileView} view
 * @returns {boolean}
 */
export function showFile(commitId, filePath, view) {
  showBody(true);
  drawCrumbs(commitId, filePath);
  tree.hidden = true;
  fileBox.hidden = false;
  if (frame !== null && frame.filePath === filePath && frame.view === view) return true;
  frame = { filePath, view };
  paneGeneration += 1;
  for (const name of VIEWS) {
    const tab = $(`fx-tab-${name}`);
    tab.setAttribute('aria-selected', name === view ? 'true' : 'false');
    tab.tabIndex = name === view ? 0 : -1;
  }
  pane.setAttribute('aria-labelledby', `fx-tab-${view}`);
  clear(pane);
  diffPane.reset();
  return false;
}

/** @param {string} text */
export function showPaneHint(text) {
  paneGeneration += 1;
  clear(pane);
  pane.append(el('p', { class: 'hint', text }));
}

/** @param {string} message */
export function showPaneError(message) {
  paneGeneration += 1;
  clear(pane);
  pane.append(el('p', { class: 'error', text: message }));
}

// Line numbers and text side by side, each one text node however long.
/**
 * @param {string} text
 * @param {number} [first]
 */
function codeBlock(text, first = 1) {
  const count = lineCount(text);
  return el('div', { class: 'fx-code' }, [
    el('pre', { class: 'fx-gutter', text: lineNumbers(count, first), attrs: { 'aria-hidden': 'true' } }),
    el('pre', { class: 'fx-text', text }),
  ]);
}

// A blame run is a grid row (a row may hold buttons, an option may not).
/** @param {HTMLElement} node */
const gridCell = (node) => (node.setAttribute('role', 'gridcell'), node);

/**
 * @param {FileText} file
 * @param {import('../records.js').EntryKind | null} kind
 */
export function showContents(file, kind) {
  paneGeneration += 1;
  clear(pane);
  const size = formatSize(file.size);
  if (file.binary || file.text === null) {
    pane.append(el('p', { class: 'hint', text: `Binary file — ${size}; no text to show.` }));
    return;
  }
  if (kind === 'symlink') {
    pane.append(el('p', { class: 'hint', text: 'Symbolic link to:' }), el('pre', { class: 'fx-link', text: file.text }));
    return;
  }
  if (file.size === 0) {
    pane.append(el('p', { class: 'hint', text: 'Empty file.' }));
    return;
  }
  const lines = lineCount(file.text);
  pane.append(el('p', { class: 'hint fx-facts', text: `${countOf(lines, 'line', 'lines')} · ${size}` }));
  if (file.truncated) {
    pane.append(el('p', { class: 'hint', text: `Showing the first ${formatSize(new TextEncoder().encode(file.text).length)} of ${size}.` }));
  }
  pane.append(codeBlock(file.text));
}

// ---------------------------------------------------------------- history

/** @type {{list: HTMLElement | null, status: HTMLElement | null, drawn: number, active: number, entries: FileHistoryEntry[]}} */
let historyState = { list: null, status: null, drawn: 0, active: -1, entries: [] };

/** @param {FileHistoryState} history */
function historyStatus(history) {
  const found = history.entries.length;
  if (history.error !== null) return history.error;
  if (!history.done) {
    const of = history.total === null ? '' : ` of ${formatCount(history.total)}`;
    return `${countOf(found, 'commit', 'commits')} so far · searched ${formatCount(history.searched)}${of} commits…`;
  }
  if (found === 0) return "No commit in HEAD's history changed this file.";
  return `${countOf(found, 'commit', 'commits')} of HEAD's history changed this file.`;
}

/**
 * @param {FileHistoryEntry} entry
 * @param {number} i
 * @param {string} filePath
 */
function historyRow(entry, i, filePath) {
  const { commit } = entry;
  const meta = `${commit.author} · ${relativeTime(commit.time)}`;
  return el('div', { class: 'fx-hist-row', attrs: { role: 'option', id: `fx-hist-${i}`, 'data-index': String(i), 'aria-selected': 'false' } }, [
    el('span', { class: `fx-hist-status s-${entry.status}`, text: entry.status, attrs: { title: STATUS_TITLE[entry.status] ?? '' } }),
    el('span', { class: 'fx-hist-id', text: shortId(commit.id) }),
    el('span', { class: 'fx-hist-summary', text: commit.summary }),
    entry.path !== filePath && el('span', { class: 'fx-hist-path', text: `as ${entry.path}` }),
    el('span', { class: 'fx-hist-meta', text: meta }),
  ]);
}

/** @type {Readonly<Record<string, string>>} */
const STATUS_TITLE = Object.freeze({ A: 'Added', M: 'Modified', D: 'Deleted', R: 'Renamed', C: 'Copied', T: 'Type changed' });

/**
 * Draws the history found so far; later calls with the same history append
 * the entries found since.
 * @param {FileHistoryState} history
 * @param {string | null} selectedCommitId
 */
export function showHistory(history, selectedCommitId) {
  if (historyState.list === null || !pane.contains(historyState.list) || historyState.entries !== history.entries) {
    paneGeneration += 1;
    clear(pane);
    const status = el('p', { class: 'hint fx-hist-status-line', attrs: { role: 'status' } });
    const list = el('div', { class: 'fx-hist', attrs: { role: 'listbox', tabindex: '0', 'aria-label': 'Commits that changed this file' } });
    pane.append(status, list);
    historyState = { list, status, drawn: 0, active: -1, entries: history.entries };
  }
  const { list, status } = historyState;
  if (!list || !status) return;
  setText(status, historyStatus(history));
  status.classList.toggle('error', history.error !== null);
  const fragment = document.createDocumentFragment();
  for (let i = historyState.drawn; i < history.entries.length; i++) fragment.append(historyRow(history.entries[i], i, history.filePath));
  list.append(fragment);
  historyState.drawn = history.entries.length;
  markHistory(selectedCommitId);
}

// Marks the entry of the selected commit, which becomes the active one.
/** @param {string | null} selectedCommitId */
export function markHistory(selectedCommitId) {
  const { list, entries } = historyState;
  if (!list) return;
  const k = selectedCommitId === null ? -1 : entries.findIndex((e) => e.commit.id === selectedCommitId);
  for (const row of list.querySelectorAll('.fx-hist-row.selected')) {
    row.classList.remove('selected');
    row.setAttribute('aria-selected', 'false');
  }
  if (k >= 0) {
    const row = $(`fx-hist-${k}`);
    row?.classList.add('selected');
    row?.setAttribute('aria-selected', 'true');
    activateHistory(k);
  }
}

/** @param {number} k */
function activateHistory(k) {
  const { list, entries } = historyState;
  if (!list || k < 0 || k >= entries.length) return;
  moveActive(list, 'fx-hist-', historyState.active, k);
  historyState.active = k;
}

/** @param {KeyboardEvent} event */
function onHistoryKey(event) {
  const { active, entries } = historyState;
  if (event.ctrlKey || event.metaKey || event.altKey || entries.length === 0) return;
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    if (active >= 0) hooks.onHistoryEntry(entries[active]);
    return;
  }
  const next = stepFor(event.key, active, entries.length);
  if (next === null) return;
  event.preventDefault();
  activateHistory(next);
  // Moving through the history travels, as the graph's arrows do.
  hooks.onHistoryEntry(entries[next]);
}

export const showHistoryDiffLoading = () => diffPane.hint('Loading diff…');
/** @param {string} message */
export const showHistoryDiffError = (message) => diffPane.error(message);
export const hideHistoryDiff = () => diffPane.reset();

/**
 * @param {FileDiff} diff
 * @param {FileHistoryEntry} entry
 * @param {() => boolean} isCurrent
 */
export function showHistoryDiff(diff, entry, isCurrent) {
  const moved = typeof diff.old_path === 'string' ? `${entry.status === 'C' ? 'Copied' : 'Renamed'} from ${diff.old_path} without changes.` : 'No textual changes.';
  return diffPane.draw(diff, isCurrent, moved);
}

// ---------------------------------------------------------------- blame

/**
 * The blame drawn: its runs, each run's element by its lines and commit, the
 * lines found so far and the commits they name.
 * @typedef {object} BlameDrawn
 * @property {import('../files.js').BlameRun[]} runs
 * @property {number} active
 * @property {Object<string, BlameCommit>} commits
 * @property {HTMLElement | null} list
 * @property {HTMLElement | null} progress
 * @property {string[]} text the file's lines
 * @property {({commit: string, path: string} | null)[]} found
 * @property {Map<string, HTMLElement>} elements
 * @property {number} generation the pane's, when it was started
 * @property {boolean} done whether the last answer taken was the last
 * @property {boolean} truncated
 * @property {boolean} dirty whether answers were taken since the drawing began
 * @property {Promise<boolean> | null} drawing
 * @property {(() => void) | null} wake ends the pause between drawings
 */
/** @type {BlameDrawn} */
let blameState = {
  runs: [], active: 0, commits: {}, list: null, progress: null, text: [], found: [], elements: new Map(), generation: -1, done: false, truncated: false, dirty: false, drawing: null, wake: null,
};

// The blame's heading: where it stands, the way back after "Before", and how
// far the blame has gone.
/**
 * @param {{commit: string, path: string, canGoBack: boolean}} at
 * @param {HTMLElement} progress
 */
function blameHead({ commit, path, canGoBack }, progress) {
  return el('div', { class: 'fx-blame-head' }, [
    canGoBack && el('button', { class: 'fx-blame-back', text: '← Back', attrs: { type: 'button', title: 'Back to the blame before (Backspace)' } }),
    el('span', { class: 'hint', text: `${path} at ${shortId(commit)}` }),
    progress,
  ]);
}

/** @param {import('../files.js').BlameRun} run */
const runKey = (run) => `${run.start} ${run.count} ${run.commit ?? ''} ${run.path ?? ''}`;

/**
 * A run's element: its note (id, author, short age, "Before"), or "Blaming…"
 * while its lines' commits are still being found, and its lines.
 * @param {import('../files.js').BlameRun} run
 */
function runElement(run) {
  const { commit, start, count } = run;
  const code = codeBlock(blameState.text.slice(start, start + count).join('\n'), start + 1);
  if (commit === null) {
    return el('div', { class: 'fx-run pending', attrs: { role: 'row' } }, [
      el('div', { class: 'fx-run-note', attrs: { role: 'gridcell' } }, [el('span', { class: 'fx-run-who', text: 'Blaming…' })]),
      gridCell(code),
    ]);
  }
  const info = blameState.commits[commit];
  const root = !info || info.parents.length === 0;
  const who = info ? `${info.author} · ${relativeTime(info.time)}` : '';
  return el('div', { class: 'fx-run', attrs: { role: 'row' } }, [
    el('div', { class: 'fx-run-note', attrs: { role: 'gridcell' } }, [
      el('button', { class: 'fx-run-id', text: shortId(commit), attrs: { type: 'button', tabindex: '-1', 'data-commit': commit, title: info ? `${info.summary}\nGo to this commit (Enter)` : '' } }),
      el('span', { class: 'fx-run-who', text: info?.author ?? '', attrs: { title: who } }),
      el('span', { class: 'fx-run-age', text: info ? shortAge(info.time) : '', attrs: { title: who } }),
      el('button', {
        class: 'fx-run-before',
        text: 'Before',
        attrs: { type: 'button', tabindex: '-1', title: root ? 'Added in a root commit' : 'Blame before this change (b)', ...(root ? { disabled: '' } : {}) },
      }),
    ]),
    gridCell(code),
  ]);
}

// The nearest ancestor that scrolls the blame up and down.
/** @param {HTMLElement} node */
function scrollerOf(node) {
  for (let at = node.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if ((overflowY === 'auto' || overflowY === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return document.scrollingElement;
}

// The line at the top of the view and how far below the view's top it
// starts, so that runs redrawn above it do not move it.
/**
 * @param {HTMLElement} list
 * @param {Element} scroller
 */
function topLine(list, scroller) {
  const top = scroller === document.scrollingElement ? 0 : scroller.getBoundingClientRect().top;
  const kids = list.children;
  let lo = 0;
  let hi = kids.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (kids[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  const kid = /** @type {HTMLElement | undefined} */ (kids[lo]);
  const run = kid && blameState.runs[Number(kid.dataset.run)];
  if (!kid || !run) return null;
  const box = kid.getBoundingClientRect();
  const line = run.start + Math.max(0, Math.min(run.count - 1, Math.floor(((top - box.top) / box.height) * run.count)));
  return { top, line, offset: box.top + ((line - run.start) / run.count) * box.height - top };
}

/**
 * Starts a blame: the file's lines while their commits are found.
 * @param {string} text the file's (file_at's), whose lines are blame's
 * @param {{commit: string, path: string, canGoBack: boolean}} at where it stands
 */
export function startBlame(text, at) {
  paneGeneration += 1;
  clear(pane);
  const progress = el('span', { class: 'fx-blame-progress', text: 'Blaming…', attrs: { role: 'status' } });
  pane.append(blameHead(at, progress));
  const list = el('div', {
    class: 'fx-blame',
    attrs: { role: 'grid', tabindex: '0', 'aria-label': 'Lines by the commit that introduced them', 'aria-activedescendant': 'fx-run-0', 'aria-busy': 'true' },
  });
  const lines = text === '' ? [] : text.replace(/\n$/, '').split('\n');
  blameState = {
    runs: [], active: 0, commits: {}, list, progress, text: lines, found: [], elements: new Map(), generation: paneGeneration, done: false, truncated: false, dirty: false, drawing: null, wake: null,
  };
  pane.append(list);
  redrawRuns(blameRuns(lines.map(() => null)));
}

/**
 * Takes what a blame_chunk answer adds and draws it: runs of lines with the
 * commit that introduced them, shaded by age, the lines not yet attributed as
 * pending runs, the view held at the line it showed. Drawing goes on beside
 * the calls: answers that come while a drawing runs are drawn together after
 * it. Resolves true once the blame as of this answer is drawn.
 * @param {import('../records.js').BlameChunk} chunk
 * @param {() => boolean} isCurrent
 */
export function addBlame(chunk, isCurrent) {
  const state = blameState;
  if (state.generation !== paneGeneration || !isCurrent() || !state.list || !state.progress) return Promise.resolve(false);
  Object.assign(state.commits, chunk.commits);
  state.found = withRanges(state.found, chunk.lines, chunk.ranges);
  state.done = chunk.done;
  state.truncated = chunk.truncated;
  state.progress.textContent = chunk.done ? '' : `Blaming… ${chunk.attributed.toLocaleString('en-US')} of ${chunk.lines.toLocaleString('en-US')} lines`;
  state.dirty = true;
  if (chunk.done) state.wake?.();
  if (!state.drawing) {
    const live = () => state.generation === paneGeneration && isCurrent();
    state.drawing = drawBlame(state, live).finally(() => { state.drawing = null; });
  }
  return state.drawing;
}

/**
 * Draws the blame until what was taken is all drawn.
 * @param {BlameDrawn} state
 * @param {() => boolean} live
 */
async function drawBlame(state, live) {
  while (state.dirty) {
    state.dirty = false;
    const done = state.done;
    if (done && state.found.length === 0) {
      state.list?.remove();
      state.list = null;
      state.runs = [];
      pane.append(el('p', { class: 'hint', text: 'Empty file.' }));
      return true;
    }
    const runs = blameRuns(state.found);
    /** @type {(HTMLElement | undefined)[]} */
    const made = runs.map((run) => state.elements.get(runKey(run)));
    /** @type {number[]} */
    const missing = [];
    for (let i = 0; i < runs.length; i++) if (!made[i]) missing.push(i);
    const started = performance.now();
    const complete = await inSlices(missing.length, (j) => { made[missing[j]] = runElement(runs[missing[j]]); }, live);
    if (!complete || !live()) return false;
    redrawRuns(runs, /** @type {HTMLElement[]} */ (made));
    if (done) {
      state.list?.setAttribute('aria-busy', 'false');
      if (state.truncated) pane.append(el('p', { class: 'hint', text: 'Blame of the first 1 MiB of the file.' }));
      return true;
    }
    // Drawing a long blame costs more at each chunk: paused twice as long as
    // the last drawing took, it leaves the core most of the machine, and the
    // last answer ends the pause.
    const spent = performance.now() - started;
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, Math.min(1000, 2 * spent));
      state.wake = () => { clearTimeout(timer); resolve(undefined); };
    });
    state.wake = null;
    if (!live()) return false;
  }
  return true;
}

// Puts the runs in the list, numbered and shaded, the active one staying on
// its line and the line at the top of the view staying where it was.
/**
 * @param {import('../files.js').BlameRun[]} runs
 * @param {HTMLElement[]} [made] each run's element
 */
function redrawRuns(runs, made = runs.map(runElement)) {
  const state = blameState;
  const list = /** @type {HTMLElement} */ (state.list);
  const scroller = scrollerOf(list);
  const held = scroller && scroller.scrollTop > 0 ? topLine(list, scroller) : null;
  const activeLine = state.runs[state.active]?.start ?? 0;
  const active = Math.max(0, runs.findIndex((r) => r.start <= activeLine && activeLine < r.start + r.count));
  const shades = ageShades(state.commits);
  /** @type {Map<string, HTMLElement>} */
  const elements = new Map();
  // Only what changed is written: a chunk usually splits a few runs of a
  // list of thousands, and touching every one made each chunk lay out all.
  runs.forEach((run, i) => {
    const node = made[i];
    const shade = run.commit === null ? 'pending' : `age-${shades.get(run.commit) ?? AGE_SHADES - 1}`;
    const name = `fx-run ${shade}${i === active ? ' active' : ''}`;
    if (node.className !== name) node.className = name;
    if (node.id !== `fx-run-${i}`) node.id = `fx-run-${i}`;
    if (node.dataset.run !== String(i)) node.dataset.run = String(i);
    elements.set(runKey(run), node);
  });
  // The runs kept stay in their order, so the new ones go in between them.
  for (const [key, node] of state.elements) if (elements.get(key) !== node) node.remove();
  let next = list.firstElementChild;
  for (const node of made) {
    if (node === next) next = node.nextElementSibling;
    else list.insertBefore(node, next);
  }
  list.setAttribute('aria-activedescendant', `fx-run-${active}`);
  state.runs = runs;
  state.active = active;
  state.elements = elements;
  if (held && scroller) {
    const k = runs.findIndex((r) => r.start <= held.line && held.line < r.start + r.count);
    const node = made[k];
    if (node) {
      const box = node.getBoundingClientRect();
      const now = box.top + ((held.line - runs[k].start) / runs[k].count) * box.height - held.top;
      scroller.scrollTop += now - held.offset;
    }
  }
}

/** @param {number} k */
function activateRun(k) {
  const { runs, list } = blameState;
  if (!list || k < 0 || k >= runs.length) return;
  moveActive(list, 'fx-run-', blameState.active, k);
  blameState.active = k;
}

/** @param {number} k */
function blameBefore(k) {
  const run = blameState.runs[k];
  if (!run?.commit || run.path === null) return;
  const info = blameState.commits[run.commit];
  if (info && info.parents.length > 0) hooks.onBlameBefore(run.commit, info.parents[0], run.path);
}

// A run's commit, where the run has one.
/** @param {import('../files.js').BlameRun | undefined} run */
function travelFrom(run) {
  if (run?.commit && run.path !== null) hooks.onTravel(run.commit, run.path);
}

/** @param {KeyboardEvent} event */
function onBlameKey(event) {
  const { runs, active } = blameState;
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const step = stepFor(event.key, active, runs.length);
  if (step !== null) {
    event.preventDefault();
    activateRun(step);
    return;
  }
  switch (event.key) {
    case 'Enter': travelFrom(runs[active]); break;
    case 'b': blameBefore(active); break;
    case 'Backspace': hooks.onBlameBack(); break;
    default: return;
  }
  event.preventDefault();
}

// Puts the focus in the pane's list (tree, history or blame), if it has one.
export function focusPane() {
  const target = /** @type {HTMLElement | null} */ (tree.hidden ? pane.querySelector('[tabindex="0"]') : tree);
  target?.focus();
}

// ---------------------------------------------------------------- wiring

/** @param {FilesHooks} given */
export function initFilesView(given) {
  hooks = given;
  crumbs.addEventListener('click', (event) => {
    const crumb = closest(event.target, 'button.fx-crumb');
    if (crumb) hooks.onCrumb(crumb.dataset.dir ?? '');
  });
  tree.addEventListener('click', (event) => {
    const node = closest(event.target, '.fx-node');
    if (!node) return;
    const index = Number(node.id.slice('fx-node-'.length));
    activateTreeRow(index);
    const row = treeState.rows[index];
    if (row) chooseEntry(row.entry);
  });
  tree.addEventListener('keydown', onTreeKey);
  const tabs = $('fx-views');
  tabs.addEventListener('click', (event) => {
    const tab = closest(event.target, '[role="tab"]');
    if (tab) hooks.onView(/** @type {FileView} */ (tab.id.slice('fx-tab-'.length)));
  });
  tabs.addEventListener('keydown', (event) => {
    const current = VIEWS.findIndex((v) => $(`fx-tab-${v}`).getAttribute('aria-selected') === 'true');
    const last = VIEWS.length - 1;
    let next;
    switch (event.key) {
      case 'ArrowRight': next = current === last ? 0 : current + 1; break;
      case 'ArrowLeft': next = current <= 0 ? last : current - 1; break;
      case 'Home': next = 0; break;
      case 'End': next = last; break;
      default: return;
    }
    event.preventDefault();
    hooks.onView(VIEWS[next]);
    $(`fx-tab-${VIEWS[next]}`).focus();
  });
  pane.addEventListener('click', (event) => {
    if (closest(event.target, '.fx-blame-back')) {
      hooks.onBlameBack();
      return;
    }
    const run = closest(event.target, '.fx-run');
    if (run) {
      const k = Number(run.dataset.run);
      activateRun(k);
      if (closest(event.target, '.fx-run-id')) travelFrom(blameState.runs[k]);
      else if (closest(event.target, '.fx-run-before')) blameBefore(k);
      return;
    }
    const entry = closest(event.target, '.fx-hist-row');
    if (entry) {
      const k = Number(entry.dataset.index);
      activateHistory(k);
      hooks.onHistoryEntry(historyState.entries[k]);
    }
  });
  pane.addEventListener('keydown', (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    if (target.classList.contains('fx-blame')) onBlameKey(event);
    else if (target.classList.contains('fx-hist')) onHistoryKey(event);
  });
  // Escape in a file goes back to the tree.
  fileBox.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const dirs = crumbs.querySelectorAll('button.fx-crumb');
    const dir = /** @type {HTMLElement | undefined} */ (dirs[dirs.length - 1])?.dataset.dir ?? '';
    event.preventDefault();
    hooks.onCrumb(dir);
  });
}
