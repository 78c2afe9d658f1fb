// @ts-check
// The commit detail panel: the selected commit's metadata and changed files,
// and the diff of the chosen file, with the ways from that file to its
// contents, history and blame. The entry module decides what is current (its
// isCurrent callbacks); this module only draws. The file list and the diff
// are drawn in slices (views/diff.js).

import { $, clear, closest, el, rovingFocus, setText } from '../dom.js';
import { formatCommitTime } from '../format.js';
import { DiffPane, diffLineClass, inSlices } from './diff.js';
import { chooseOn } from './lines.js';

export { diffLineClass };

/** @typedef {import('../records.js').CommitDetail} CommitDetail */
/** @typedef {import('../records.js').FileChange} FileChange */
/** @typedef {import('../records.js').FileDiff} FileDiff */

export const FILE_STATUS_LABEL = Object.freeze({
  added: 'A',
  deleted: 'D',
  modified: 'M',
  renamed: 'R',
  copied: 'C',
  typechange: 'T',
});

const placeholder = $('cd-placeholder');
const body = $('cd-body');
const meta = $('cd-meta');
const errorLine = $('cd-error');
const files = $('cd-files');
const diffPane = new DiffPane($('cd-diff'));
const fileTools = $('cd-file-tools');

// Generation of the file list, which is drawn in slices.
let filesGeneration = 0;

// ---------------------------------------------------------------- panel states

// Both states stop any drawing in progress and empty the panel; they differ
// only in whether the placeholder or the (empty) body shows.
/** @param {boolean} showPlaceholder */
function resetPanel(showPlaceholder) {
  filesGeneration += 1;
  placeholder.hidden = !showPlaceholder;
  body.hidden = showPlaceholder;
  errorLine.hidden = true;
  clear(meta);
  clear(files);
  diffPane.reset();
  chooseOn(null);
  fileTools.hidden = true;
}

export function showEmpty() {
  resetPanel(true);
}

// A commit requested: the body shows, empty; no loading text.
export function showLoading() {
  resetPanel(false);
}

// A working-tree file's change, chosen in the working-tree card: the panel
// names it and its side, and its diff comes below.
/**
 * @param {string} path
 * @param {'staged' | 'unstaged' | 'untracked' | 'conflicted'} group
 */
export function showWorktreeFile(path, group) {
  resetPanel(false);
  meta.append(
    el('p', { class: 'cd-summary', text: 'Uncommitted changes' }),
    el('p', { class: 'cd-author', text: `${WORKTREE_SIDE[group]} · ${path}` }),
  );
  diffPane.hint('Loading diff…');
}

const WORKTREE_SIDE = Object.freeze({
  staged: 'Staged (the index against HEAD)',
  unstaged: 'Not staged (the working tree against the index)',
  untracked: 'Untracked (the whole file)',
  conflicted: 'In conflict',
});

/** @param {string} message */
export function showCdError(message) {
  showLoading();
  setText(errorLine, message);
  errorLine.hidden = false;
}

// ---------------------------------------------------------------- a commit

// A time no date can show (git takes any number) leaves the date part out.
/** @param {CommitDetail} detail */
function authorLine(detail) {
  const who = `${detail.author} <${detail.email}>`;
  const date = formatCommitTime(detail.time);
  return date === null ? who : `${who} · ${date}`;
}

/** @param {FileChange} f */
function fileStats(f) {
  if (f.binary) return [el('span', { class: 'cd-file-stat', text: 'binary' })];
  return [
    f.additions !== 0 && el('span', { class: 'cd-file-stat add', text: `+${f.additions}` }),
    f.deletions !== 0 && el('span', { class: 'cd-file-stat del', text: `-${f.deletions}` }),
  ];
}

/**
 * @param {FileChange} f
 * @param {string | null} selectedFilePath
 */
export function fileRow(f, selectedFilePath = null) {
  const badge = Object.hasOwn(FILE_STATUS_LABEL, f.status) ? FILE_STATUS_LABEL[f.status] : '?';
  const pathText = f.old_path !== null && f.old_path !== undefined ? `${f.old_path} → ${f.path}` : f.path;
  return el(
    'div',
    {
      class: f.path === selectedFilePath ? 'cd-file selected' : 'cd-file',
      attrs: { role: 'listitem', tabindex: '-1', 'data-path': f.path, 'data-status': f.status },
    },
    [
      // The letter's meaning as a tooltip: its colour alone does not say it.
      el('span', { class: `cd-file-status ${f.status}`, text: badge, attrs: { title: f.status } }),
      el('span', { class: 'cd-file-path', text: pathText }),
      ...fileStats(f),
    ],
  );
}

// Draws a CommitDetail; resolves true once the whole file list is in place,
// false when it stopped first (isCurrent() turned false, or a newer drawing
// of the panel took over).
/**
 * @param {CommitDetail} detail
 * @param {string | null} selectedFilePath
 * @param {() => boolean} isCurrent
 * @returns {Promise<boolean>}
 */
export function renderCommitDetail(detail, selectedFilePath = null, isCurrent = () => true) {
  const generation = ++filesGeneration;
  placeholder.hidden = true;
  body.hidden = false;
  errorLine.hidden = true;
  clear(meta);
  diffPane.reset();
  fileTools.hidden = true;

  meta.append(el('p', { class: 'cd-summary', text: detail.summary }));
  if (detail.body !== '') meta.append(el('pre', { class: 'cd-body', text: detail.body }));
  meta.append(el('p', { class: 'cd-author', text: authorLine(detail) }), el('p', { class: 'cd-id hint', text: detail.id }));
  if (detail.parents.length > 1) {
    meta.append(
      el('p', { class: 'hint', text: `Merge commit — ${detail.parents.length} parents (diff shown against the first)` }),
    );
  }

  clear(files);
  if (detail.files.length === 0) {
    files.append(el('p', { class: 'hint', text: 'No file changes.' }));
    return Promise.resolve(true);
  }
  const live = () => generation === filesGeneration && isCurrent();
  const list = detail.files;
  const pending = document.createDocumentFragment();
  /** @param {number} i */
  const step = (i) => {
    const row = pending.appendChild(fileRow(list[i], selectedFilePath));
    // The list is one tab stop, entered at its first file.
    if (i === 0) row.setAttribute('tabindex', '0');
  };
  return inSlices(list.length, step, live, () => files.append(pending)).then((complete) => {
    if (complete && detail.truncated) {
      files.append(el('p', { class: 'hint', text: 'File list truncated (very large commit).' }));
    }
    return complete;
  });
}

// ---------------------------------------------------------------- a file's diff

// Marks the chosen row and shows the chosen file's tools; a file the commit
// deleted has no contents or blame there.
/** @param {string} path */
export function markChosenFile(path) {
  let status = null;
  for (const row of /** @type {NodeListOf<HTMLElement>} */ (files.querySelectorAll('.cd-file'))) {
    const chosen = row.dataset.path === path;
    row.classList.toggle('selected', chosen);
    if (chosen) status = row.dataset.status;
  }
  fileTools.dataset.path = path;
  setText($('cd-file-name'), path);
  const gone = status === 'deleted';
  for (const id of ['cd-open-file', 'cd-blame-file']) {
    const button = /** @type {HTMLButtonElement} */ ($(id));
    button.disabled = gone;
    button.title = gone ? 'Deleted by this commit' : '';
  }
  fileTools.hidden = false;
}

export const showDiffLoading = () => diffPane.hint('Loading diff…');

/** @param {string} message */
export const showDiffError = (message) => diffPane.error(message);

// A file moved without changes is named by where it came from; the chosen
// row's status tells a copy from a rename.
/** @param {FileDiff} diff */
function noChangesText(diff) {
  if (typeof diff.old_path !== 'string') return 'No textual changes.';
  const chosen = /** @type {HTMLElement | null} */ (files.querySelector('.cd-file.selected'));
  const verb = chosen?.dataset.status === 'copied' ? 'Copied' : 'Renamed';
  return `${verb} from ${diff.old_path} without changes.`;
}

// Draws a FileDiff. isCurrent() says whether this diff is still the one
// wanted; drawing stops as soon as it is not. A working-tree file's text
// diff on a side that has line actions lets its lines be chosen. Resolves
// true once the whole diff is in place.
/**
 * @param {FileDiff} diff
 * @param {() => boolean} isCurrent
 * @param {import('./lines.js').Side | null} [side]
 * @returns {Promise<boolean>}
 */
export function renderFileDiff(diff, isCurrent = () => true, side = null) {
  const choosing = side !== null && !diff.binary && typeof diff.version === 'string' ? side : null;
  return diffPane.draw(diff, isCurrent, noChangesText(diff), chooseOn(choosing));
}

// ---------------------------------------------------------------- choosing a file

/** @param {EventTarget | null} target */
const rowOf = (target) => closest(target, '.cd-file');

/** @typedef {'contents' | 'history' | 'blame'} FileView */

// Keys on a changed-file row that lead to the file's other views.
/** @type {Readonly<Record<string, FileView>>} */
const FILE_VIEW_KEYS = Object.freeze({ o: 'contents', h: 'history', b: 'blame' });

/** @typedef {'commit' | 'files'} PanelMode */

// Shows the panel's commit or its files; the tabs follow.
/** @param {PanelMode} mode */
export function showMode(mode) {
  for (const [name, view] of /** @type {const} */ ([['commit', 'cd-commit-view'], ['files', 'fx-view']])) {
    const tab = $(`cd-mode-${name}`);
    const selected = name === mode;
    tab.setAttribute('aria-selected', selected ? 'true' : 'false');
    tab.tabIndex = selected ? 0 : -1;
    $(view).hidden = !selected;
  }
  $('commit-detail').dataset.mode = mode;
}

/**
 * @param {object} hooks
 * @param {(path: string) => boolean} hooks.chooseFile says whether a file could be chosen
 * @param {(path: string, view: FileView) => void} hooks.onFileView opens a file's contents, history or blame
 * @param {(mode: PanelMode) => void} hooks.onMode
 */
export function initDetailPanel({ chooseFile, onFileView, onMode }) {
  rovingFocus(files, '.cd-file');
  files.addEventListener('click', (event) => {
    const row = rowOf(event.target);
    if (row) chooseFile(/** @type {string} */ (row.dataset.path));
  });
  files.addEventListener('keydown', (event) => {
    const row = rowOf(event.target);
    if (!row) return;
    const path = /** @type {string} */ (row.dataset.path);
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    if (plain && Object.hasOwn(FILE_VIEW_KEYS, event.key)) {
      const view = FILE_VIEW_KEYS[event.key];
      if (view !== 'history' && row.dataset.status === 'deleted') return;
      event.preventDefault();
      onFileView(path, view);
      return;
    }
    if (event.key !== 'Enter' && event.key !== ' ') return;
    // chooseFile says whether a file could be chosen (a commit is selected).
    if (chooseFile(path)) event.preventDefault();
  });
  /** @type {[string, FileView][]} */
  const tools = [['cd-open-file', 'contents'], ['cd-file-history', 'history'], ['cd-blame-file', 'blame']];
  for (const [id, view] of tools) {
    $(id).addEventListener('click', () => {
      const path = fileTools.dataset.path;
      if (path !== undefined) onFileView(path, view);
    });
  }
  const tabs = $('cd-modes');
  tabs.addEventListener('click', (event) => {
    const tab = closest(event.target, '[role="tab"]');
    if (tab) onMode(tab.id === 'cd-mode-files' ? 'files' : 'commit');
  });
  tabs.addEventListener('keydown', (event) => {
    if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(event.key)) return;
    event.preventDefault();
    const mode = $('commit-detail').dataset.mode === 'files' ? 'commit' : 'files';
    const next = event.key === 'Home' ? 'commit' : event.key === 'End' ? 'files' : mode;
    onMode(next);
    $(`cd-mode-${next}`).focus();
  });
}
