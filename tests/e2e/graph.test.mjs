// The commit graph view in Chromium against the real core: rails and nodes
// where the lane layout puts them, badges, the work-in-progress row,
// selection by pointer and keyboard, virtualisation of a long history, and
// bad input.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildCommitGraph, laneGeometry } from '../../ui/graph.js';
import { startBrowser } from '../support/browser.mjs';
import { git, invokeCli } from '../support/fixture.mjs';
import { invokeHolder, openAndSettle, selectedRows, waitAnswered } from '../support/page.mjs';
import { makeLongRepo, makeProjectRepo, makeWideRepo } from '../support/repos.mjs';

const LANE_COLOURS = ['#4f7cff', '#e0793c', '#3cae6b', '#c14fd6', '#d6b83c', '#3cc0c1', '#e05c7a', '#8a6de0'];
const X = (lane) => 14 + lane * 18;
const Y = (row) => row * 28 + 14;

let browser;
let project;
let dirty;
let long;
let wide;

before(async () => {
  browser = await startBrowser();
  project = makeProjectRepo();
  dirty = makeProjectRepo();
  writeFileSync(join(dirty, 'scratch.txt'), 'not yet committed\n');
  // More than the 2000 commits the page asks for: the last row's parent lies
  // outside the walked window.
  long = makeLongRepo(2010);
  // A hundred topic branches worked on at once: far more lanes than fit.
  wide = makeWideRepo({ commits: 2400, branches: 100 });
});
after(() => browser?.close());

const openRepoAnswer = (path) => invokeCli('open_repo', { path, limit: 2000 }).ok;

// The drawn window: nodes, rails and rows as plain records.
function drawn(page) {
  return page.evaluate(() => ({
    circles: [...document.querySelectorAll('#graph-rails circle')].map((c) => ({
      cx: c.getAttribute('cx'),
      cy: c.getAttribute('cy'),
      r: c.getAttribute('r'),
      cls: c.getAttribute('class'),
      style: c.getAttribute('style'),
    })),
    paths: [...document.querySelectorAll('#graph-rails path')].map((p) => ({
      d: p.getAttribute('d'),
      cls: p.getAttribute('class'),
      style: p.getAttribute('style'),
    })),
    rows: [...document.querySelectorAll('#graph-rows > .graph-row')].map((r) => ({
      row: Number(r.dataset.row),
      cls: r.className,
      style: r.getAttribute('style'),
      role: r.getAttribute('role'),
      aria: ['id', 'aria-posinset', 'aria-setsize', 'aria-selected'].map((a) => r.getAttribute(a)),
      spans: [...r.children].map((s) => [s.className, s.textContent]),
      metaTitle: r.querySelector('.g-meta')?.getAttribute('title') ?? null,
    })),
    sub: document.getElementById('graph-sub').textContent,
    railsWidth: document.getElementById('graph-rails').getAttribute('width'),
    railsHeight: document.getElementById('graph-rails').getAttribute('height'),
    viewBox: document.getElementById('graph-rails').getAttribute('viewBox'),
    rowsLeft: document.getElementById('graph-rows').style.left,
    spacerHeight: document.getElementById('graph-spacer').style.height,
  }));
}

const detailCalls = (page) =>
  page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'start' && e.cmd === 'commit_detail').map((e) => e.args.id));
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('drawing', () => {
  test('nodes, rails and layers follow the lane layout of the real history', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const info = openRepoAnswer(project);
    const layout = buildCommitGraph(info.commits);
    const got = await drawn(page);

    // The project's mainline stays in lane 0 and its branches need a second
    // and third lane.
    assert.equal(layout.laneCount, 3);
    for (let id = info.commits[0].id; id; ) {
      const i = info.commits.findIndex((c) => c.id === id);
      assert.equal(layout.rows[i].lane, 0);
      id = info.commits[i].parents[0];
    }

    const gutter = 28 + (layout.laneCount - 1) * 18;
    const height = info.commits.length * 28;
    assert.equal(got.railsWidth, String(gutter));
    assert.equal(got.railsHeight, String(height));
    assert.equal(got.viewBox, `0 0 ${gutter} ${height}`);
    assert.equal(got.rowsLeft, `${gutter}px`);
    assert.equal(got.spacerHeight, `${height}px`);
    assert.equal(got.sub, `${info.commits.length} commits shown`);

    // Every commit fits in the window: one node and one row each.
    assert.deepEqual(
      got.circles,
      layout.rows.map((r) => ({
        cx: String(X(r.lane)),
        cy: String(Y(r.row)),
        r: '4.5',
        cls: 'node',
        style: `stroke:${LANE_COLOURS[r.lane]};fill:${LANE_COLOURS[r.lane]}`,
      })),
    );
    const expectedPaths = layout.edges.map((e) => {
      const [x1, y1, x2, y2] = [X(e.fromLane), Y(e.fromRow), X(e.toLane), Y(e.toRow)];
      const d = x1 === x2 ? `M ${x1} ${y1} L ${x2} ${y2}` : `M ${x1} ${y1} C ${x1} ${(y1 + y2) / 2} ${x2} ${(y1 + y2) / 2} ${x2} ${y2}`;
      return { d, cls: 'rail', style: `stroke:${LANE_COLOURS[e.fromLane]}` };
    });
    assert.deepEqual(got.paths, expectedPaths);
    assert.ok(got.paths.some((p) => p.d.includes(' C ')), 'forks and merges are curves');

    assert.deepEqual(got.rows.map((r) => r.row), info.commits.map((_, i) => i));
    for (const r of got.rows) {
      const commit = info.commits[r.row];
      assert.equal(r.role, 'option');
      // The whole history is loaded here: its size is the row count.
      assert.deepEqual(r.aria, [`g-row-${r.row}`, String(r.row + 1), String(info.commits.length), 'false']);
      assert.equal(r.style, `top:${r.row * 28}px; height:28px`);
      assert.deepEqual(r.spans.at(-2), ['g-summary', commit.summary]);
      const [cls, meta] = r.spans.at(-1);
      assert.equal(cls, 'g-meta');
      assert.match(meta, new RegExp(`^${commit.short_id} · ${commit.author} · \\d+ (day|week|month)s? ago$`));
      assert.ok(r.metaTitle && r.metaTitle.length > 5, 'the commit time as a tooltip');
    }
    assert.deepEqual(page.pageErrors, []);
  });

  test('badges: "HEAD" first, then local branches in branch-list order; remotes and tags add none', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const info = openRepoAnswer(project);
    const { rows } = await drawn(page);
    const badgesOf = (i) => rows[i].spans.filter(([cls]) => cls.startsWith('g-badge')).map(([cls, t]) => `${cls}:${t}`);
    const local = (id) => info.branches.filter((b) => b.target === id).map((b) => `g-badge:${b.name}`);

    assert.deepEqual(badgesOf(0), ['g-badge head:HEAD', ...local(info.commits[0].id)]);
    assert.deepEqual(local(info.commits[0].id), ['g-badge:main', 'g-badge:next']);
    // The v0.2.0 merge carries a tag, upstream/main and release/0.2; only the
    // local branch shows.
    const release = info.commits.findIndex((c) => c.id === git(project, 'rev-parse', 'v0.2.0'));
    assert.deepEqual(badgesOf(release), ['g-badge:release/0.2']);
    const radar = info.commits.findIndex((c) => c.id === git(project, 'rev-parse', 'feature/radar'));
    assert.deepEqual(badgesOf(radar), ['g-badge:feature/radar']);
    const behind = info.commits.findIndex((c) => c.id === git(project, 'rev-parse', 'origin/main'));
    assert.deepEqual(badgesOf(behind), []);
    assert.equal(rows.filter((r) => r.spans.some(([, t]) => t === 'HEAD')).length, 1);
  });

  test('a dirty tree adds the work-in-progress row on top, joined to HEAD by a straight segment', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, dirty);
    const info = openRepoAnswer(dirty);
    const layout = buildCommitGraph(info.commits);
    const got = await drawn(page);

    assert.equal(got.sub, `${info.commits.length} commits shown · uncommitted changes at top`);
    assert.deepEqual(got.rows[0].spans, [['g-badge wip', 'WIP'], ['g-summary', 'Uncommitted changes'], ['g-meta', 'View working tree ↓']]);
    assert.equal(got.rows[0].cls, 'graph-row wip');
    assert.deepEqual(got.circles[0], { cx: '14', cy: '14', r: '4', cls: 'node node-wip', style: 'stroke:#4f7cff;fill:var(--bg)' });
    assert.deepEqual(got.paths[0], { d: 'M 14 14 L 14 42', cls: 'rail', style: 'stroke:#4f7cff' });
    // Everything else one row lower.
    assert.deepEqual(got.rows[1].spans[0], ['g-badge head', 'HEAD']);
    assert.equal(got.spacerHeight, `${(info.commits.length + 1) * 28}px`);
    assert.deepEqual(got.circles.slice(1).map((c) => c.cy), layout.rows.map((r) => String(Y(r.row + 1))));
    assert.equal(got.paths.length, layout.edges.length + 1);
    const firstEdge = layout.edges[0];
    assert.equal(got.paths[1].d.split(' ').slice(0, 3).join(' '), `M ${X(firstEdge.fromLane)} ${Y(firstEdge.fromRow + 1)}`);
  });

  test('a parent beyond the walked window ends in a dashed stub 39.2 pixels long', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    // Held, the next page cannot turn the stub into a rail yet.
    const holder = await invokeHolder(page);
    holder.hold((c) => c.cmd === 'history_page');
    await page.focus('#graph-viewport');
    await page.keyboard.press('ArrowUp');
    await nextFrame(page);
    const got = await drawn(page);
    const last = 1999 * 28 + 14;
    assert.ok(got.paths.some((p) => p.d === `M 14 ${last} L 14 ${last + 39.2}` && p.cls === 'rail rail-open'), JSON.stringify(got.paths.slice(-2)));
    assert.equal(got.sub, '2,000 commits shown');
  });
});

describe('selection', () => {
  test('pointer: a click on a row selects it and loads its detail; a click in the lane gutter does nothing', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const info = openRepoAnswer(project);

    const viewport = await page.locator('#graph-viewport').boundingBox();
    await page.mouse.click(viewport.x + 8, viewport.y + Y(3));
    await nextFrame(page);
    assert.deepEqual(await selectedRows(page), []);
    assert.deepEqual(await detailCalls(page), []);

    await page.locator('.graph-row[data-row="3"] .g-summary').click();
    assert.deepEqual(await selectedRows(page), [3]);
    assert.deepEqual(await detailCalls(page), [info.commits[3].id]);
    await page.locator('.graph-row[data-row="5"]').click();
    assert.deepEqual(await selectedRows(page), [5]);
    // Selecting the same commit again loads it again.
    await page.locator('.graph-row[data-row="5"]').click();
    assert.deepEqual(await detailCalls(page), [info.commits[3].id, info.commits[5].id, info.commits[5].id]);
  });

  test('keyboard: arrows from no selection, at both ends, and onto the work-in-progress row', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const info = openRepoAnswer(project);
    const last = info.commits.length - 1;
    await page.focus('#graph-viewport');
    // [key, selected row after it]
    const steps = [
      ['ArrowDown', 0],
      ['ArrowDown', 1],
      ['ArrowUp', 0],
      ['ArrowUp', 0],
    ];
    for (const [key, row] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await selectedRows(page), [row], key);
    }
    assert.deepEqual(await detailCalls(page), [0, 1, 0, 0].map((i) => info.commits[i].id));

    // ArrowUp with nothing selected picks the last row, ArrowDown there stays.
    await openAndSettle(page, project);
    assert.deepEqual(await selectedRows(page), []);
    await page.focus('#graph-viewport');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedRows(page), [last]);
    assert.deepEqual((await detailCalls(page)).slice(-2), [info.commits[last].id, info.commits[last].id]);

    // Keys the graph does not bind pass through.
    const scrolled = await page.evaluate(() => document.getElementById('graph-viewport').scrollTop);
    await page.keyboard.press('x');
    await nextFrame(page);
    assert.deepEqual(await selectedRows(page), [last]);
    assert.ok((await page.evaluate(() => document.getElementById('graph-viewport').scrollTop)) <= scrolled);

    // With a dirty tree, ArrowDown from nothing lands on the work-in-progress
    // row: highlighted, no detail requested.
    const dirtyPage = await browser.newPage();
    await openAndSettle(dirtyPage, dirty);
    await dirtyPage.focus('#graph-viewport');
    await dirtyPage.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedRows(dirtyPage), [0]);
    assert.deepEqual(await detailCalls(dirtyPage), []);
    await dirtyPage.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedRows(dirtyPage), [1]);
    assert.equal((await detailCalls(dirtyPage)).length, 1);
  });

  test('a click on the work-in-progress row scrolls to the working tree and keeps the selection', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 600 });
    await openAndSettle(page, dirty);
    // Stand in for the working-tree panel, which this view only scrolls to.
    await page.evaluate(() => (document.getElementById('working-tree').hidden = false));
    await page.locator('.graph-row[data-row="2"]').click();
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const before = await page.evaluate(() => document.getElementById('working-tree').getBoundingClientRect().top);
    assert.ok(before < 0, `the card starts scrolled away (${before})`);
    await page.locator('.graph-row.wip').click();
    await page.waitForFunction(() => Math.abs(document.getElementById('working-tree').getBoundingClientRect().top) < 2);
    assert.deepEqual(await selectedRows(page), [2]);
    assert.equal((await detailCalls(page)).length, 1);
  });

  test('the selected commit follows its row when the work-in-progress row comes and goes, without reloading', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const info = openRepoAnswer(project);
    await page.locator('.graph-row[data-row="4"]').click();
    const rebuild = (status, dropSelected = false) =>
      page.evaluate(
        async ([status, dropSelected]) => {
          const main = await import('./main.js');
          const view = await import('./views/graph.js');
          const session = await import('./session.js');
          const { repoInfo: info, selectedCommitId } = session.current();
          const commits = dropSelected ? info.commits.filter((c) => c.id !== selectedCommitId) : info.commits;
          main.showHistory({ ...info, commits }, status);
          return [view.selectedRowIndex(), session.current().selectedCommitId];
        },
        [status, dropSelected],
      );
    assert.deepEqual(await rebuild({ clean: false }), [5, info.commits[4].id]);
    assert.deepEqual(await selectedRows(page), [5]);
    assert.deepEqual(await rebuild({ clean: true }), [4, info.commits[4].id]);
    assert.deepEqual(await selectedRows(page), [4]);
    assert.deepEqual(await detailCalls(page), [info.commits[4].id]);
    // A commit gone from the history drops the selection and clears the panel.
    assert.deepEqual(await rebuild(null, true), [-1, null]);
    assert.deepEqual(await selectedRows(page), []);
    assert.equal(await page.evaluate(() => document.getElementById('cd-placeholder').hidden), false);
    // Opening again always clears the selection.
    await page.locator('.graph-row[data-row="1"]').click();
    await openAndSettle(page, project);
    assert.deepEqual(await selectedRows(page), []);
  });
});

describe('virtualisation', () => {
  test('a long history keeps at most 2 × (visible rows + 30) rows while scrolling, and always the visible ones', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const info = openRepoAnswer(long);
    const { clientHeight, scrollHeight } = await page.evaluate(() => {
      const v = document.getElementById('graph-viewport');
      return { clientHeight: v.clientHeight, scrollHeight: v.scrollHeight };
    });
    assert.equal(scrollHeight, 2000 * 28);
    const bound = 2 * (Math.ceil(clientHeight / 28) + 30);
    let steps = 0;
    for (let top = 0; top <= scrollHeight; top += 1733) {
      await page.evaluate((t) => (document.getElementById('graph-viewport').scrollTop = t), top);
      await nextFrame(page);
      const state = await page.evaluate(() => {
        const v = document.getElementById('graph-viewport');
        const rows = [...document.querySelectorAll('#graph-rows > .graph-row')];
        return {
          top: v.scrollTop,
          rows: rows.map((r) => [Number(r.dataset.row), r.querySelector('.g-summary').textContent]),
          paths: document.querySelectorAll('#graph-rails path').length,
          circles: document.querySelectorAll('#graph-rails circle').length,
        };
      });
      assert.ok(state.rows.length <= bound, `${state.rows.length} rows at ${state.top}`);
      assert.equal(state.circles, state.rows.length);
      assert.ok(state.paths <= state.rows.length + 2, `${state.paths} rails`);
      const firstVisible = Math.floor(state.top / 28);
      const lastVisible = Math.min(1999, Math.floor((state.top + clientHeight - 1) / 28));
      for (const want of [firstVisible, lastVisible]) {
        const row = state.rows.find(([i]) => i === want);
        assert.ok(row, `row ${want} drawn at ${state.top}`);
        assert.equal(row[1], info.commits[want].summary);
      }
      steps++;
    }
    assert.ok(steps > 30);
  });
});

describe('wide histories', () => {
  // What a user sees of the rows in view: the meta line inside the row and
  // the viewport, the room left for badges and summary, the nodes and the
  // rails band.
  const visibleRows = (page) =>
    page.evaluate(() => {
      const v = document.getElementById('graph-viewport');
      const vr = v.getBoundingClientRect();
      const viewRight = vr.left + v.clientLeft + v.clientWidth;
      const rails = document.getElementById('graph-rails');
      const circles = new Map([...rails.querySelectorAll('circle')].map((c) => [Number(c.getAttribute('cy')), Number(c.getAttribute('cx'))]));
      const rows = [];
      for (const r of document.querySelectorAll('#graph-rows > .graph-row')) {
        const rr = r.getBoundingClientRect();
        if (rr.bottom <= vr.top || rr.top >= vr.bottom) continue;
        const meta = r.querySelector('.g-meta').getBoundingClientRect();
        const author = r.querySelector('.g-author').getBoundingClientRect();
        const summary = r.querySelector('.g-summary');
        const front = [...r.querySelectorAll('.g-badge, .g-summary')].reduce((w, n) => w + n.getBoundingClientRect().width, 0);
        const i = Number(r.dataset.row);
        rows.push({
          i,
          metaInside: meta.left >= rr.left && meta.right <= Math.min(rr.right, viewRight) + 0.5,
          authorWidth: author.width,
          meta: r.querySelector('.g-meta').textContent,
          front,
          summaryWhole: summary.scrollWidth <= summary.clientWidth,
          cx: circles.get(i * 28 + 14),
        });
      }
      return {
        rows,
        viewportWidth: v.clientWidth,
        railsWidth: Number(rails.getAttribute('width')),
        railsTop: rails.style.top,
        viewBox: rails.getAttribute('viewBox'),
        sub: document.getElementById('graph-sub').textContent,
        fold: rails.querySelector('rect.lane-fold title')?.textContent ?? null,
      };
    });

  test('rows keep their id, author, age and summary room; nodes stay in view in the folded lanes; a click on the text selects', async () => {
    const info = openRepoAnswer(wide);
    const layout = buildCommitGraph(info.commits);
    assert.ok(layout.laneCount > 60, `${layout.laneCount} lanes`);
    const page = await browser.newPage();
    // The default window and a wide one: the gutter never takes the text's room.
    for (const width of [1280, 1900]) {
      await page.setViewportSize({ width, height: 840 });
      await openAndSettle(page, wide);
      for (const top of [0, 20000, 2400 * 28]) {
        await page.evaluate((t) => (document.getElementById('graph-viewport').scrollTop = t), top);
        await nextFrame(page);
        const got = await visibleRows(page);
        const g = laneGeometry(layout.laneCount, Math.max(64, got.viewportWidth - 520));
        assert.ok(g.folded > 0, 'the lanes do not all fit');
        assert.equal(got.railsWidth, g.width);
        assert.ok(got.viewportWidth - got.railsWidth >= 500, `${got.viewportWidth - got.railsWidth} px for the text`);
        assert.equal(got.sub, `${info.commits.length.toLocaleString('en-US')} commits shown · ${g.folded} of ${layout.laneCount} lanes folded at the right edge`);
        assert.equal(got.fold, `${g.folded} lanes folded here`);
        assert.ok(got.rows.length >= 15, `${got.rows.length} rows in view at ${top}`);
        // The rails layer covers the drawn band only, in the rows' coordinates.
        const bandTop = Number(got.railsTop.replace('px', ''));
        assert.equal(got.viewBox.split(' ')[1], String(bandTop));
        assert.ok(bandTop <= got.rows[0].i * 28);
        for (const r of got.rows) {
          const commit = info.commits[r.i];
          assert.ok(r.metaInside, `row ${r.i}: id, author and age inside the row`);
          assert.ok(r.authorWidth > 20, `row ${r.i}: author shown`);
          assert.ok(r.meta.startsWith(`${commit.short_id} · ${commit.author} · `) && r.meta.endsWith(' ago'));
          assert.ok(r.front >= 190 || r.summaryWhole, `row ${r.i}: ${r.front} px of badges and summary`);
          assert.equal(r.cx, 14 + Math.min(layout.rows[r.i].lane, g.slots - 1) * g.gap, `row ${r.i}: node in its slot`);
          assert.ok(r.cx > 0 && r.cx < got.railsWidth);
        }
      }
    }
    // A click on a row's text selects it, deep in the history.
    await page.evaluate(() => (document.getElementById('graph-viewport').scrollTop = 30000));
    await nextFrame(page);
    const row = page.locator('.graph-row[data-row="1080"] .g-summary');
    await row.click();
    assert.deepEqual(await selectedRows(page), [1080]);
    assert.equal((await detailCalls(page)).at(-1), info.commits[1080].id);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a history whose lanes fit is drawn at full spacing whatever the window', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 900, height: 700 });
    await openAndSettle(page, project);
    const got = await drawn(page);
    assert.equal(got.railsWidth, '64');
    assert.equal(got.rowsLeft, '64px');
    assert.equal(got.sub, `${openRepoAnswer(project).commits.length} commits shown`);
  });
});

describe('scrolling by steps', () => {
  test('a window updated step by step equals the window drawn at once at the same place', async () => {
    // One page: a second one would be in the background, where frames are
    // throttled to one a second.
    const page = await browser.newPage();
    await openAndSettle(page, wide);
    const scrollTo = async (t) => {
      await page.evaluate((top) => (document.getElementById('graph-viewport').scrollTop = top), t);
      await nextFrame(page);
    };
    // Down in small steps, then back up past where it started, then a jump.
    const path = [];
    for (let t = 0; t <= 9000; t += 97) path.push(t);
    for (let t = 9000; t >= 4000; t -= 131) path.push(t);
    path.push(30000, 29950);
    for (const [k, t] of path.entries()) {
      await scrollTo(t);
      if (k % 17 !== 0 && k !== path.length - 1) continue;
      const stepped = await drawn(page);
      // Far away and back: nothing of the band is kept, it is drawn at once.
      await scrollTo(t > 20000 ? 0 : 50000);
      await scrollTo(t);
      const atOnce = await drawn(page);
      assert.ok(stepped.rows.length > 0);
      assert.deepEqual(stepped, atOnce, `at ${t}`);
    }
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('bad input', () => {
  test('markup in branch names and summaries is shown as text', async () => {
    const repo = makeProjectRepo();
    const evil = '<img/src=x/onerror=window.__xss=1>';
    git(repo, 'branch', evil);
    git(repo, 'commit', '-q', '--allow-empty', '-m', '<script>window.__xss=2</script> & <b>bold</b>');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    const { rows } = await drawn(page);
    const texts = rows.flatMap((r) => r.spans.map(([, t]) => t));
    assert.ok(texts.includes('<script>window.__xss=2</script> & <b>bold</b>'));
    assert.ok(texts.includes(evil));
    assert.equal(await page.locator('#graph-rows img, #graph-rows script, #graph-rows b').count(), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  test('malformed records never throw and leave the graph usable', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const errors = await page.evaluate(async () => {
      const view = await import('./views/graph.js');
      const main = await import('./main.js');
      const session = await import('./session.js');
      const bad = [
        null,
        undefined,
        {},
        { commits: 'many', branches: 'some' },
        { commits: [null, 7, 'id', { id: 12 }, { parents: 'x' }], branches: [null, { name: {}, target: 5 }] },
        {
          commits: [
            { id: 'a', parents: ['a', 'b', null], summary: 42, author: null, time: 'yesterday' },
            { id: 'b', parents: [], summary: { text: 'x' }, short_id: undefined, time: 1e20 },
            { id: 'a', parents: ['zz'] },
          ],
          branches: [{ name: 'dup', target: 'a' }, { name: '<i>x</i>', target: 'a' }],
        },
      ];
      const errors = [];
      for (const info of bad) {
        for (const status of [null, { clean: false }, 'x']) {
          try {
            main.showHistory(info, status);
            view.selectRow(0);
            view.selectRow(99);
            view.ensureRowVisible(3);
          } catch (e) {
            errors.push(String(e));
          }
        }
      }
      main.renderRepo(session.current().repoInfo);
      return errors;
    });
    assert.deepEqual(errors, []);
    assert.deepEqual(page.pageErrors, []);
    await page.locator('.graph-row[data-row="2"]').click();
    assert.deepEqual(await selectedRows(page), [2]);
  });
});
