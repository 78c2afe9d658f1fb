// Travelling the whole history: older pages appended at the end of the graph,
// jumps past the loaded commits, the keys, the first-parent view and Go to
// date, against the real core.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { git, invokeCli } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, selectedRows, waitAnswered, waitInPage, waitStarted } from '../support/page.mjs';
import { makeLongHistory, makeProjectRepo } from '../support/repos.mjs';

let browser;
// 5,000 commits: merges of a one-commit side branch every 50, tags on an old
// commit and on a side commit.
let long;
let ids;
before(async () => {
  browser = await startBrowser();
  long = makeLongHistory({ commits: 5000 });
  ids = git(long, 'rev-list', '--topo-order', 'HEAD').trim().split('\n');
  git(long, 'tag', 'old-tag', ids[4321]);
  // A branch off an old commit, never merged: outside HEAD's history.
  git(long, 'branch', 'unmerged', ids[4000]);
  git(long, 'checkout', '-q', 'unmerged');
  git(long, 'commit', '-q', '--allow-empty', '-m', 'Never merged');
  git(long, 'checkout', '-q', 'main');
});
after(() => browser?.close());

const loadedIds = (page) => page.evaluate(async () => (await import('./session.js')).current().commits.map((c) => c.id));
const rowCount = (page) => page.evaluate(async () => (await import('./views/graph.js')).rowCount());
const selectedId = (page) => page.evaluate(async () => (await import('./session.js')).current().selectedCommitId);

// Scrolls the graph to its end until every page is loaded.
async function scrollToRoot(page) {
  for (;;) {
    const loaded = await page.evaluate(async () => {
      const viewport = document.getElementById('graph-viewport');
      viewport.scrollTop = viewport.scrollHeight;
      const state = (await import('./session.js')).current();
      return state.truncated ? state.commits.length : -1;
    });
    if (loaded < 0) return;
    await waitInPage(
      page,
      async (n) => {
        const state = (await import('./session.js')).current();
        return !state.truncated || state.commits.length > n;
      },
      loaded,
    );
  }
}

// The rails, nodes and rows in the document now.
const drawn = () => ({
  rails: [...document.querySelectorAll('#graph-rails .rail')].map((p) => `${p.getAttribute('class')} ${p.getAttribute('d')}`).sort(),
  nodes: [...document.querySelectorAll('#graph-rails circle')].map((c) => `${c.getAttribute('cx')},${c.getAttribute('cy')}`).sort(),
  rows: [...document.querySelectorAll('#graph-rows .graph-row')].map((n) => `${n.dataset.row} ${n.textContent}`).sort(),
});
const drawnHere = (page) => page.evaluate(`(${drawn})()`);

// The same for the rows around `row`, scrolled there.
async function drawnAround(page, row) {
  await page.evaluate(async (r) => {
    const viewport = document.getElementById('graph-viewport');
    viewport.scrollTop = r * 28;
    viewport.dispatchEvent(new Event('scroll'));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  }, row);
  return drawnHere(page);
}

describe('older pages', () => {
  test('scrolling to the end loads every page down to the root, drawn as one layout of the whole list', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    assert.equal(await rowCount(page), 2000);
    assert.equal(await page.locator('#graph-more').isHidden(), false);
    assert.match(await page.locator('#repo-meta .hint').textContent(), /^Showing the 2,000 most recent commits \(walked/);

    const boundary = await drawnAround(page, 1990);
    assert.ok(boundary.rails.some((r) => r.startsWith('rail rail-open')), 'stubs at the end of the first page');
    // The band drawn when a page arrives, updated in place, against the same
    // rows drawn from the whole list at once.
    const scrolled = await page.evaluate(() => {
      const viewport = document.getElementById('graph-viewport');
      viewport.scrollTop = viewport.scrollHeight;
      return viewport.scrollTop;
    });
    await waitInPage(page, async () => (await import('./session.js')).current().commits.length === 4000);
    const inPlace = await drawnHere(page);
    assert.ok(inPlace.rows.some((r) => r.startsWith('1999 ')) && !inPlace.rails.some((r) => r.startsWith('rail rail-open')));
    await page.evaluate(async () => {
      const { repoInfo, commits, workingStatus } = (await import('./session.js')).current();
      (await import('./main.js')).showHistory({ ...repoInfo, commits }, workingStatus);
    });
    assert.deepEqual(inPlace, await drawnHere(page));
    assert.equal(await page.evaluate(() => document.getElementById('graph-viewport').scrollTop), scrolled, 'the scroll position stays');
    await scrollToRoot(page);

    assert.deepEqual(await loadedIds(page), ids);
    assert.equal(await rowCount(page), 5000);
    // Each page asks from the last commit held, one commit of overlap.
    assert.deepEqual(
      (await callsOf(page, 'history_page')).map((a) => [a.skip, a.limit, a.first_parent]),
      [[1999, 2001, false], [3999, 2001, false]],
    );
    assert.equal(await page.locator('#graph-more').isHidden(), true);
    assert.equal(await page.locator('#repo-meta .stat:nth-child(2) .stat-value').textContent(), '5,000');
    assert.equal(await page.locator('#repo-meta .hint').count(), 0);
    assert.ok(scrolled > 0);

    // The rows around the old page ends, appended, against the same list laid out at once.
    const appended = [await drawnAround(page, 1990), await drawnAround(page, 3990), await drawnAround(page, 4990)];
    assert.ok(!appended[0].rails.some((r) => r.startsWith('rail rail-open')), 'the stubs became rails');
    await page.evaluate(async () => {
      const main = await import('./main.js');
      const { repoInfo, commits, workingStatus } = (await import('./session.js')).current();
      main.showHistory({ ...repoInfo, commits }, workingStatus);
    });
    const whole = [await drawnAround(page, 1990), await drawnAround(page, 3990), await drawnAround(page, 4990)];
    assert.deepEqual(appended, whole);
    assert.deepEqual(page.pageErrors, []);
  });

  test('the End key goes to the last loaded commit and loads the next page; the button loads one too', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    await page.focus('#graph-viewport');
    await page.keyboard.press('End');
    assert.deepEqual(await selectedRows(page), [1999]);
    await waitAnswered(page, 'history_page', 1);
    await waitInPage(page, async () => (await import('./views/graph.js')).rowCount() === 4000);
    assert.deepEqual(await selectedRows(page), [1999]);
    await page.click('#graph-more-btn');
    await waitAnswered(page, 'history_page', 2);
    await waitInPage(page, async () => (await import('./views/graph.js')).rowCount() === 5000);
    assert.equal(await page.locator('#graph-more').isHidden(), true);
  });

  test('a history that changed between pages is reopened from the top', async () => {
    const repo = makeLongHistory({ commits: 2500 });
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    git(repo, 'commit', '-q', '--allow-empty', '-m', 'Newer than the page held');
    await page.click('#graph-more-btn');
    await waitAnswered(page, 'repo_status', 2);
    assert.equal((await callsOf(page, 'open_repo')).length, 2);
    assert.equal((await loadedIds(page))[0], git(repo, 'rev-parse', 'HEAD').trim());
    assert.equal(await rowCount(page), 2000);
  });

  test('a page that arrives after another repository was opened is dropped; one page load at a time', async () => {
    const project = makeProjectRepo();
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'history_page');
    await page.click('#graph-more-btn');
    await gate.arrived;
    // Asking again while it runs starts nothing.
    await page.evaluate(async () => {
      (await import('./main.js')).loadOlder();
    });
    assert.equal((await callsOf(page, 'history_page')).length, 1);
    const opened = openAndSettle(page, project);
    await waitStarted(page, 'open_repo', 2);
    gate.release();
    await opened;
    assert.equal(await page.locator('#repo-meta h2').textContent(), `${project}/`);
    assert.equal(await rowCount(page), invokeCli('open_repo', { path: project, limit: 2000 }).ok.commits.length);
    assert.equal(await page.locator('#graph-more').isHidden(), true);
  });
});

describe('jumps and keys', () => {
  test('a reference past the loaded commits loads pages until it and selects it', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    await page.locator('.ref-row', { hasText: 'old-tag' }).click();
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, ids[4321]);
    assert.deepEqual(await selectedRows(page), [4321]);
    assert.equal((await callsOf(page, 'history_page')).length, 2);
    assert.deepEqual(await callsOf(page, 'commit_detail'), [{ path: long, id: ids[4321] }]);
  });

  test("a reference outside HEAD's history says so in its tooltip and loads nothing when activated", async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const unmerged = page.locator('.ref-row', { hasText: 'unmerged' });
    await page.waitForFunction(() => document.querySelector('.ref-row.outside'));
    assert.equal(await unmerged.getAttribute('title'), "unmerged — not in HEAD's history");
    assert.equal(await page.locator('.ref-row', { hasText: 'old-tag' }).getAttribute('title'), 'old-tag');
    assert.deepEqual(await page.$$eval('.ref-row.outside', (rs) => rs.map((r) => r.dataset.name)), ['unmerged']);
    await page.locator('.graph-row[data-row="2"]').click();
    await unmerged.click();
    await waitAnswered(page, 'in_history', 2);
    await page.waitForTimeout(100);
    assert.deepEqual(await callsOf(page, 'history_page'), []);
    assert.deepEqual(await selectedRows(page), [2]);
  });

  test('parents, children, references, HEAD and back and forward through the selection', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const info = (await page.evaluate(async () => (await import('./session.js')).current().commits));
    const byId = new Map(info.map((c, i) => [c.id, i]));
    const merge = info.findIndex((c) => c.parents.length === 2);
    await page.evaluate(async (row) => (await import('./views/graph.js')).revealRow(row), merge);
    await page.focus('#graph-viewport');
    // [key, row selected after it]
    const steps = [
      ['Shift+P', byId.get(info[merge].parents[1])],
      ['c', merge],
      ['p', byId.get(info[merge].parents[0])],
      ['h', 0],
      ['Alt+ArrowLeft', byId.get(info[merge].parents[0])],
      ['Alt+ArrowLeft', merge],
      ['Alt+ArrowRight', byId.get(info[merge].parents[0])],
    ];
    // The next older row a reference points at, wherever it is.
    const from = byId.get(info[merge].parents[0]);
    const refRows = ['main', 'side', 'old-tag'].map((r) => ids.indexOf(git(long, 'rev-parse', `${r}^{commit}`).trim()));
    steps.push(['n', Math.min(...refRows.filter((r) => r > from))]);
    for (const [key, row] of steps) {
      await page.keyboard.press(key);
      await waitInPage(page, async (want) => (await import('./views/graph.js')).selectedRowIndex() === want, row).catch(() => {});
      assert.deepEqual(await selectedRows(page), [row], key);
    }
    // Shift+N from the top finds no newer reference: nothing moves.
    await page.keyboard.press('h');
    await page.keyboard.press('Shift+N');
    assert.deepEqual(await selectedRows(page), [0]);
  });

  test('"?" opens the keys overlay listing every key; Escape closes it and the graph has the focus again', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    await page.focus('#graph-viewport');
    await page.keyboard.press('?');
    assert.equal(await page.locator('#keys-overlay').isVisible(), true);
    const { FILE_KEYS, KEYMAP, SEARCH_KEYS, WORKTREE_KEYS } = await import('../../ui/keys.js');
    assert.deepEqual(
      await page.$$eval('#keys-list dt', (ts) => ts.map((t) => t.textContent)),
      [
        ...KEYMAP.map((b) => b.shown),
        'In the search field',
        ...SEARCH_KEYS.map((b) => b.shown),
        'In the files view',
        ...FILE_KEYS.map((b) => b.shown),
        'In the working tree',
        ...WORKTREE_KEYS.map((b) => b.shown),
      ],
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keys-close');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#keys-overlay').isHidden(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'graph-viewport');
    await page.click('#keys-btn');
    await page.click('#keys-close');
    assert.equal(await page.locator('#keys-overlay').isHidden(), true);
  });

  test('Go to date selects the newest commit at or before the day, loading older pages when needed', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const day = (t) => new Date(t * 1000).toLocaleDateString('sv');
    const times = ids.map((id) => Number(git(long, 'log', '-1', '--format=%at', id).trim() || 0));
    // A day among the oldest commits: none of the first page is that old.
    const target = times[4800];
    const end = new Date(`${day(target)}T00:00:00`).getTime() / 1000 + 86400;
    const want = times.findIndex((t) => t < end);
    await page.fill('#goto-date', day(target));
    await page.click('#goto-date-form button');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, ids[want]);
    assert.deepEqual(await selectedRows(page), [want]);
    assert.ok((await callsOf(page, 'history_page')).length >= 1);
  });
});

describe('first-parent view', () => {
  test("the toggle shows HEAD's first-parent chain with merges' stubs, keeps a selection on the chain, and back", async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const chain = git(long, 'rev-list', '--first-parent', 'HEAD').trim().split('\n');
    await page.locator('.graph-row[data-row="3"]').click();
    const picked = ids[3];
    await page.check('#first-parent');
    await waitAnswered(page, 'history_page', 1);
    await page.waitForFunction(() => document.getElementById('graph-sub').textContent.endsWith(' · first parent only'));
    assert.deepEqual(await callsOf(page, 'history_page'), [{ path: long, skip: 0, limit: 2000, first_parent: true }]);
    assert.deepEqual(await loadedIds(page), chain.slice(0, 2000));
    assert.match(await page.locator('#graph-sub').textContent(), / · first parent only$/);
    // The rails of the chain: one lane, and a stub beside each merge.
    const merge = chain.indexOf(git(long, 'rev-list', '-1', '--merges', '--first-parent', 'HEAD').trim());
    const drawn = await drawnAround(page, merge);
    const stubs = drawn.rails.filter((r) => r.startsWith('rail rail-open'));
    assert.ok(stubs.length > 0);
    assert.ok(drawn.nodes.every((n) => n.startsWith('14,')), 'every node in lane 0');
    if (chain.includes(picked)) assert.equal(await selectedId(page), picked);

    // Scrolling to the end pages the chain to its root.
    await scrollToRoot(page);
    assert.deepEqual(await loadedIds(page), chain);
    await page.uncheck('#first-parent');
    await waitInPage(page, async () => !(await import('./session.js')).current().firstParent);
    assert.deepEqual(await loadedIds(page), ids.slice(0, 2000));
    assert.equal(await selectedId(page), picked);
    assert.deepEqual(page.pageErrors, []);
  });
});
