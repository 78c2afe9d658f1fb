// @ts-check
// The references sidebar: local branches, remote-tracking branches grouped by
// remote, and tags; activating a row hands its commit to the entry module,
// which jumps the graph to it. Rebuilt
// from scratch on every open; its listeners are installed once, on the
// sidebar itself, so they survive every rebuild.

import { buildRefTree } from '../graph.js';
import { $, clear, closest, el, rovingFocus, visibleText } from '../dom.js';
import { formatCount } from '../format.js';

/** @typedef {import('../records.js').RefTree} RefTree */

/**
 * Told the commit of every activated row.
 * @type {(target: string) => void}
 */
let onActivate = () => {};

/**
 * @param {string} title
 * @param {number} count
 * @param {(Node | string | false | null | undefined)[]} children
 */
export function refGroup(title, count, children) {
  return el('div', { class: 'ref-group' }, [
    el('div', { class: 'ref-group-head', text: `${title} (${formatCount(count)})` }),
    el('div', { class: 'ref-list', attrs: { role: 'list' } }, children),
  ]);
}

/**
 * @param {string} label
 * @param {boolean} active
 * @param {string | null} target
 * @param {string} kind
 */
export function refRow(label, active = false, target = null, kind) {
  return el(
    'div',
    {
      class: `ref-row ${kind}${active ? ' active' : ''}`,
      attrs: { role: 'listitem', tabindex: '-1', title: label, 'data-target': target ?? '', 'data-name': label },
    },
    [el('span', { class: 'ref-name', text: label })],
  );
}

/** @param {RefTree} tree */
export function renderRefsSidebar(tree) {
  const sidebar = $('refs-sidebar');
  clear(sidebar);
  const model = buildRefTree(tree);

  sidebar.append(
    refGroup(
      'Branches',
      model.branches.length,
      model.branches.map((b) => refRow(b.name, b.is_head, b.target, 'branch')),
    ),
  );
  if (model.remotes.length) {
    const count = model.remotes.reduce((sum, r) => sum + r.refs.length, 0);
    const children = model.remotes.flatMap((r) => [
      el('div', { class: 'ref-remote-name', text: r.remote }),
      ...r.refs.map((ref) => refRow(ref.short, false, ref.target, 'remote')),
    ]);
    sidebar.append(refGroup('Remotes', count, children));
  }
  if (model.tags.length) {
    sidebar.append(refGroup('Tags', model.tags.length, model.tags.map((t) => refRow(t.name, false, t.target, 'tag'))));
  }
  // The whole sidebar is one tab stop (git's own history has a thousand tags).
  sidebar.querySelector('.ref-row')?.setAttribute('tabindex', '0');
}

/** @param {string} message */
// Rows whose commit is not in HEAD's history say so in their tooltip; they
// do nothing when activated.
/** @param {ReadonlySet<string>} targets */
export function markOutside(targets) {
  for (const row of /** @type {NodeListOf<HTMLElement>} */ ($('refs-sidebar').querySelectorAll('.ref-row'))) {
    const outside = targets.has(row.dataset.target ?? '');
    const label = visibleText(row.dataset.name ?? '');
    row.classList.toggle('outside', outside);
    row.title = outside ? `${label} — not in HEAD's history` : label;
  }
}

/** @param {string} message */
export function showRefsError(message) {
  const sidebar = $('refs-sidebar');
  clear(sidebar);
  sidebar.append(el('p', { class: 'hint', text: message }));
}

/** @param {string | undefined} target */
function focusRef(target) {
  if (target) onActivate(target);
}

/** @param {{onActivate: (target: string) => void}} hooks */
export function initRefsSidebar(hooks) {
  onActivate = hooks.onActivate;
  const sidebar = $('refs-sidebar');
  rovingFocus(sidebar, '.ref-row');
  sidebar.addEventListener('click', (event) => {
    const row = closest(event.target, '.ref-row');
    if (row && sidebar.contains(row)) focusRef(row.dataset.target);
  });
  sidebar.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const row = closest(event.target, '.ref-row');
    if (!row || !sidebar.contains(row)) return;
    event.preventDefault();
    focusRef(row.dataset.target);
  });
}
