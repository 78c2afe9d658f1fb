// Searching the whole history from the graph card, against the real core:
// the field and its keys, matches marked and stepped through, a match past
// the loaded commits, the list of matches, and a new query stopping the
// search before it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { git } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, waitInPage, waitStarted } from '../support/page.mjs';
import { makeLongHistory } from '../support/repos.mjs';

let browser;
// 5,000 commits ("Change N"), a side commit and its merge every 50
// ("Side work N", "Merge side work N").
let long;
let ids;
before(async () => {
  browser = await startBrowser();
  long = makeLongHistory({ commits: 5000 });
  ids = git(long, 'rev-list', '--topo-order', 'HEAD').trim().split('\n');
});
after(() => browser?.close());

// git's answer for a message search, in the history's order.
function gitMatches(query) {
  const found = new Set(git(long, 'log', '--regexp-ignore-case', '--fixed-strings', `--grep=${query}`, '--format=%H').trim().split('\n'));
  return ids.filter((id) => found.has(id));
}

const searchState = (page) =>
  page.evaluate(async () => {
    const search = (await import('./session.js')).current().search;
    return search && { ids: search.matches.map((m) => m.commit.id), done: search.done, cursor: search.cursor };
  });
const searchDone = (page) => waitInPage(page, async () => (await import('./session.js')).current().search?.done === true);
const selectedId = (page) => page.evaluate(async () => (await import('./session.js')).current().selectedCommitId);
// The commits of the rows drawn marked as matches.
const markedIds = (page) =>
  page.evaluate(async () => {
    const view = await import('./views/graph.js');
    return [...document.querySelectorAll('#graph-rows > .graph-row.match')].map((r) => view.commitAt(Number(r.dataset.row)));
  });

describe('search', () => {
  test('"/" opens the field; matches are marked, counted and stepped through with Enter, Shift+Enter and F3; Escape closes', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    assert.equal(await page.locator('#search-bar').isHidden(), true);
    await page.focus('#graph-viewport');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-query');

    await page.keyboard.type('SIDE work 49');
    await searchDone(page);
    const want = gitMatches('SIDE work 49');
    assert.equal(want.length, 4);
    assert.deepEqual((await searchState(page)).ids, want);
    assert.equal(await page.locator('#search-count').textContent(), '4 matches');
    // The query as typed: a first call that stops at the first match, then
    // calls of up to 2,000 matches, each from where the one before stopped.
    const calls = (await callsOf(page, 'search_commits')).filter((a) => a.query === 'SIDE work 49');
    assert.deepEqual(calls.slice(0, 2).map((a) => [a.mode, a.skip, a.limit]), [['text', 0, 1], ['text', ids.indexOf(want[0]) + 1, 2000]]);
    for (let k = 2; k < calls.length; k++) assert.ok(calls[k].skip > calls[k - 1].skip && calls[k].limit === 2000);

    await page.keyboard.press('Enter');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[0]);
    // The rows drawn around it: the matches among them marked, and only those.
    const drawn = await page.evaluate(async () => {
      const view = await import('./views/graph.js');
      return [...document.querySelectorAll('#graph-rows > .graph-row')].map((r) => view.commitAt(Number(r.dataset.row)));
    });
    assert.deepEqual((await markedIds(page)).sort(), drawn.filter((id) => want.includes(id)).sort());
    assert.ok((await markedIds(page)).includes(want[0]));
    await page.keyboard.press('Enter');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[1]);
    assert.equal(await page.locator('#search-count').textContent(), '2 of 4 matches');
    await page.keyboard.press('Shift+Enter');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[0]);
    // F3 from the graph, and around the end once every match is known.
    await page.focus('#graph-viewport');
    for (const k of [1, 2, 3, 0]) {
      await page.keyboard.press('F3');
      await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[k]);
    }

    // Escape closes the bar; the marks go with the search.
    await page.focus('#search-query');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#search-bar').isHidden(), true);
    assert.deepEqual(await markedIds(page), []);
    assert.equal(await searchState(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'graph-viewport');
    // Ctrl+F opens it again.
    await page.keyboard.press('Control+f');
    assert.equal(await page.locator('#search-bar').isVisible(), true);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a match past the loaded commits loads pages until it and selects it; the list shows only the matches', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    await page.click('#search-btn');
    await page.fill('#search-query', 'side work 100');
    await searchDone(page);
    const want = gitMatches('side work 100');
    assert.equal(want.length, 4);
    assert.ok(ids.indexOf(want[0]) >= 2000, 'every match is past the first page');
    assert.deepEqual((await searchState(page)).ids, want);

    await page.press('#search-query', 'Enter');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[0]);
    assert.ok((await callsOf(page, 'history_page')).length >= 1);
    assert.equal(
      await page.evaluate(async (id) => {
        const view = await import('./views/graph.js');
        return view.selectedRowIndex() === view.rowOf(id);
      }, want[0]),
      true,
    );

    // Only the matches, as a list in the graph's place; a click selects one.
    await page.check('#search-only');
    assert.equal(await page.locator('#graph-viewport').isHidden(), true);
    const rows = page.locator('#search-list-rows .search-row');
    assert.deepEqual(await rows.evaluateAll((ns) => ns.map((n) => n.dataset.id)), want);
    await rows.nth(3).click();
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, want[3]);
    await page.uncheck('#search-only');
    assert.equal(await page.locator('#graph-viewport').isVisible(), true);
    assert.deepEqual(page.pageErrors, []);
  });

  // The page's clock is paused, so only runFor moves it: which calls are made
  // depends on the time the page saw, not on how busy the machine is.
  test('once a match shows, the search goes on only after the typing pauses, so that a key typed meanwhile asks at once', async () => {
    const page = await browser.newPage();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await openAndSettle(page, long);
    await page.click('#search-btn');
    const asked = async () => (await callsOf(page, 'search_commits')).map((a) => [a.query, a.limit]);
    const matchesShown = (n) => waitInPage(page, async (k) => (await import('./session.js')).current().search?.matches.length === k, n);

    await page.fill('#search-query', 'Change');
    await page.clock.runFor(30);
    await matchesShown(1);
    await page.clock.runFor(150);
    assert.deepEqual(await asked(), [['Change', 1]]);
    // The next key: its first call is not queued behind one of the query before.
    await page.fill('#search-query', 'Change 49');
    await page.clock.runFor(30);
    await matchesShown(1);
    assert.deepEqual(await asked(), [['Change', 1], ['Change 49', 1]]);
    // Typing paused: the rest of the history, as before.
    await page.clock.runFor(250);
    await waitStarted(page, 'search_commits', 3);
    assert.deepEqual((await asked())[2], ['Change 49', 2000]);
    await page.clock.resume();
    await searchDone(page);
    assert.deepEqual((await searchState(page)).ids, gitMatches('Change 49'));
    assert.deepEqual(page.pageErrors, []);
  });

  test('a new query stops the search running: no call of the old one after it; bad and blank queries ask nothing', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'search_commits' && c.args.query === 'Change');
    await page.click('#search-btn');
    await page.fill('#search-query', 'Change');
    await gate.arrived;
    await page.fill('#search-query', 'Merge side');
    await waitStarted(page, 'search_commits', 2);
    gate.release();
    await searchDone(page);
    const calls = await callsOf(page, 'search_commits');
    assert.equal(calls.filter((a) => a.query === 'Change').length, 1);
    assert.deepEqual((await searchState(page)).ids, gitMatches('Merge side'));

    // An id needs 4 to 40 hex digits; blank asks nothing and clears the count.
    await page.selectOption('#search-mode', 'id');
    await page.fill('#search-query', 'xyz');
    assert.equal(await page.locator('#search-error').textContent(), 'An id is 4 to 40 hexadecimal digits.');
    await page.fill('#search-query', '   ');
    assert.equal(await page.locator('#search-error').isHidden(), true);
    assert.equal(await page.locator('#search-count').textContent(), '');
    await page.fill('#search-query', ids[4321].slice(0, 8).toUpperCase());
    await searchDone(page);
    assert.deepEqual((await searchState(page)).ids, [ids[4321]]);
    const asked = (await callsOf(page, 'search_commits')).slice(calls.length).map((a) => [a.mode, a.query]);
    assert.ok(asked.length > 0 && asked.every(([mode, query]) => mode === 'id' && query === ids[4321].slice(0, 8).toUpperCase()));
    assert.deepEqual(page.pageErrors, []);
  });
});
