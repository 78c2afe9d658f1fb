// @ts-check
// A diff drawn into a pane, and drawing in slices. Large answers (a diff may
// hold 300 hunks of 2,000 lines, a file list 4,000 rows, a blame thousands of
// runs) are drawn in slices between frames, so the window keeps answering
// input while they fill in. A drawing stops as soon as its answer is no
// longer the wanted one, or its pane was drawn anew: every drawing of a pane
// advances that pane's generation, so two drawings never interleave.

import { clear, el } from '../dom.js';
import { numberHunk } from '../worktree.js';

/** @typedef {import('../records.js').FileDiff} FileDiff */
/** @typedef {import('../records.js').DiffHunk} DiffHunk */
/** @typedef {import('../records.js').DiffLine} DiffLine */

/** @param {string} origin */
export function diffLineClass(origin) {
  if (origin === '+') return 'add';
  if (origin === '-') return 'del';
  return 'ctx';
}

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
export async function inSlices(count, step, live, flush = () => {}) {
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

const LINE_ROLE_ADD = Object.freeze({ role: 'insertion' });
const LINE_ROLE_DEL = Object.freeze({ role: 'deletion' });

/**
 * @param {DiffLine} line
 * @param {string | null} [key] A changed line's key when lines can be chosen.
 */
function diffLine(line, key = null) {
  const kind = diffLineClass(line.origin);
  // Added and removed lines are said as such, not only shown in colour.
  const role = kind === 'add' ? LINE_ROLE_ADD : kind === 'del' ? LINE_ROLE_DEL : {};
  const attrs = key === null ? role : { ...role, 'data-key': key };
  return el('div', { class: `cd-diff-line ${kind}${key === null ? '' : ' choosable'}`, attrs }, [
    // A context line's blank origin keeps its width as a no-break space.
    el('span', { class: 'cd-diff-origin', text: line.origin === ' ' ? '\u00a0' : line.origin }),
    el('span', { class: 'cd-diff-content', text: line.content }),
  ]);
}

// One pane that shows a file's diff, a hint or an error line.
export class DiffPane {
  /** @param {HTMLElement} pane */
  constructor(pane) {
    this.pane = pane;
    this.generation = 0;
  }

  // Stops any drawing in progress, and empties and hides the pane.
  reset() {
    this.generation += 1;
    clear(this.pane);
    this.pane.hidden = true;
  }

  /** @param {Node} node */
  show(node) {
    this.generation += 1;
    clear(this.pane);
    this.pane.hidden = false;
    this.pane.append(node);
  }

  /** @param {string} text */
  hint(text) {
    this.show(el('p', { class: 'hint', text }));
  }

  /** @param {string} message */
  error(message) {
    this.show(el('p', { class: 'error', text: message }));
  }

  // Draws a FileDiff. isCurrent() says whether this diff is still the one
  // wanted; drawing stops as soon as it is not. `noChanges` is the hint for
  // a diff without hunks. With `hunkTools`, changed lines carry their keys
  // (they can be chosen) and each hunk's header the tools it is given.
  // Resolves true once the whole diff is in place.
  /**
   * @param {FileDiff} diff
   * @param {() => boolean} isCurrent
   * @param {string} noChanges
   * @param {((hunk: DiffHunk, index: number) => Node) | null} [hunkTools]
   * @returns {Promise<boolean>}
   */
  draw(diff, isCurrent, noChanges, hunkTools = null) {
    const pane = this.pane;
    const generation = ++this.generation;
    clear(pane);
    pane.hidden = false;
    if (diff.binary) {
      pane.append(el('p', { class: 'hint', text: 'Binary file — no text diff.' }));
      return Promise.resolve(true);
    }
    if (diff.hunks.length === 0) {
      pane.append(el('p', { class: 'hint', text: noChanges }));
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
    /** @type {(string | null)[] | null} */
    let keys = null;
    let hunkIndex = -1;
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
        hunkIndex += 1;
        // Its line count sizes the hunk until it is first laid out.
        hunkBody = el('div', { class: 'cd-hunk-body', attrs: { style: `--cd-lines: ${hunk.lines.length}` } });
        const header = hunkTools
          ? el('div', { class: 'cd-hunk-header with-tools' }, [
              el('span', { class: 'cd-hunk-range', text: hunk.header }),
              hunkTools(hunk, hunkIndex),
            ])
          : el('div', { class: 'cd-hunk-header', text: hunk.header });
        if (hunkTools) keys = numberHunk(hunk).map((line) => line.key);
        pane.append(header, hunkBody);
        if (k < 0) return;
      }
      pending.append(diffLine(hunk.lines[k], keys === null ? null : keys[k]));
    };
    const live = () => generation === this.generation && isCurrent();
    return inSlices(steps.length / 2, step, live, flush).then((complete) => {
      if (complete && diff.truncated) {
        pane.append(el('p', { class: 'hint', text: 'Diff truncated (very large file).' }));
      }
      return complete;
    });
  }
}
