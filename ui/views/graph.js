// @ts-check
// The commit graph view: a virtualised list of rows over one SVG rails layer.
// Rails and rows share one coordinate system (row index × ROW_H), and only
// the rows near the visible band exist in the document. The window is redrawn
// only when its row range, the model, the lane geometry or the selection
// changed: a scroll step updates the band in place, anything else rebuilds it.
// The rails layer is only as tall as that band and moves with it, so painting
// it costs the same at any history length.
//
// The lane gutter never takes the row text's room: when the layout's lanes
// do not fit beside TEXT_MIN pixels of text, they are compressed and, past a
// floor, folded into the gutter's last slot (laneGeometry), so every row keeps
// its id, author, age and some of its summary, and every node stays in view.

import { extendCommitGraph, laneColor, laneGeometry, laneSlot, startCommitGraph, visibleRowRange } from '../graph.js';
import { $, clear, closest, el, setText, svg } from '../dom.js';
import { countOf, formatCommitTime, formatCount, relativeTime } from '../format.js';
import { moveForKey } from '../keys.js';

/** @typedef {import('../records.js').RepoInfo} RepoInfo */
/** @typedef {import('../records.js').CommitInfo} CommitInfo */
/** @typedef {import('../records.js').BranchInfo} BranchInfo */
/** @typedef {import('../records.js').WorkingStatus} WorkingStatus */
/** @typedef {import('../graph.js').LaneGeometry} LaneGeometry */
/** @typedef {import('../graph.js').GrowingLayout} GrowingLayout */
/** @typedef {import('../graph.js').LayoutEdge} LayoutEdge */
/** @typedef {import('../keys.js').Move} Move */
/** @typedef {'new' | 'back' | 'forward'} Step */

/**
 * A row of the view: the work-in-progress row, or a commit (`commit` is {}
 * for a malformed entry).
 * @typedef {{kind: 'wip', lane: number, row: number}
 *   | {kind: 'commit', lane: number, row: number, id: string | null, commit: Partial<CommitInfo>}} ViewRow
 */

/**
 * A rail in view rows; `toRow` is null for a parent outside the list. A
 * `side` edge is a first-parent view's stub for a merge's other parents.
 * @typedef {object} ViewEdge
 * @property {number} fromLane
 * @property {number} toLane
 * @property {number} fromRow
 * @property {number | null} toRow
 * @property {boolean} [side]
 */

/**
 * @typedef {object} GraphModel
 * @property {ViewRow[]} rowsData
 * @property {ViewEdge[]} edges
 * @property {number} laneCount
 * @property {number} totalRows
 * @property {number} commitCount
 * @property {boolean} wip
 * @property {number} gutterWidth
 * @property {Map<string, string[]>} refBadges
 * @property {number} headRow
 * @property {GrowingLayout} layout The lane layout, continued by appended pages.
 * @property {boolean} firstParent Whether only first parents are followed.
 * @property {number[]} viewEdgeOf The view edge index of each layout edge.
 * @property {number} maxSpan The most rows any edge reaches below its child (a stub counts 2).
 * @property {number} setSize The rows of the whole history, loaded or not (-1: not known), as the
 *   rows' aria-setsize tells assistive technology.
 */

export const ROW_H = 28;
export const ROW_BUFFER = 15;
export const LANE_PAD = 14;
export const LANE_GAP = 18;
export const LANE_GAP_MIN = 6;
// What a row's text keeps beside the gutter: padding, the meta line (id, an
// author capped by the stylesheet, age) and about 200 px of badges and summary.
export const TEXT_MIN = 520;
// Three lanes at full spacing: a narrow viewport never squeezes small graphs.
const GUTTER_MIN = 2 * LANE_PAD + 2 * LANE_GAP;
// An edge to a parent outside the walked window is a stub 1.4 rows long,
// kept in tenths so that its end is written as an exact decimal.
const OPEN_EDGE_TENTHS = 14 * ROW_H;

// The graph model, replaced whole by every rebuild; null until a repository
// is drawn.
/** @type {GraphModel | null} */
let graphState = null;
// The highlighted row. The selected commit is the page's (session.js); this
// row is derived from it again at every rebuild.
let selectedRow = -1;

// The commits a search found, marked in their rows; null while none runs.
/** @type {ReadonlySet<string> | null} */
let matchIds = null;

/**
 * Told the commit of every row the user selects (null: a row without one).
 * @type {(commitId: string | null, step: Step) => void}
 */
let onSelect = () => {};
/**
 * The entry module's side of the view.
 * @typedef {object} GraphHooks
 * @property {(commitId: string | null, step: Step) => void} onSelect a row the user selected (null: a row
 *   without a commit); `step` says whether it went back or forward through the selection history
 * @property {() => void} onNearEnd the window was drawn within a screen of the last row, or older commits were asked for
 * @property {(move: Move) => void} onTravel a key asked for a move this view cannot make by row alone
 * @property {(on: boolean) => void} onFirstParent the first-parent toggle changed
 * @property {(day: string) => void} onGoToDate a day ("2026-07-01") was asked for
 */
/** @type {() => void} */
let onNearEnd = () => {};

// The lane geometry in use and the viewport width it was made for; remade
// when either the model or that width changes.
let lanes = laneGeometry(1, Infinity);
/** @type {{model: GraphModel | null, laneCount: number, width: number}} */
let lanesFor = { model: null, laneCount: 0, width: -1 };

/** @param {number} lane */
const laneX = (lane) => LANE_PAD + laneSlot(lanes, lane) * lanes.gap;
/** @param {number} i */
const rowCentre = (i) => i * ROW_H + ROW_H / 2;

// ---------------------------------------------------------------- pure helpers

// The age label lives with the page's other formatting; tests and callers
// still find it here.
export { relativeTime };

/**
 * @param {number} x1
 * @param {number} y1
 * @param {number} x2
 * @param {number} y2
 */
export function edgePathD(x1, y1, x2, y2) {
  if (x1 === x2) return `M ${x1} ${y1} L ${x2} ${y2}`;
  const my = (y1 + y2) / 2;
  return `M ${x1} ${y1} C ${x1} ${my} ${x2} ${my} ${x2} ${y2}`;
}

// Local branch names by the commit they point at, in the branch list's order.
/** @param {readonly BranchInfo[] | unknown} branches */
export function buildRefBadgeMap(branches) {
  /** @type {Map<string, string[]>} */
  const badges = new Map();
  for (const b of Array.isArray(branches) ? branches : []) {
    if (!b || typeof b.target !== 'string' || b.target === '' || typeof b.name !== 'string') continue;
    const names = badges.get(b.target);
    if (names) names.push(b.name);
    else badges.set(b.target, [b.name]);
  }
  return badges;
}

// The view model: commit rows (after the work-in-progress row, when there is
// one) and edges in view row indices. `firstParent`: the list is a
// first-parent chain, and every merge gets a stub for its other parents.
/**
 * @param {RepoInfo | null | undefined} info
 * @param {WorkingStatus | null | unknown} status
 * @param {{firstParent?: boolean}} [opts]
 * @returns {GraphModel}
 */
export function buildGraphModel(info, status, { firstParent = false } = {}) {
  const wip = status !== null && typeof status === 'object' && /** @type {{clean?: unknown}} */ (status).clean === false;
  /** @type {GraphModel} */
  const model = {
    rowsData: [],
    edges: [],
    laneCount: 1,
    totalRows: 0,
    commitCount: 0,
    wip,
    gutterWidth: 2 * LANE_PAD,
    refBadges: buildRefBadgeMap(info && info.branches),
    headRow: -1,
    layout: startCommitGraph(),
    firstParent,
    viewEdgeOf: [],
    maxSpan: 2,
    setSize: -1,
  };
  const commits = info && Array.isArray(info.commits) ? info.commits : [];
  if (wip) model.rowsData.push({ kind: 'wip', lane: 0, row: 0 });
  appendToGraphModel(model, commits);
  model.setSize = historySize(model, info);
  return model;
}

// The walk counts HEAD's whole history up to its cap; a first-parent chain
// is only known once it is all loaded.
const WALK_CAP = 200000;
/**
 * @param {GraphModel} model
 * @param {RepoInfo | null | undefined} info
 */
function historySize(model, info) {
  if (!info || info.truncated !== true) return model.totalRows;
  const walked = info.total_walked;
  if (model.firstParent || typeof walked !== 'number' || walked >= WALK_CAP || walked < model.commitCount) return -1;
  return walked + (model.wip ? 1 : 0);
}

// Appends a page of older commits to the model, in place: the layout goes on
// where it stopped, and the edges whose parent the page brings become rails.
// Answers the view indices of those edges, the only drawn ones that change.
/**
 * @param {GraphModel} model
 * @param {readonly CommitInfo[]} commits
 * @returns {number[]}
 */
export function appendToGraphModel(model, commits) {
  const { layout, rowsData, edges } = model;
  const shift = model.wip ? 1 : 0;
  const firstRow = layout.rows.length;
  const firstEdge = layout.edges.length;
  const resolved = extendCommitGraph(layout, commits, { firstParent: model.firstParent });
  let laneCount = Math.max(model.laneCount, layout.laneCount);
  const list = Array.isArray(commits) ? commits : [];
  for (let r = firstRow; r < layout.rows.length; r++) {
    const { id, lane } = layout.rows[r];
    const entry = list[r - firstRow];
    const commit = entry !== null && typeof entry === 'object' ? entry : {};
    const row = r + shift;
    rowsData.push({ kind: 'commit', lane, row, id, commit });
    if (r === 0) {
      model.headRow = row;
      // The work-in-progress row sits in the first commit's lane, joined to it.
      if (model.wip) {
        rowsData[0] = { kind: 'wip', lane, row: 0 };
        edges.push({ fromLane: lane, toLane: lane, fromRow: 0, toRow: 1 });
      }
    }
  }
  for (let k = firstEdge; k < layout.edges.length; k++) {
    const e = layout.edges[k];
    model.viewEdgeOf.push(edges.length);
    edges.push(shift ? shifted(e, shift) : e);
    // A first-parent chain's merge: a stub towards the lane beside it.
    const entry = model.firstParent ? list[e.fromRow - firstRow] : null;
    if (entry && Array.isArray(entry.parents) && entry.parents.length > 1) {
      edges.push({ fromLane: e.fromLane, toLane: e.fromLane + 1, fromRow: e.fromRow + shift, toRow: null, side: true });
      laneCount = Math.max(laneCount, e.fromLane + 2);
    }
  }
  // Edges of earlier pages whose parent this page brought.
  if (shift) {
    for (const k of resolved) {
      const toRow = layout.edges[k].toRow;
      edges[model.viewEdgeOf[k]].toRow = toRow === null ? null : toRow + shift;
    }
  }
  for (const k of resolved) model.maxSpan = Math.max(model.maxSpan, spanOf(layout.edges[k]));
  for (let k = firstEdge; k < layout.edges.length; k++) model.maxSpan = Math.max(model.maxSpan, spanOf(layout.edges[k]));
  model.laneCount = Math.max(1, laneCount);
  model.commitCount = layout.rows.length;
  model.totalRows = rowsData.length;
  model.gutterWidth = 2 * LANE_PAD + (model.laneCount - 1) * LANE_GAP;
  return resolved.map((k) => model.viewEdgeOf[k]);
}

// The view row of a commit in the model, or -1. The layout's own record of
// where each id was met serves: a second map of every id would cost a
// hashed insertion per commit on every page.
/**
 * @param {GraphModel} model
 * @param {string} commitId
 */
export function modelRowOf(model, commitId) {
  const row = model.layout.indexOf.get(commitId);
  return row === undefined ? -1 : row + (model.wip ? 1 : 0);
}

/** @param {LayoutEdge} e */
const spanOf = (e) => (e.toRow === null ? 2 : e.toRow - e.fromRow);

/**
 * @param {LayoutEdge} e
 * @param {number} shift
 * @returns {ViewEdge}
 */
const shifted = (e, shift) => ({ ...e, fromRow: e.fromRow + shift, toRow: e.toRow === null ? null : e.toRow + shift });

/**
 * @param {GraphModel} model
 * @param {number} folded
 */
export function graphSubheading(model, folded = 0) {
  if (model.totalRows === 0) return 'No commits.';
  const n = model.commitCount;
  let shown = `${countOf(n, 'commit', 'commits')} shown`;
  if (model.wip) shown += ' · uncommitted changes at top';
  if (model.firstParent) shown += ' · first parent only';
  if (folded > 0) shown += ` · ${formatCount(folded)} of ${formatCount(model.laneCount)} lanes folded at the right edge`;
  return shown;
}

// The widest gutter a viewport of this width gives the lanes.
/** @param {number} viewportWidth */
export const gutterBudget = (viewportWidth) => Math.max(GUTTER_MIN, viewportWidth - TEXT_MIN);

// ---------------------------------------------------------------- model and selection

// Draws a new model. With `reset` nothing is selected; otherwise the row of
// `selectedCommitId` is, or, without one, the row selected before (the
// work-in-progress row). Answers false when the selected commit is not in
// the new model: it is then not highlighted, rather than another row.
/**
 * @param {RepoInfo | null | undefined} info
 * @param {WorkingStatus | null | unknown} status
 * @param {{selectedCommitId?: string | null, reset?: boolean, firstParent?: boolean}} [selection]
 */
export function setGraphData(info, status, { selectedCommitId = null, reset = false, firstParent = false } = {}) {
  graphState = buildGraphModel(info, status, { firstParent });
  let found = true;
  if (reset) {
    selectedRow = -1;
  } else if (selectedCommitId !== null) {
    selectedRow = modelRowOf(graphState, selectedCommitId);
    found = selectedRow !== -1;
  } else if (selectedRow >= graphState.totalRows) {
    selectedRow = -1;
  }

  $('graph-spacer').style.height = `${graphState.totalRows * ROW_H}px`;
  renderGraphWindow();
  return found;
}

// Appends a page of older commits below the last row. The rows in view stay
// where they are and are not drawn again: only the rails whose parent the
// page brought (the stubs at the old end) are, unless the lanes had to be
// laid out anew for a wider page.
/** @param {readonly CommitInfo[]} commits */
export function appendGraphData(commits) {
  const model = graphState;
  if (!model) return;
  const resolved = appendToGraphModel(model, commits);
  $('graph-spacer').style.height = `${model.totalRows * ROW_H}px`;
  if (shown !== null && shown.model === model && resolved.length > 0) {
    const redraw = new Set(resolved);
    shown.edges = shown.edges.filter(([k, node]) => !(redraw.has(k) && (node.remove(), true)));
  }
  renderGraphWindow({ appended: true });
  $('graph-sub').textContent = graphSubheading(model, lanes.folded);
}

// The controls below the list: whether older commits can be loaded, and
// which history is shown.
/** @param {{truncated: boolean, firstParent: boolean}} view */
export function showHistoryState({ truncated, firstParent }) {
  if (!truncated && graphState && graphState.setSize !== graphState.totalRows) setRowsSize(graphState, graphState.totalRows);
  $('graph-more').hidden = !truncated;
  moreButton().disabled = false;
  setMoreState('', false);
  /** @type {HTMLInputElement} */ ($('first-parent')).checked = firstParent;
}

export function showOlderLoading() {
  $('graph-more').hidden = false;
  moreButton().disabled = true;
  setMoreState('Loading older commits…', false);
}

/** @param {string} message */
export function showOlderError(message) {
  $('graph-more').hidden = false;
  moreButton().disabled = false;
  setMoreState(message, true);
}

// A page appended to a first-parent chain, or the last page, tells the set size
// at last: the rows drawn take it (the others get it as they are drawn).
/**
 * @param {GraphModel} model
 * @param {number} size
 */
function setRowsSize(model, size) {
  model.setSize = size;
  if (shown === null || shown.model !== model) return;
  for (const [, [node]] of shown.rows) node.setAttribute('aria-setsize', String(size));
}

const moreButton = () => /** @type {HTMLButtonElement} */ ($('graph-more-btn'));

/**
 * @param {string} text
 * @param {boolean} failed
 */
function setMoreState(text, failed) {
  const state = $('graph-more-state');
  setText(state, text);
  state.className = failed ? 'error' : 'hint';
}

// The highlighted row's index, or -1.
export const selectedRowIndex = () => selectedRow;

// The commit id of a view row, or null (the work-in-progress row, no row).
/** @param {number} idx */
export function commitAt(idx) {
  const row = graphState?.rowsData[idx];
  return row && row.kind === 'commit' ? row.id : null;
}

// The commit of a view row as the core answered it, or null.
/**
 * @param {number} idx
 * @returns {Partial<CommitInfo> | null}
 */
export function commitInfoAt(idx) {
  const row = graphState?.rowsData[idx];
  return row && row.kind === 'commit' ? row.commit : null;
}

export const rowCount = () => graphState?.totalRows ?? 0;

// The view row of a commit, or -1 when it is not among the loaded rows.
/** @param {string} commitId */
export const rowOf = (commitId) => (graphState ? modelRowOf(graphState, commitId) : -1);

// Remakes the lane geometry when the model or the viewport's width changed;
// a hidden viewport (width 0) keeps the last one.
/**
 * @param {HTMLElement} viewport
 * @param {GraphModel} model
 */
function fitLanes(viewport, model) {
  const width = viewport.clientWidth;
  if (lanesFor.model === model && lanesFor.laneCount === model.laneCount && (width === lanesFor.width || width === 0)) return;
  lanes = laneGeometry(model.laneCount, width > 0 ? gutterBudget(width) : Infinity, {
    pad: LANE_PAD,
    gap: LANE_GAP,
    minGap: LANE_GAP_MIN,
  });
  lanesFor = { model, laneCount: model.laneCount, width };
  $('graph-sub').textContent = graphSubheading(model, lanes.folded);
  $('graph-rows').style.left = `${lanes.width}px`;
  $('graph-rails').classList.toggle('dense', lanes.gap < LANE_GAP);
}

/**
 * @param {number} idx
 * @param {Step} [step]
 */
export function selectRow(idx, step = 'new') {
  if (!graphState) return;
  selectedRow = idx;
  const row = graphState.rowsData[idx];
  onSelect(row && row.kind === 'commit' && row.id !== null ? row.id : null, step);
  renderGraphWindow();
}

// Scrolls to the row of `commitId` and selects it; a commit that is not among
// the drawn rows does nothing.
/** @param {string} commitId */
export function revealCommit(commitId) {
  if (!graphState || !commitId) return;
  const idx = modelRowOf(graphState, commitId);
  if (idx === -1) return;
  ensureRowVisible(idx);
  selectRow(idx);
}

/** @param {number} idx */
export function ensureRowVisible(idx) {
  const viewport = $('graph-viewport');
  const top = idx * ROW_H;
  const bottom = top + ROW_H;
  if (top < viewport.scrollTop) viewport.scrollTop = top;
  else if (bottom > viewport.scrollTop + viewport.clientHeight) viewport.scrollTop = bottom - viewport.clientHeight;
}

// ---------------------------------------------------------------- drawing

/** @param {ViewEdge} edge */
function railPath(edge) {
  const x1 = laneX(edge.fromLane);
  const y1 = rowCentre(edge.fromRow);
  const open = edge.toRow === null;
  const stubEnd = (y1 * 10 + OPEN_EDGE_TENTHS) / 10;
  let d;
  if (edge.side) d = edgePathD(x1, y1, laneX(edge.toLane), stubEnd);
  else if (edge.toRow === null) d = edgePathD(x1, y1, x1, stubEnd);
  else d = edgePathD(x1, y1, laneX(edge.toLane), rowCentre(edge.toRow));
  // A merge's stub wears the colour of the lane it leaves for.
  const colour = laneColor(edge.side ? edge.toLane : edge.fromLane);
  return svg('path', { d, class: open ? 'rail rail-open' : 'rail', style: `stroke:${colour}` });
}

// Nodes shrink with compressed lanes, so neighbouring rails stay apart.
/** @param {boolean} wip */
function nodeRadius(wip) {
  const full = wip ? 4 : 4.5;
  return lanes.gap >= LANE_GAP ? full : Math.min(full, Math.max(3, lanes.gap / 2));
}

/** @param {ViewRow} row */
function nodeCircle(row) {
  const colour = laneColor(row.lane);
  const wip = row.kind === 'wip';
  return svg('circle', {
    cx: laneX(row.lane),
    cy: rowCentre(row.row),
    r: nodeRadius(wip),
    class: wip ? 'node node-wip' : 'node',
    style: `stroke:${colour};fill:${wip ? 'var(--bg)' : colour}`,
  });
}

/** @param {unknown} value */
const text = (value) => (value === null || value === undefined ? '' : String(value));

/**
 * @param {ViewRow} row
 * @param {GraphModel} model
 * @param {number} nowSeconds
 */
function rowContent(row, model, nowSeconds) {
  if (row.kind === 'wip') {
    return [
      el('span', { class: 'g-badge wip', text: 'WIP' }),
      el('span', { class: 'g-summary', text: 'Uncommitted changes' }),
      el('span', { class: 'g-meta', text: 'View working tree ↓' }),
    ];
  }
  const { commit } = row;
  const title = formatCommitTime(commit.time);
  // relativeTime reads a missing or malformed time as "just now".
  const age = relativeTime(/** @type {number} */ (commit.time), nowSeconds);
  // The meta line reads "id · author · age"; the author is its own span so
  // the stylesheet can cap a long name without hiding the age.
  return [
    row.row === model.headRow && el('span', { class: 'g-badge head', text: 'HEAD' }),
    ...((row.id !== null && model.refBadges.get(row.id)) || []).map((name) => el('span', { class: 'g-badge', text: name })),
    el('span', { class: 'g-summary', text: text(commit.summary) }),
    el('span', { class: 'g-meta', attrs: title === null ? {} : { title } }, [
      `${text(commit.short_id)} · `,
      el('span', { class: 'g-author', text: text(commit.author) }),
      ` · ${age}`,
    ]),
  ];
}

/**
 * @param {ViewRow} row
 * @param {GraphModel} model
 * @param {number} nowSeconds
 */
function graphRow(row, model, nowSeconds) {
  let cls = 'graph-row';
  if (row.kind === 'wip') cls += ' wip';
  if (row.row === selectedRow) cls += ' selected';
  if (matchIds !== null && row.kind === 'commit' && row.id !== null && matchIds.has(row.id)) cls += ' match';
  // An option is named by its visible text (badges, summary, id, author,
  // age), and says where it stands in the whole history although only a
  // band of rows exists.
  /** @type {Record<string, string | number>} */
  const attrs = {
    style: `top:${row.row * ROW_H}px; height:${ROW_H}px`,
    'data-row': row.row,
    role: 'option',
    id: `g-row-${row.row}`,
    'aria-posinset': row.row + 1,
    'aria-setsize': model.setSize,
    'aria-selected': row.row === selectedRow ? 'true' : 'false',
  };
  return el('div', { class: cls, attrs }, rowContent(row, model, nowSeconds));
}

// What the window holds now, so that a scroll step only adds the rows,
// nodes and rails that came into the band and removes those that left it:
// rebuilding the whole band made every step lay out and paint some fifty
// rows again. Anything else (a new model, lanes, selection) redraws whole.
/**
 * @typedef {object} Shown
 * @property {GraphModel} model
 * @property {LaneGeometry} lanes
 * @property {number} selectedRow
 * @property {number} start
 * @property {number} end
 * @property {SVGRectElement | null} fold
 * @property {SVGGElement} edgeLayer
 * @property {SVGGElement} nodeLayer
 * @property {[number, SVGPathElement][]} edges Edge index and its path, in edge-list order.
 * @property {Map<number, [HTMLElement, SVGCircleElement]>} rows
 */
/** @type {Shown | null} */
let shown = null;

// `appended`: the model grew in place, so rails may enter the band even where
// its rows did not change.
export function renderGraphWindow({ appended = false } = {}) {
  const model = graphState;
  if (!model) return;
  const viewport = $('graph-viewport');
  const rails = $('graph-rails');
  fitLanes(viewport, model);
  const { start, end } = visibleRowRange(viewport.scrollTop, ROW_H, viewport.clientHeight, model.totalRows, ROW_BUFFER);
  // Within a screen of the last row, older commits are wanted.
  const screen = viewport.clientHeight;
  if (screen > 0 && viewport.scrollTop + 2 * screen >= model.totalRows * ROW_H) onNearEnd();
  // Most scroll events move within the band drawn: nothing to do, and the
  // document is not touched (even rewriting equal attributes costs a style pass).
  let band = shown;
  const sameDrawing = band !== null && band.model === model && band.lanes === lanes && band.selectedRow === selectedRow;
  if (band !== null && sameDrawing && band.start === start && band.end === end && !appended) return;

  // The layer covers the band only; its view box keeps the rows' coordinates.
  const top = start * ROW_H;
  const height = (end - start) * ROW_H;
  rails.style.top = `${top}px`;
  rails.setAttribute('width', String(lanes.width));
  rails.setAttribute('height', String(height));
  rails.setAttribute('viewBox', `0 ${top} ${lanes.width} ${Math.max(1, height)}`);

  if (band === null || !sameDrawing) {
    clear(rails);
    clear($('graph-rows'));
    band = shown = {
      model,
      lanes,
      selectedRow,
      start: 0,
      end: 0,
      fold: lanes.folded > 0 ? rails.appendChild(foldMark()) : null,
      edgeLayer: rails.appendChild(svg('g', { class: 'rail-layer' })),
      // Nodes after every rail, so they lie on top.
      nodeLayer: rails.appendChild(svg('g', { class: 'node-layer' })),
      edges: [],
      rows: new Map(),
    };
  }
  if (band.fold) {
    band.fold.setAttribute('y', String(top));
    band.fold.setAttribute('height', String(height));
  }
  updateRails(band, model, start, end);
  updateRows(band, model, start, end);
  band.start = start;
  band.end = end;
  pointAtSelection(viewport, band);
}

// The list keeps the focus; the selected row is its active descendant while
// it is drawn, and the attribute is only written when that changes.
let activeDescendant = '';
/**
 * @param {HTMLElement} viewport
 * @param {Shown} band
 */
function pointAtSelection(viewport, band) {
  const id = band.rows.has(selectedRow) ? `g-row-${selectedRow}` : '';
  if (id === activeDescendant) return;
  activeDescendant = id;
  if (id === '') viewport.removeAttribute('aria-activedescendant');
  else viewport.setAttribute('aria-activedescendant', id);
}

// Rails in edge-list order: the kept ones stay, new ones go in their place.
/**
 * @param {Shown} shown
 * @param {GraphModel} model
 * @param {number} start
 * @param {number} end
 */
function updateRails(shown, model, start, end) {
  const old = shown.edges;
  /** @type {[number, SVGPathElement][]} */
  const next = [];
  let a = 0;
  const { edges } = model;
  // Edges run in the order of their child's row, and none reaches further
  // down than maxSpan rows: those of children above start - maxSpan end above
  // the band (or are stubs, 1.4 rows long), so the search starts there.
  let k = firstEdgeFrom(edges, start - model.maxSpan);
  for (; k < edges.length; k++) {
    const edge = edges[k];
    if (edge.fromRow > end) break;
    if (edge.toRow !== null && edge.toRow < start) continue;
    while (a < old.length && old[a][0] < k) old[a++][1].remove();
    if (a < old.length && old[a][0] === k) {
      next.push(old[a++]);
      continue;
    }
    const node = railPath(edge);
    shown.edgeLayer.insertBefore(node, a < old.length ? old[a][1] : null);
    next.push([k, node]);
  }
  while (a < old.length) old[a++][1].remove();
  shown.edges = next;
}

// The first edge whose child's row is at or below `row` (edges run in the
// order of their child's row).
/**
 * @param {readonly ViewEdge[]} edges
 * @param {number} row
 */
function firstEdgeFrom(edges, row) {
  let lo = 0;
  let hi = edges.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (edges[mid].fromRow < row) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Rows and their nodes in row order; the kept ones form one block.
/**
 * @param {Shown} shown
 * @param {GraphModel} model
 * @param {number} start
 * @param {number} end
 */
function updateRows(shown, model, start, end) {
  const rowsLayer = $('graph-rows');
  for (const [i, pair] of shown.rows) {
    if (i >= start && i < end) continue;
    pair[0].remove();
    pair[1].remove();
    shown.rows.delete(i);
  }
  const keptStart = Math.max(start, shown.start);
  const keptEnd = Math.min(end, shown.end);
  const kept = keptStart < keptEnd;
  const above = [document.createDocumentFragment(), document.createDocumentFragment()];
  const below = [document.createDocumentFragment(), document.createDocumentFragment()];
  const nowSeconds = Date.now() / 1000;
  for (let i = start; i < end; i++) {
    if (shown.rows.has(i)) continue;
    const row = model.rowsData[i];
    /** @type {[HTMLElement, SVGCircleElement]} */
    const pair = [graphRow(row, model, nowSeconds), nodeCircle(row)];
    shown.rows.set(i, pair);
    const into = kept && i < keptStart ? above : below;
    into[0].append(pair[0]);
    into[1].append(pair[1]);
  }
  rowsLayer.insertBefore(above[0], rowsLayer.firstChild);
  shown.nodeLayer.insertBefore(above[1], shown.nodeLayer.firstChild);
  rowsLayer.append(below[0]);
  shown.nodeLayer.append(below[1]);
}

// The last slot, shared by the folded lanes, is marked by a band under the
// rails with a tooltip saying how many lanes it holds.
function foldMark() {
  const x = laneX(lanes.slots - 1);
  const mark = svg('rect', { class: 'lane-fold', x: x - lanes.gap / 2, y: 0, width: lanes.gap, height: 0 });
  const title = svg('title');
  title.textContent = `${formatCount(lanes.folded)} lanes folded here`;
  mark.append(title);
  return mark;
}

// Marks the rows of the commits a search found (null: none), in the rows
// drawn now and in every row drawn later; the band is not rebuilt.
/** @param {ReadonlySet<string> | null} ids */
export function markMatches(ids) {
  matchIds = ids;
  if (shown === null) return;
  for (const [i, [node]] of shown.rows) {
    const row = shown.model.rowsData[i];
    const on = ids !== null && row?.kind === 'commit' && row.id !== null && ids.has(row.id);
    if (node.classList.contains('match') !== on) node.classList.toggle('match', on);
  }
}

// ---------------------------------------------------------------- input

/** @param {MouseEvent} event */
function onRowsClick(event) {
  if (!graphState) return;
  const rowNode = closest(event.target, '.graph-row');
  if (!rowNode) return;
  const idx = Number(rowNode.dataset.row);
  if (graphState.rowsData[idx]?.kind === 'wip') {
    $('working-tree').scrollIntoView({ behavior: reducedMotion() ? 'auto' : 'smooth', block: 'start' });
    return;
  }
  selectRow(idx);
}

const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

/** @type {(move: Move) => void} */
let onTravel = () => {};

/** @param {KeyboardEvent} event */
function onViewportKey(event) {
  if (!graphState || graphState.totalRows === 0) return;
  const move = moveForKey(event);
  if (move === null) return;
  event.preventDefault();
  const idx = rowMove(graphState.totalRows, move);
  if (idx === null) {
    onTravel(move);
    return;
  }
  ensureRowVisible(idx);
  selectRow(idx);
}

// The row a move by position picks, or null for a move by commit. Down with
// nothing selected picks the first row, Up the last.
/**
 * @param {number} totalRows
 * @param {Move} move
 * @returns {number | null}
 */
function rowMove(totalRows, move) {
  const last = totalRows - 1;
  const screen = Math.max(1, Math.floor($('graph-viewport').clientHeight / ROW_H) - 1);
  const from = Math.max(0, selectedRow);
  switch (move) {
    case 'down': return Math.min(last, selectedRow + 1);
    case 'up': return selectedRow < 0 ? last : Math.max(0, selectedRow - 1);
    case 'pageDown': return Math.min(last, from + screen);
    case 'pageUp': return Math.max(0, from - screen);
    case 'first': return 0;
    case 'last': return last;
    default: return null;
  }
}

// Scrolls to a row and selects it, as a key does.
/**
 * @param {number} idx
 * @param {Step} [step]
 */
export function revealRow(idx, step = 'new') {
  ensureRowVisible(idx);
  selectRow(idx, step);
}

export const focusList = () => $('graph-viewport').focus();
export const focusDateBox = () => $('goto-date').focus();

/** @param {GraphHooks} hooks */
export function initGraphView(hooks) {
  onSelect = hooks.onSelect;
  onNearEnd = hooks.onNearEnd;
  onTravel = hooks.onTravel;
  moreButton().addEventListener('click', () => hooks.onNearEnd());
  const toggle = /** @type {HTMLInputElement} */ ($('first-parent'));
  toggle.addEventListener('change', () => hooks.onFirstParent(toggle.checked));
  const dateBox = /** @type {HTMLInputElement} */ ($('goto-date'));
  $('goto-date-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (dateBox.value !== '') hooks.onGoToDate(dateBox.value);
  });
  const viewport = $('graph-viewport');
  viewport.addEventListener('scroll', () => renderGraphWindow(), { passive: true });
  viewport.addEventListener('keydown', onViewportKey);
  $('graph-rows').addEventListener('click', onRowsClick);
  // The viewport's own size decides the band and the gutter: a window resize,
  // a layout breakpoint or the tab being shown (its size goes from 0 to its
  // real one) all change it, so no caller needs to ask for a redraw.
  new ResizeObserver(() => renderGraphWindow()).observe(viewport);
}
