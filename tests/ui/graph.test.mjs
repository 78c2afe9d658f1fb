// The pure graph models: lane layout, lane colours, the visible row range, the
// references tree, and the graph view's model helpers (no document needed).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  LANE_PALETTE,
  buildCommitGraph,
  buildRefTree,
  extendCommitGraph,
  laneColor,
  laneGeometry,
  laneSlot,
  startCommitGraph,
  visibleRowRange,
} from '../../ui/graph.js';
import {
  buildGraphModel,
  buildRefBadgeMap,
  edgePathD,
  graphSubheading,
  gutterBudget,
  modelRowOf,
  relativeTime,
} from '../../ui/views/graph.js';

const c = (id, ...parents) => ({ id, parents });
// An edge as "from>to fromLane>toLane toRow".
const edgeText = (e) => `${e.fromId}>${e.toId} ${e.fromLane}>${e.toLane} ${e.toRow}`;

// With ids unique, every resolved edge ends in its parent's lane.
function checkInvariants(layout, name, uniqueIds = true) {
  for (const r of layout.rows) assert.ok(r.lane >= 0 && r.lane < layout.laneCount, `${name}: row lane in range`);
  for (const e of layout.edges) {
    assert.ok(e.toLane >= 0 && e.toLane < layout.laneCount, `${name}: edge lane in range`);
    if (uniqueIds && e.toRow !== null) assert.equal(layout.rows[e.toRow].lane, e.toLane, `${name}: edge ends in its parent's lane`);
  }
}

describe('buildCommitGraph', () => {
  // [name, commits, lanes by row, edges, laneCount]
  const layouts = [
    ['empty list', [], [], [], 0],
    ['single root', [c('a')], [0], [], 1],
    ['linear', [c('c', 'b'), c('b', 'a'), c('a')], [0, 0, 0], ['c>b 0>0 1', 'b>a 0>0 2'], 1],
    [
      'merge with a feature branch',
      [c('merge', 'second', 'feature'), c('feature', 'second'), c('second', 'first'), c('first')],
      [0, 1, 0, 0],
      ['merge>second 0>0 2', 'merge>feature 0>1 1', 'feature>second 1>0 2', 'second>first 0>0 3'],
      2,
    ],
    [
      'two tips sharing a parent',
      [c('xTip', 'base'), c('yTip', 'base'), c('base')],
      [0, 1, 0],
      ['xTip>base 0>0 2', 'yTip>base 1>0 2'],
      2,
    ],
    [
      'disjoint histories',
      [c('H1', 'A'), c('H2', 'B'), c('A'), c('B')],
      [0, 1, 0, 1],
      ['H1>A 0>0 2', 'H2>B 1>1 3'],
      2,
    ],
    ['parent outside the list', [c('only', 'gone')], [0], ['only>gone 0>0 null'], 1],
    [
      'octopus merge',
      [c('m', 'p0', 'p1', 'p2'), c('p0'), c('p1'), c('p2')],
      [0, 0, 1, 2],
      ['m>p0 0>0 1', 'm>p1 0>1 2', 'm>p2 0>2 3'],
      3,
    ],
    [
      'a freed lane is reused',
      [c('M', 'B', 'F'), c('F', 'B'), c('B', 'A'), c('N', 'A'), c('A')],
      [0, 1, 0, 1, 0],
      ['M>B 0>0 2', 'M>F 0>1 1', 'F>B 1>0 2', 'B>A 0>0 4', 'N>A 1>0 4'],
      2,
    ],
    [
      'first parent already carried by another lane',
      [c('X', 'B'), c('M', 'B', 'F'), c('F'), c('B')],
      [0, 1, 1, 0],
      ['X>B 0>0 3', 'M>B 1>0 3', 'M>F 1>1 2'],
      2,
    ],
    [
      'a first parent goes straight down its child\'s lane though a lower lane is free',
      [c('X', 'P'), c('Y', 'Q'), c('Z', 'R'), c('P'), c('R', 'S'), c('Q'), c('S')],
      [0, 1, 2, 0, 2, 1, 2],
      ['X>P 0>0 3', 'Y>Q 1>1 5', 'Z>R 2>2 4', 'R>S 2>2 6'],
      3,
    ],
    [
      'a lane waiting outside the list stays taken',
      [c('t1', 'outside'), c('t2', 'b'), c('b')],
      [0, 1, 1],
      ['t1>outside 0>0 null', 't2>b 1>1 2'],
      2,
    ],
  ];

  for (const [name, commits, lanes, edges, laneCount] of layouts) {
    test(name, () => {
      const layout = buildCommitGraph(commits);
      assert.deepEqual(layout.rows.map((r) => r.lane), lanes);
      assert.deepEqual(layout.rows.map((r) => r.row), lanes.map((_, i) => i));
      assert.deepEqual(layout.rows.map((r) => r.id), commits.map((x) => x.id));
      assert.deepEqual(layout.edges.map(edgeText), edges);
      assert.equal(layout.laneCount, laneCount);
      for (const e of layout.edges) assert.equal(e.fromRow, commits.findIndex((x) => x.id === e.fromId));
      checkInvariants(layout, name);
    });
  }

  test('input that is not a list lays out nothing', () => {
    for (const input of [undefined, null, 42, 'abc', { commits: [] }]) {
      assert.deepEqual(buildCommitGraph(input), { rows: [], edges: [], laneCount: 0 });
    }
  });

  // [name, commits, lanes by row, edges, laneCount]
  const malformed = [
    ['a null entry is a commit without id or parents', [c('a', 'b'), null, c('b')], [0, 1, 0], ['a>b 0>0 2'], 2],
    ['a missing id takes a free lane and keeps its parents', [{ parents: ['b'] }, c('b')], [0, 0], ['null>b 0>0 1'], 1],
    ['a numeric id is no id', [{ id: 7, parents: [] }, c('7')], [0, 0], [], 1],
    ['parents that are not a list count as none', [{ id: 'a', parents: 'b' }, { id: 'b', parents: { 0: 'x' } }], [0, 0], [], 1],
    ['parent entries that are not ids are skipped', [c('a', null, 5, 'b'), c('b')], [0, 0], ['a>b 0>0 1'], 1],
    // The later duplicate owns the id: edges point at it; the earlier one
    // frees the lane waiting for the id, as any commit would.
    ['duplicate ids', [c('a', 'd'), c('d', 'x'), c('d'), c('x')], [0, 0, 1, 0], ['a>d 0>0 2', 'd>x 0>0 3'], 2],
  ];
  for (const [name, commits, lanes, edges, laneCount] of malformed) {
    test(name, () => {
      const layout = buildCommitGraph(commits);
      assert.deepEqual(layout.rows.map((r) => r.lane), lanes);
      assert.deepEqual(layout.edges.map(edgeText), edges);
      assert.equal(layout.laneCount, laneCount);
      checkInvariants(layout, name, false);
    });
  }

  test('does not change its input', () => {
    const commits = [c('m', 'a', 'b'), c('b', 'a'), c('a')];
    const copy = structuredClone(commits);
    buildCommitGraph(commits);
    assert.deepEqual(commits, copy);
  });

  test('a long merge-rich history keeps every edge downwards and every lane in range', () => {
    // Deterministic: a mainline with a topic branch merged every few commits.
    const commits = [];
    let serial = 0;
    const next = () => `c${serial++}`;
    let main = next();
    commits.push({ id: main, parents: [] });
    for (let round = 0; round < 200; round++) {
      const topic = [];
      let base = main;
      for (let k = 0; k < 1 + (round % 4); k++) {
        const id = next();
        commits.push({ id, parents: [base] });
        topic.push(id);
        base = id;
      }
      const mid = next();
      commits.push({ id: mid, parents: [main] });
      main = next();
      commits.push({ id: main, parents: [mid, base] });
    }
    // open_repo's order: newest first, every parent after its children.
    commits.reverse();
    const layout = buildCommitGraph(commits);
    checkInvariants(layout, 'long history');
    for (const e of layout.edges) assert.ok(e.toRow > e.fromRow);
    // HEAD's first-parent chain stays in lane 0.
    const byId = new Map(commits.map((x, i) => [x.id, i]));
    for (let id = commits[0].id; id; id = commits[byId.get(id)].parents[0]) {
      assert.equal(layout.rows[byId.get(id)].lane, 0, id);
    }
    assert.equal(layout.laneCount, 2);
  });
});

describe('extendCommitGraph', () => {
  // A seeded history of a mainline and up to `width` topic branches, forking
  // and merging at random, newest first like open_repo's answer.
  function randomHistory(seed, count, width) {
    let state = seed;
    const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
    const tips = [null];
    const commits = [];
    for (let i = 0; i < count; i++) {
      const b = Math.floor(random() * tips.length);
      const parents = tips[b] === null ? [] : [tips[b]];
      if (tips.length > 1 && random() < 0.15) {
        const other = (b + 1 + Math.floor(random() * (tips.length - 1))) % tips.length;
        if (tips[other] !== null) parents.push(tips[other]);
        if (other !== 0) tips.splice(other, 1);
      }
      const id = `h${i}`;
      commits.push({ id, parents });
      const at = tips.indexOf(tips[b]);
      if (at >= 0) tips[at] = id;
      if (tips.length < width && random() < 0.1) tips.push(id);
    }
    return commits.reverse();
  }

  // The layout's rules written plainly, whole list at once and every id in
  // a map, as the page first laid lanes out: the continued layout, with its
  // edges waiting in lanes, must equal it.
  function plainLayout(commits, firstParent) {
    const rows = [];
    const edges = [];
    const lanes = [];
    const lastRow = new Map();
    const free = () => {
      const at = lanes.indexOf(null);
      return at !== -1 ? at : lanes.push(null) - 1;
    };
    let highest = -1;
    (Array.isArray(commits) ? commits : []).forEach((entry, i) => {
      const id = entry && typeof entry.id === 'string' ? entry.id : null;
      const all = entry && Array.isArray(entry.parents) ? entry.parents : [];
      let lane = id === null ? -1 : lanes.indexOf(id);
      if (lane === -1) lane = free();
      for (let l = 0; l < lanes.length; l++) if (id !== null && lanes[l] === id) lanes[l] = null;
      lanes[lane] = null;
      if (id !== null) {
        lastRow.set(id, i);
        for (const e of edges) if (e.toId === id) e.toRow = i;
      }
      highest = Math.max(highest, lane);
      rows.push({ id, lane, row: i });
      (firstParent ? all.slice(0, 1) : all).forEach((p, k) => {
        if (typeof p !== 'string') return;
        let toLane = lanes.indexOf(p);
        if (toLane === -1) {
          toLane = k === 0 && lanes[lane] === null ? lane : free();
          lanes[toLane] = p;
        }
        highest = Math.max(highest, toLane);
        edges.push({ fromId: id, toId: p, fromLane: lane, toLane, fromRow: i, toRow: lastRow.get(p) ?? null });
      });
    });
    return { rows, edges, laneCount: highest + 1 };
  }

  const c = (id, ...parents) => ({ id, parents });
  // [name, commits]: shapes where a page boundary matters, and malformed lists.
  const lists = [
    ['a parent on the next page', [c('a', 'b'), c('b', 'c'), c('c')]],
    ['a merge whose second parent comes pages later', [c('m', 'a', 'x'), c('a', 'b'), c('b', 'x'), c('x')]],
    ['a parent outside the list', [c('t1', 'outside'), c('t2', 'b'), c('b')]],
    ['duplicate ids across pages', [c('a', 'd'), c('d', 'x'), c('d'), c('x'), c('d')]],
    ['a parent met before its child', [c('p'), c('q', 'p'), c('r', 'p'), c('p')]],
    ['entries that are not commits', [c('a', 'b'), null, { parents: ['b'] }, c('b', null, 7), 42]],
    ['a parent named twice, and a commit naming itself', [c('a', 'b', 'b'), c('b', 'b', 'c'), c('c'), c('b')]],
    ['a merge of a branch held in a lane above it', [c('t', 'x'), c('m', 'y', 'x'), c('y', 'x'), c('x')]],
    ['a branchy history', randomHistory(7, 400, 6)],
    ['a wide history', randomHistory(11, 1500, 40)],
  ];

  for (const [name, commits] of lists) {
    test(`${name}: laid out page by page equals laid out at once, for every page size`, () => {
      for (const firstParent of [false, true]) {
        const whole = plainLayout(commits, firstParent);
        const how = (size) => `${name}, pages of ${size}${firstParent ? ', first parents' : ''}`;
        if (!firstParent) assert.deepEqual(buildCommitGraph(commits), whole, how(commits.length));
        for (const size of [1, 2, 3, 7, 64, commits.length]) {
          const layout = startCommitGraph();
          for (let from = 0; from < commits.length; from += size) {
            const before = layout.edges.map((e) => e.toRow);
            const resolved = extendCommitGraph(layout, commits.slice(from, from + size), { firstParent });
            // It names exactly the earlier edges whose parent row it changed.
            const changed = before.flatMap((row, k) => (layout.edges[k].toRow !== row ? [k] : []));
            assert.deepEqual([...new Set(resolved)].sort((a, b) => a - b), changed, how(size));
          }
          assert.deepEqual({ rows: layout.rows, edges: layout.edges, laneCount: layout.laneCount }, whole, how(size));
          // Where each id was last met, which the graph view finds rows by.
          const last = new Map(whole.rows.filter((r) => r.id !== null).map((r) => [r.id, r.row]));
          assert.deepEqual([...layout.indexOf].sort(), [...last].sort(), how(size));
        }
      }
    });
  }

  test('a page that is not a list adds nothing', () => {
    const layout = startCommitGraph();
    extendCommitGraph(layout, [c('a', 'b')]);
    for (const input of [undefined, null, 'abc', { commits: [] }]) assert.deepEqual(extendCommitGraph(layout, input), []);
    assert.deepEqual(layout.rows.length, 1);
    assert.deepEqual(extendCommitGraph(layout, [c('b')]), [0]);
    assert.equal(layout.edges[0].toRow, 1);
  });
});

describe('laneColor', () => {
  test('palette colours by lane, modulo eight', () => {
    assert.equal(LANE_PALETTE.length, 8);
    assert.equal(laneColor(0), '#4f7cff');
    assert.equal(laneColor(1), '#e0793c');
    assert.equal(laneColor(7), '#8a6de0');
    assert.equal(laneColor(8), laneColor(0));
    assert.equal(laneColor(13), laneColor(5));
    assert.notEqual(laneColor(0), laneColor(1));
  });

  test('a lane that is negative, not finite or missing gets lane 0 colour', () => {
    for (const lane of [-1, NaN, Infinity, undefined, null, '3']) assert.equal(laneColor(lane), '#4f7cff', String(lane));
  });
});

describe('visibleRowRange', () => {
  // [scrollTop, rowHeight, viewportHeight, totalRows, buffer, start, end]
  const cases = [
    [200, 20, 100, 1000, 2, 8, 17],
    [0, 20, 100, 1000, 5, 0, 10],
    [180, 20, 100, 10, 5, 4, 10],
    [0, 20, 100, 0, 5, 0, 0],
    [0, 20, 100, -5, 5, 0, 0],
    ['x', 0, undefined, 100, 3, 0, 3],
    [NaN, -4, -100, 100, 3, 0, 3],
    [100000, 20, 100, 10, 5, 4995, 4995], // scrolled past the last row: empty
    [0, 28, 480, NaN, 15, 0, 0],
    [0, 28, 480, 1000, -2, 0, 18],
    [0, 28, 480, 1000, NaN, 0, 18],
    [56, 28, 480, 1000, 15, 0, 35],
  ];
  for (const [top, h, vh, total, buffer, start, end] of cases) {
    test(`offset ${top}, row ${h}, viewport ${vh}, ${total} rows, buffer ${buffer}`, () => {
      assert.deepEqual(visibleRowRange(top, h, vh, total, buffer), { start, end });
    });
  }

  test('buffer defaults to 10', () => {
    assert.deepEqual(visibleRowRange(400, 20, 100, 1000), { start: 10, end: 35 });
  });
});

describe('laneGeometry', () => {
  // [lanes, max width, gap, slots, folded, width]
  const cases = [
    [1, 10, 18, 1, 0, 28], // one lane is never squeezed
    [3, 64, 18, 3, 0, 64], // fits exactly: the layout's own spacing
    [3, Infinity, 18, 3, 0, 64],
    [3, NaN, 18, 3, 0, 64], // no usable width: as it is
    [10, 100, 8, 10, 0, 100], // 72 px for 9 gaps
    [11, 100, 7, 11, 0, 98], // 7.2 rounds down to 7
    [13, 100, 6, 13, 0, 100], // exactly the floor
    [9, 85, 7, 9, 0, 84], // 57 / 8 = 7.125 -> 7
    [12, 100, 6.5, 12, 0, 99.5], // 72 / 11 = 6.55: half pixels
    [14, 100, 6, 13, 2, 100], // below the floor: lanes 12 and 13 share the last slot
    [94, 64, 6, 7, 88, 64],
    [94, 10, 6, 2, 93, 34], // never fewer than two slots
  ];
  test('fits, compresses down to the floor, then folds into the last slot', () => {
    for (const [lanes, max, gap, slots, folded, width] of cases) {
      assert.deepEqual(laneGeometry(lanes, max), { gap, slots, folded, width }, `${lanes} lanes in ${max} px`);
      if (Number.isFinite(max) && lanes > 1 && max >= 34) assert.ok(width <= max, 'within the width');
    }
  });
  test('bad lane counts are one lane', () => {
    for (const bad of [0, -3, NaN, null, undefined, '7']) assert.deepEqual(laneGeometry(bad, 40), { gap: 18, slots: 1, folded: 0, width: 28 });
  });
  test('lanes past the last slot are drawn in it; bad lanes in slot 0', () => {
    const g = laneGeometry(94, 64);
    assert.deepEqual([0, 3, 5, 6, 7, 93, -1, NaN, 2.7].map((l) => laneSlot(g, l)), [0, 3, 5, 6, 6, 6, 0, 0, 2]);
    assert.deepEqual([0, 2].map((l) => laneSlot(laneGeometry(3, 64), l)), [0, 2]);
  });
  test('the gutter budget leaves the row text its width and never drops below three full lanes', () => {
    assert.equal(gutterBudget(1000), 1000 - 520);
    assert.equal(gutterBudget(581), 64);
    assert.equal(gutterBudget(0), 64);
  });
});

describe('buildRefTree', () => {
  const empty = { branches: [], remotes: [], tags: [] };

  test('nothing usable gives three empty lists', () => {
    for (const input of [undefined, null, {}, { local: [], remotes: [], tags: [] }, 'refs', 42, { local: 'x', tags: {} }]) {
      assert.deepEqual(buildRefTree(input), empty);
    }
  });

  test('local branches keep order, head flag and target', () => {
    const tree = buildRefTree({
      local: [
        { name: 'main', target: 'aa', is_head: true },
        { name: 'dev', target: 'bb', is_head: false },
        { name: 'gone', target: '', is_head: 1 },
        { name: 'none' },
      ],
    });
    assert.deepEqual(tree.branches, [
      { name: 'main', target: 'aa', is_head: true },
      { name: 'dev', target: 'bb', is_head: false },
      { name: 'gone', target: null, is_head: true },
      { name: 'none', target: null, is_head: false },
    ]);
  });

  test('remotes group by the text before the first slash, in first-seen order', () => {
    const tree = buildRefTree({
      remotes: [
        { name: 'origin/main', target: '1' },
        { name: 'upstream/main', target: '2' },
        { name: 'origin/feature/x', target: '3' },
        { name: 'lonely', target: '4' },
        { name: '/rooted', target: null },
      ],
    });
    assert.deepEqual(tree.remotes, [
      {
        remote: 'origin',
        refs: [
          { name: 'origin/main', short: 'main', target: '1' },
          { name: 'origin/feature/x', short: 'feature/x', target: '3' },
        ],
      },
      { remote: 'upstream', refs: [{ name: 'upstream/main', short: 'main', target: '2' }] },
      {
        remote: '(remote)',
        refs: [
          { name: 'lonely', short: 'lonely', target: '4' },
          { name: '/rooted', short: '/rooted', target: null },
        ],
      },
    ]);
  });

  test('tags never count as head, and a missing target is null', () => {
    const tree = buildRefTree({ tags: [{ name: 'v1', target: 'aa', is_head: true }, { name: 'v2' }] });
    assert.deepEqual(tree.tags, [
      { name: 'v1', target: 'aa', is_head: false },
      { name: 'v2', target: null, is_head: false },
    ]);
  });

  test('entries that are null or lack a usable name are dropped from every list', () => {
    const junk = [null, undefined, 0, {}, { name: 5, target: 'x' }, { name: '', target: 'x' }, { target: 'x' }, 'main'];
    const tree = buildRefTree({
      local: [...junk, { name: 'ok', target: 't' }],
      remotes: [...junk, { name: 'o/ok', target: 't' }],
      tags: [...junk, { name: 'ok', target: 't' }],
    });
    assert.deepEqual(tree.branches.map((b) => b.name), ['ok']);
    assert.deepEqual(tree.remotes.map((r) => r.refs.map((x) => x.name)), [['o/ok']]);
    assert.deepEqual(tree.tags.map((t) => t.name), ['ok']);
  });

  test('targets that are not strings become null', () => {
    const tree = buildRefTree({ local: [{ name: 'a', target: 12 }, { name: 'b', target: { id: 'x' } }] });
    assert.deepEqual(tree.branches.map((b) => b.target), [null, null]);
  });
});

describe('graph view model', () => {
  const info = {
    commits: [
      { id: 'm', parents: ['b', 'f'], short_id: 'm', summary: 'merge', author: 'A', time: 3 },
      { id: 'f', parents: ['b'], summary: 'feature' },
      { id: 'b', parents: ['gone'], summary: 'base' },
    ],
    branches: [
      { name: 'main', target: 'm' },
      { name: 'topic', target: 'f' },
      { name: 'also-main', target: 'm' },
      { name: 'unborn', target: null },
    ],
  };

  test('without a work-in-progress row, rows and edges are the layout itself', () => {
    for (const status of [null, { clean: true }, { clean: 'no' }, 'dirty']) {
      const model = buildGraphModel(info, status);
      assert.equal(model.totalRows, 3);
      assert.equal(model.headRow, 0);
      assert.deepEqual(model.rowsData.map((r) => `${r.kind} ${r.id} ${r.lane} ${r.row}`), ['commit m 0 0', 'commit f 1 1', 'commit b 0 2']);
      assert.deepEqual(model.edges.map((e) => `${e.fromRow}>${e.toRow}`), ['0>2', '0>1', '1>2', '2>null']);
      assert.equal(model.laneCount, 2);
      assert.equal(model.gutterWidth, 46);
      assert.deepEqual(['m', 'f', 'b', 'gone'].map((id) => modelRowOf(model, id)), [0, 1, 2, -1]);
      assert.equal(graphSubheading(model), '3 commits shown');
    }
  });

  test('a dirty tree puts the work-in-progress row on top and moves everything down by one', () => {
    const model = buildGraphModel(info, { clean: false });
    assert.equal(model.totalRows, 4);
    assert.equal(model.headRow, 1);
    assert.deepEqual(model.rowsData.map((r) => `${r.kind} ${r.id} ${r.lane} ${r.row}`), ['wip undefined 0 0', 'commit m 0 1', 'commit f 1 2', 'commit b 0 3']);
    // The straight segment to HEAD first, then the layout's edges shifted
    // (an open edge stays open).
    assert.deepEqual(model.edges.map((e) => `${e.fromLane}>${e.toLane} ${e.fromRow}>${e.toRow}`), ['0>0 0>1', '0>0 1>3', '0>1 1>2', '1>0 2>3', '0>0 3>null']);
    assert.deepEqual(['m', 'f', 'b', 'gone'].map((id) => modelRowOf(model, id)), [1, 2, 3, -1]);
    assert.equal(graphSubheading(model), '3 commits shown · uncommitted changes at top');
  });

  test('empty histories', () => {
    const clean = buildGraphModel({ commits: [] }, { clean: true });
    assert.deepEqual([clean.totalRows, clean.headRow, clean.gutterWidth, clean.laneCount], [0, -1, 28, 1]);
    assert.equal(graphSubheading(clean), 'No commits.');
    const dirty = buildGraphModel({ commits: [] }, { clean: false });
    assert.deepEqual(dirty.rowsData.map((r) => r.kind), ['wip']);
    assert.deepEqual(dirty.edges, []);
    assert.equal(dirty.headRow, -1);
    assert.equal(graphSubheading(dirty), '0 commits shown · uncommitted changes at top');
    assert.equal(graphSubheading(buildGraphModel({ commits: [{ id: 'a', parents: [] }] }, null)), '1 commit shown');
  });

  test('bad records never throw', () => {
    for (const bad of [null, undefined, {}, { commits: 'x', branches: 7 }, { commits: [null, 5, { id: 3 }], branches: [null, { name: 1, target: 'x' }] }]) {
      const model = buildGraphModel(bad, { clean: false });
      assert.equal(model.rowsData[0].kind, 'wip');
      for (const r of model.rowsData.slice(1)) assert.equal(typeof r.commit, 'object');
    }
  });

  test('badges: local branches by target, in branch order', () => {
    const badges = buildRefBadgeMap(info.branches);
    assert.deepEqual([...badges], [['m', ['main', 'also-main']], ['f', ['topic']]]);
    assert.deepEqual([...buildRefBadgeMap(undefined)], []);
    assert.deepEqual([...buildRefBadgeMap([null, { name: 'x' }, { name: 5, target: 'a' }, { name: 'y', target: '' }])], []);
  });
});

describe('edgePathD', () => {
  test('straight in one lane, an S curve between lanes, numbers in shortest form', () => {
    assert.equal(edgePathD(14, 14, 14, 42), 'M 14 14 L 14 42');
    assert.equal(edgePathD(14, 14, 32, 70), 'M 14 14 C 14 42 32 42 32 70');
    assert.equal(edgePathD(32, 42, 14, 70), 'M 32 42 C 32 56 14 56 14 70');
    assert.equal(edgePathD(14, 14, 32, 43), 'M 14 14 C 14 28.5 32 28.5 32 43');
    assert.equal(edgePathD(14, 14, 14, 53.2), 'M 14 14 L 14 53.2');
  });
});

describe('relativeTime', () => {
  const now = 2_000_000_000;
  const day = 86400;
  // [age in seconds, label]
  const cases = [
    [0, 'just now'],
    [59, 'just now'],
    [60, '1 minute ago'],
    [119, '1 minute ago'],
    [120, '2 minutes ago'],
    [3600, '1 hour ago'],
    [2 * day, '2 days ago'],
    [7 * day, '1 week ago'],
    [29 * day, '4 weeks ago'],
    [30 * day, '1 month ago'],
    [364 * day, '12 months ago'],
    [365 * day, '1 year ago'],
    [3 * 365 * day, '3 years ago'],
    [-500, 'just now'],
  ];
  for (const [age, label] of cases) {
    test(`${age} s is "${label}"`, () => assert.equal(relativeTime(now - age, now), label));
  }
  test('a missing time is "just now", never "NaN"', () => {
    assert.equal(relativeTime(undefined, now), 'just now');
    assert.equal(relativeTime('soon', now), 'just now');
  });
});
