// @ts-check
// Pure view models for the commit graph (lane layout) and the references
// sidebar: no document access, no command calls, no clock. Ids are opaque map
// keys here; no repository text is interpreted. Parameters are typed as the
// page passes them; malformed values (tests feed them) are still dropped.

/** @typedef {import('./records.js').CommitInfo} CommitInfo */
/** @typedef {import('./records.js').RefEntry} RefEntry */
/** @typedef {import('./records.js').RefTree} RefTree */

// Lane 0, the mainline, wears the page's accent colour.
export const LANE_PALETTE = Object.freeze([
  '#4f7cff',
  '#e0793c',
  '#3cae6b',
  '#c14fd6',
  '#d6b83c',
  '#3cc0c1',
  '#e05c7a',
  '#8a6de0',
]);

/**
 * @param {number} lane
 * @returns {string}
 */
export function laneColor(lane) {
  if (typeof lane !== 'number' || !Number.isFinite(lane) || lane < 0) return LANE_PALETTE[0];
  return LANE_PALETTE[Math.floor(lane) % LANE_PALETTE.length];
}

// One pass, newest first. Each active lane waits for one parent id; the
// lowest lane wins every tie because every lookup scans from lane 0.
/**
 * A commit's place: its lane and its row in the list (null id: an entry
 * without one, which gets a lane but no edges into it).
 * @typedef {object} LayoutRow
 * @property {string | null} id
 * @property {number} lane
 * @property {number} row
 */

/**
 * A rail from a commit to one of its parents; `toRow` is null for a parent
 * outside the list.
 * @typedef {object} LayoutEdge
 * @property {string | null} fromId
 * @property {string} toId
 * @property {number} fromLane
 * @property {number} toLane
 * @property {number} fromRow
 * @property {number | null} toRow
 */

/**
 * @typedef {object} GraphLayout
 * @property {LayoutRow[]} rows One per listed entry, in list order.
 * @property {LayoutEdge[]} edges
 * @property {number} laneCount
 */

/**
 * A layout that can be continued: the layout so far plus what the pass needs
 * to go on (the parent each lane waits for and the edges waiting in it,
 * where each id was met).
 * @typedef {object} GrowingLayout
 * @property {LayoutRow[]} rows
 * @property {LayoutEdge[]} edges
 * @property {number} laneCount
 * @property {(string | null)[]} lanes The parent id each lane waits for; null: free.
 * @property {number[][]} laneEdges The edges waiting in each lane, ended together when its parent comes.
 * @property {Map<string, number>} indexOf The last row of each id met.
 */

/** @returns {GrowingLayout} */
export function startCommitGraph() {
  return { rows: [], edges: [], laneCount: 0, lanes: [], laneEdges: [], indexOf: new Map() };
}

// Free slots hold null; ids are strings, so a free slot never matches one.
/** @param {GrowingLayout} layout */
function firstFreeLane({ lanes, laneEdges }) {
  const free = lanes.indexOf(null);
  if (free !== -1) return free;
  lanes.push(null);
  laneEdges.push([]);
  return lanes.length - 1;
}

/**
 * Lays out `commits` as the continuation of the list `layout` was made from,
 * in place: rows and edges are appended, and edges whose parent arrives
 * become resolved. The result equals buildCommitGraph of the whole list.
 * Answers the indices of the earlier edges this resolved. With `firstParent`
 * only each commit's first parent is followed (a first-parent chain, whose
 * other parents never come, would otherwise keep a lane waiting for each).
 * @param {GrowingLayout} layout
 * @param {readonly CommitInfo[]} commits newest first
 * @param {{firstParent?: boolean}} [opts]
 * @returns {number[]}
 */
export function extendCommitGraph(layout, commits, { firstParent = false } = {}) {
  const list = Array.isArray(commits) ? commits : [];
  const { rows, edges, lanes, laneEdges, indexOf } = layout;
  const firstNew = edges.length;
  /** @type {number[]} */
  const resolved = [];
  let highest = layout.laneCount - 1;

  for (let n = 0; n < list.length; n++) {
    const i = rows.length;
    const c = list[n];
    const id = c && typeof c.id === 'string' ? c.id : null;
    const parents = c && Array.isArray(c.parents) ? c.parents : [];
    const followed = firstParent ? Math.min(1, parents.length) : parents.length;

    let lane = id === null ? -1 : lanes.indexOf(id);
    if (lane === -1) {
      lane = firstFreeLane(layout);
    } else {
      // The rails waiting for this commit converge into its lane. A lane is
      // given a parent only when none waits for it, so this is the one lane
      // holding the id, and its list every edge still waiting for it.
      const ending = laneEdges[lane];
      for (let e = 0; e < ending.length; e++) {
        const k = ending[e];
        edges[k].toRow = i;
        if (k < firstNew) resolved.push(k);
      }
      ending.length = 0;
      lanes[lane] = null;
    }
    if (id !== null) {
      // An edge names the last row of its parent's id, as in a whole layout:
      // when the id comes again (only a malformed list repeats one), so does
      // every edge to it. Setting an id already held leaves the size alone.
      const held = indexOf.size;
      indexOf.set(id, i);
      if (indexOf.size === held) {
        for (let k = 0; k < edges.length; k++) {
          if (edges[k].toId !== id || edges[k].toRow === i) continue;
          edges[k].toRow = i;
          if (k < firstNew) resolved.push(k);
        }
      }
    }
    if (lane > highest) highest = lane;
    rows.push({ id, lane, row: i });

    for (let k = 0; k < followed; k++) {
      const p = parents[k];
      // A parent that is not an id names no commit: no edge, no lane.
      if (typeof p !== 'string') continue;
      let toLane = lanes.indexOf(p);
      if (toLane === -1) {
        toLane = k === 0 && lanes[lane] === null ? lane : firstFreeLane(layout);
        lanes[toLane] = p;
      }
      if (toLane > highest) highest = toLane;
      // A parent met before its child (a malformed list) has a row already,
      // and still waits in its lane in case it comes again.
      const toRow = indexOf.get(p);
      laneEdges[toLane].push(edges.length);
      edges.push({ fromId: id, toId: p, fromLane: lane, toLane, fromRow: i, toRow: toRow === undefined ? null : toRow });
    }
  }
  layout.laneCount = highest + 1;
  return resolved;
}

/**
 * @param {readonly CommitInfo[]} commits newest first
 * @returns {GraphLayout}
 */
export function buildCommitGraph(commits) {
  const layout = startCommitGraph();
  extendCommitGraph(layout, commits);
  return { rows: layout.rows, edges: layout.edges, laneCount: layout.laneCount };
}

// Where lanes go in a gutter that may be at most `maxWidth` pixels wide. A
// layout that fits keeps its spacing. A wider one is compressed, down to
// `minGap`; lanes past what fits at that spacing share the last slot (folded),
// so every node stays inside the gutter whatever the lane count. Spacings are
// whole or half pixels, so every coordinate is an exact decimal.
/**
 * Lanes past `slots - 1` are drawn in the last slot; `folded` counts the
 * lanes sharing it (0 when none is folded).
 * @typedef {object} LaneGeometry
 * @property {number} gap Pixels between neighbouring slots.
 * @property {number} slots
 * @property {number} folded
 * @property {number} width The gutter's width.
 */

/**
 * @param {number} laneCount
 * @param {number} maxWidth
 * @param {{pad?: number, gap?: number, minGap?: number}} [spacing]
 * @returns {LaneGeometry}
 */
export function laneGeometry(laneCount, maxWidth, { pad = 14, gap = 18, minGap = 6 } = {}) {
  const lanes = typeof laneCount === 'number' && laneCount >= 1 ? Math.floor(laneCount) : 1;
  const natural = 2 * pad + (lanes - 1) * gap;
  if (lanes === 1 || !(maxWidth < natural)) return { gap, slots: lanes, folded: 0, width: natural };
  const room = Math.max(0, maxWidth - 2 * pad);
  const fitted = Math.floor((room / (lanes - 1)) * 2) / 2;
  if (fitted >= minGap) return { gap: fitted, slots: lanes, folded: 0, width: 2 * pad + (lanes - 1) * fitted };
  const slots = Math.max(2, Math.floor(room / minGap) + 1);
  return { gap: minGap, slots, folded: lanes - slots + 1, width: 2 * pad + (slots - 1) * minGap };
}

// The slot a lane is drawn in: its own, or the last one when it is folded.
/**
 * @param {LaneGeometry} geometry
 * @param {number} lane
 * @returns {number}
 */
export function laneSlot(geometry, lane) {
  const l = typeof lane === 'number' && lane > 0 ? Math.floor(lane) : 0;
  return Math.min(l, geometry.slots - 1);
}

/** @type {(v: unknown) => boolean} */
const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

/**
 * The rows to draw, `start` included, `end` excluded.
 * @typedef {object} RowRange
 * @property {number} start
 * @property {number} end
 */

/**
 * @param {number} scrollTop
 * @param {number} rowHeight
 * @param {number} viewportHeight
 * @param {number} totalRows
 * @param {number} [buffer] rows drawn beyond each edge of the viewport
 * @returns {RowRange}
 */
export function visibleRowRange(scrollTop, rowHeight, viewportHeight, totalRows, buffer = 10) {
  if (!positive(totalRows)) return { start: 0, end: 0 };
  const total = Math.floor(totalRows);
  const h = positive(rowHeight) ? rowHeight : 1;
  const top = positive(scrollTop) ? scrollTop : 0;
  const height = positive(viewportHeight) ? viewportHeight : 0;
  const pad = typeof buffer === 'number' && Number.isFinite(buffer) && buffer >= 0 ? Math.floor(buffer) : 0;
  const first = Math.floor(top / h);
  const last = Math.ceil((top + height) / h);
  const start = Math.max(0, first - pad);
  const end = Math.max(start, Math.min(total, last + pad));
  return { start, end };
}

// ---------------------------------------------------------------- references

/** @type {(list: readonly RefEntry[] | undefined) => RefEntry[]} */
const usableEntries = (list) =>
  (Array.isArray(list) ? list : []).filter((e) => e && typeof e.name === 'string' && e.name !== '');

/** @type {(entry: RefEntry) => string | null} */
const targetOf = (entry) => (typeof entry.target === 'string' && entry.target !== '' ? entry.target : null);

// "origin/feature/x" is remote "origin", short name "feature/x".
/**
 * @param {string} name
 * @returns {{remote: string, short: string}}
 */
function splitRemoteName(name) {
  const slash = name.indexOf('/');
  if (slash > 0) return { remote: name.slice(0, slash), short: name.slice(slash + 1) };
  return { remote: '(remote)', short: name };
}

/**
 * A branch or tag of the sidebar.
 * @typedef {object} RefItem
 * @property {string} name
 * @property {string | null} target
 * @property {boolean} is_head
 */

/**
 * A remote-tracking branch: `short` is its name without the remote's.
 * @typedef {object} RemoteRef
 * @property {string} name
 * @property {string} short
 * @property {string | null} target
 */

/**
 * @typedef {object} RemoteGroup
 * @property {string} remote
 * @property {RemoteRef[]} refs
 */

/**
 * The sidebar's model; remotes in the order they first appear.
 * @typedef {object} RefTreeModel
 * @property {RefItem[]} branches
 * @property {RemoteGroup[]} remotes
 * @property {RefItem[]} tags
 */

/**
 * @param {RefTree | null | undefined} tree
 * @returns {RefTreeModel}
 */
export function buildRefTree(tree) {
  /** @type {Partial<RefTree>} */
  const source = tree !== null && typeof tree === 'object' ? tree : {};
  const branches = usableEntries(source.local).map((e) => ({ name: e.name, target: targetOf(e), is_head: Boolean(e.is_head) }));
  const tags = usableEntries(source.tags).map((e) => ({ name: e.name, target: targetOf(e), is_head: false }));
  /** @type {RemoteGroup[]} */
  const remotes = [];
  /** @type {Map<string, RemoteGroup>} */
  const byRemote = new Map();
  for (const e of usableEntries(source.remotes)) {
    const { remote, short } = splitRemoteName(e.name);
    let group = byRemote.get(remote);
    if (!group) {
      group = { remote, refs: [] };
      byRemote.set(remote, group);
      remotes.push(group);
    }
    group.refs.push({ name: e.name, short, target: targetOf(e) });
  }
  return { branches, remotes, tags };
}
