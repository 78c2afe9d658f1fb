// @ts-check
// The commit detail panel: the selected commit's metadata and changed files,
// and the diff of the chosen file. The entry module decides what is current
// (its isCurrent callbacks); this module only draws.
//
// Large answers (a diff may hold 300 hunks of 2,000 lines, a file list 4,000
// rows) are drawn in slices between frames, so the window keeps answering
// input while they fill in. A drawing stops as soon as its answer is no
// longer the wanted one, or its pane was drawn anew: every drawing of a pane
// advances that pane's generation, so two drawings never interleave.

import { $, clear, closest, el, setText } from '../dom.js';
import { formatCommitTime } from '../format.js';

/** @typedef {import('../records.js').CommitDetail} CommitDetail */
/** @typedef {import('../records.js').FileChange} FileChange */
/** @typedef {import('../records.js').FileDiff} FileDiff */
/** @typedef {import('../records.js').DiffHunk} DiffHunk */
/** @typedef {import('../records.js').DiffLine} DiffLine */

export const FILE_STATUS_LABEL = Object.freeze({
  added: 'A',
  deleted: 'D',
  modified: 'M',
  renamed: 'R',
  copied: 'C',
  typechange: 'T',
});

/** @param {string} origin */
export function diffLineClass(origin) {
  if (origin === '+') return 'add';
  if (origin === '-') return 'del';
  return 'ctx';
}

const placeholder = $('cd-placeholder');
const body = $('cd-body');
const meta = $('cd-meta');
const errorLine = $('cd-error');
const files = $('cd-files');
const diffPane = $('cd-diff');

// Generations of the two panes that can be drawn in slices.
let filesGeneration = 0;
let diffGeneration = 0;

// ---------------------------------------------------------------- drawing in slices

// Work per slice before the page gets a frame and its input back.
const SLICE_BUDGET_MS = 8;
// Items made between two looks at the clock.
const CLOCK_STRIDE = 64;

// Resolves after the next frame has been drawn; a hidden page draws no frames,
// so a timer stands in for them there.
function nextFrame() {
  return /** @type {Promise<void>} */ (new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      resolve();
    };
    requestAnimationFrame(() => setTimeout(go, 0));
    setTimeout(go, 100);
  }));
}

// Calls step(i) for i = 0 .. count-1, and flush() at the end of every slice
// (steps may collect their nodes outside the document until then). The first
// slice runs at once; later ones after a frame each. Resolves true when every
// step ran, false when live() turned false first (the remaining steps are not
// run).
/**
 * @param {number} count
 * @param {(i: number) => void} step
 * @param {() => boolean} live
 * @param {() => void} [flush]
 */
async function inSlices(count, step, live, flush = () => {}) {
  let i = 0;
  while (i < count) {
    const started = performance.now();
    do {
      const stop = Math.min(count, i + CLOCK_STRIDE);
      for (; i < stop; i++) step(i);
    } while (i < count && performance.now() - started < SLICE_BUDGET_MS);
    flush();
    if (i < count) {
      await nextFrame();
      if (!live()) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- panel states

// Both states stop any drawing in progress and empty the panel; they differ
// only in whether the placeholder or the (empty) body shows.
/** @param {boolean} showPlaceholder */
function resetPanel(showPlaceholder) {
  filesGeneration += 1;
  diffGeneration += 1;
  placeholder.hidden = !showPlaceholder;
  body.hidden = showPlaceholder;
  errorLine.hidden = true;
  clear(meta);
  clear(files);
  clear(diffPane);
  diffPane.hidden = true;
}

export function showEmpty() {
  resetPanel(true);
}

// A commit requested: the body shows, empty; no loading text.
export function showLoading() {
  resetPanel(false);
}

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
      attrs: { role: 'listitem', tabindex: '0', 'data-path': f.path, 'data-status': f.status },
    },
    [
      el('span', { class: `cd-file-status ${f.status}`, text: badge }),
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
  diffGeneration += 1;
  placeholder.hidden = true;
  body.hidden = false;
  errorLine.hidden = true;
  clear(meta);
  clear(diffPane);
  diffPane.hidden = true;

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
  const step = (i) => pending.append(fileRow(list[i], selectedFilePath));
  return inSlices(list.length, step, live, () => files.append(pending)).then((complete) => {
    if (complete && detail.truncated) {
      files.append(el('p', { class: 'hint', text: 'File list truncated (very large commit).' }));
    }
    return complete;
  });
}

// ---------------------------------------------------------------- a file's diff

/** @param {string} path */
export function markChosenFile(path) {
  for (const row of /** @type {NodeListOf<HTMLElement>} */ (files.querySelectorAll('.cd-file'))) {
    row.classList.toggle('selected', row.dataset.path === path);
  }
}

/** @param {Node} node */
function showInDiffPane(node) {
  diffGeneration += 1;
  clear(diffPane);
  diffPane.hidden = false;
  diffPane.append(node);
}

export function showDiffLoading() {
  showInDiffPane(el('p', { class: 'hint', text: 'Loading diff…' }));
}

/** @param {string} message */
export function showDiffError(message) {
  showInDiffPane(el('p', { class: 'error', text: message }));
}

/** @param {DiffLine} line */
function diffLine(line) {
  return el('div', { class: `cd-diff-line ${diffLineClass(line.origin)}` }, [
    // A context line's blank origin keeps its width as a no-break space.
    el('span', { class: 'cd-diff-origin', text: line.origin === ' ' ? '\u00a0' : line.origin }),
    el('span', { class: 'cd-diff-content', text: line.content }),
  ]);
}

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
// wanted; drawing stops as soon as it is not. Resolves true once the whole
// diff is in place.
/**
 * @param {FileDiff} diff
 * @param {() => boolean} isCurrent
 * @returns {Promise<boolean>}
 */
export function renderFileDiff(diff, isCurrent = () => true) {
  const generation = ++diffGeneration;
  clear(diffPane);
  diffPane.hidden = false;
  if (diff.binary) {
    diffPane.append(el('p', { class: 'hint', text: 'Binary file — no text diff.' }));
    return Promise.resolve(true);
  }
  if (diff.hunks.length === 0) {
    diffPane.append(el('p', { class: 'hint', text: noChangesText(diff) }));
    return Promise.resolve(true);
  }

  // One step per line; a hunk's header and body go in with its first line.
  /** @type {(DiffHunk | number)[]} */
  const steps = [];
  for (const hunk of diff.hunks) {
    for (let k = 0; k < hunk.lines.length; k++) steps.push(hunk, k);
    if (hunk.lines.length === 0) steps.push(hunk, -1);
  }
  // Lines go into a fragment and reach their hunk once per slice.
  /** @type {HTMLElement | null} */
  let hunkBody = null;
  const pending = document.createDocumentFragment();
  const flush = () => {
    if (hunkBody && pending.firstChild) hunkBody.append(pending);
  };
  /** @param {number} i */
  const step = (i) => {
    const hunk = /** @type {DiffHunk} */ (steps[2 * i]);
    const k = /** @type {number} */ (steps[2 * i + 1]);
    if (k <= 0) {
      flush();
      // Its line count sizes the hunk until it is first laid out.
      hunkBody = el('div', { class: 'cd-hunk-body', attrs: { style: `--cd-lines: ${hunk.lines.length}` } });
      diffPane.append(el('div', { class: 'cd-hunk-header', text: hunk.header }), hunkBody);
      if (k < 0) return;
    }
    pending.append(diffLine(hunk.lines[k]));
  };
  const live = () => generation === diffGeneration && isCurrent();
  return inSlices(steps.length / 2, step, live, flush).then((complete) => {
    if (complete && diff.truncated) {
      diffPane.append(el('p', { class: 'hint', text: 'Diff truncated (very large file).' }));
    }
    return complete;
  });
}

// ---------------------------------------------------------------- choosing a file

/** @param {EventTarget | null} target */
const rowOf = (target) => closest(target, '.cd-file');

/**
 * @param {object} hooks
 * @param {(path: string) => boolean} hooks.chooseFile says whether a file could be chosen
 */
export function initDetailPanel({ chooseFile }) {
  files.addEventListener('click', (event) => {
    const row = rowOf(event.target);
    if (row) chooseFile(/** @type {string} */ (row.dataset.path));
  });
  files.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const row = rowOf(event.target);
    if (!row) return;
    // chooseFile says whether a file could be chosen (a commit is selected).
    if (chooseFile(/** @type {string} */ (row.dataset.path))) event.preventDefault();
  });
}
