import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as session from '../../ui/session.js';

test('tickets: a renewal makes its own scope and every scope inside it stale, never a wider or a sibling one', () => {
  session.repoOpened('/repo/a');
  const take = () => ({
    repo: session.ticket('repo'),
    history: session.ticket('history'),
    commit: session.ticket('commit'),
    file: session.ticket('file'),
    travel: session.ticket('travel'),
    search: session.ticket('search'),
    explore: session.ticket('explore'),
    fileHistory: session.ticket('fileHistory'),
  });
  const current = (tickets) => Object.fromEntries(Object.entries(tickets).map(([k, t]) => [k, session.isCurrent(t)]));
  const all = { repo: true, history: true, commit: true, file: true, travel: true, search: true, explore: true, fileHistory: true };
  assert.deepEqual(current(take()), all);

  // [what happens, which scopes stay current after it]
  const cases = [
    [() => session.chooseFile('g.txt'), { ...all, file: false }],
    [() => session.travelStarted(), { ...all, travel: false }],
    [() => session.select('c2'), { ...all, commit: false, file: false, travel: false, explore: false }],
    [() => session.select(null), { ...all, commit: false, file: false, travel: false, explore: false }],
    [() => session.explorerShows('a/b.txt', 'blame'), { ...all, explore: false }],
    [() => session.panelModeChosen('files'), { ...all, explore: false }],
    [() => session.fileHistoryStarted('a/b.txt'), { ...all, fileHistory: false }],
    [() => session.historyShown({ commits: [], truncated: false, firstParent: true }), { ...all, history: false }],
    [() => session.searchStarted('text', 'fix'), { ...all, search: false }],
    [() => session.searchStarted(null, ''), { ...all, search: false }],
    [() => session.openStarted(), Object.fromEntries(Object.keys(all).map((k) => [k, false]))],
  ];
  for (const [happen, want] of cases) {
    const tickets = take();
    happen();
    assert.deepEqual(current(tickets), want, String(happen));
  }
  assert.throws(() => session.ticket('branch'), /unknown scope/);
});

test('a ticket naming a repository is stale once another one is open, and the state follows the changes', () => {
  session.openStarted();
  session.repoOpened('/repo/a');
  const first = [{ id: 'c1' }, { id: 'c2' }];
  const info = { root: '/repo/a/', commits: first, truncated: true };
  session.historyDrawn(info);
  session.statusRead({ clean: true });
  const forA = session.ticket('repo', '/repo/a');
  const forB = session.ticket('repo', '/repo/b');
  assert.equal(session.isCurrent(forA), true);
  assert.equal(session.isCurrent(forB), false);

  session.select('c1');
  session.chooseFile('f.txt');
  session.pageAppended([{ id: 'c3' }], false);
  const state = session.current();
  assert.equal(state.path, '/repo/a');
  assert.equal(state.repoInfo, info);
  assert.deepEqual(state.commits.map((c) => c.id), ['c1', 'c2', 'c3']);
  assert.deepEqual(first.map((c) => c.id), ['c1', 'c2'], "the open's answer is not appended to");
  assert.equal(state.truncated, false);
  assert.equal(state.selectedCommitId, 'c1');
  assert.equal(state.selectedFilePath, 'f.txt');
  assert.deepEqual(state.workingStatus, { clean: true });
  assert.equal(Object.isFrozen(state), true);

  // A view being fetched asks for no page; a new selection forgets the
  // chosen file; a new repository its status and references.
  session.historyShown({ commits: null, truncated: true, firstParent: true });
  assert.equal(session.current().truncated, false);
  assert.deepEqual(session.current().commits.map((c) => c.id), ['c1', 'c2', 'c3']);
  session.refsRead({ local: [], remotes: [], tags: [] });
  session.select('c2');
  session.repoOpened('/repo/b');
  assert.equal(session.isCurrent(forA), false);
  assert.equal(session.current().selectedFilePath, null);
  assert.equal(session.current().workingStatus, null);
  assert.equal(session.current().refs, null);
});

test('the selection history: new selections push, back and forward step through it', () => {
  session.repoOpened('/repo/trail');
  session.select(null);
  // [step, commit, back after it, forward after it]
  const steps = [
    ['new', 'a', [], []],
    ['new', 'b', ['a'], []],
    ['new', 'b', ['a'], []],
    ['new', 'c', ['a', 'b'], []],
    ['back', 'b', ['a'], ['c']],
    ['back', 'a', [], ['c', 'b']],
    ['forward', 'b', ['a'], ['c']],
    ['new', 'd', ['a', 'b'], []],
    ['new', null, ['a', 'b'], []],
  ];
  for (const [step, id, back, forward] of steps) {
    session.select(id, step);
    assert.deepEqual([session.current().back, session.current().forward], [back, forward], `${step} ${id}`);
  }
  session.repoOpened('/repo/other');
  assert.deepEqual([session.current().back, session.current().forward], [[], []]);
});

test('a search gathers its answers, forgets them when another starts, and goes with the repository', () => {
  session.openStarted();
  session.repoOpened('/repo/a');
  session.searchStarted('author', 'ana');
  const match = (index, id) => ({ index, commit: { id } });
  session.searchAnswered({ matches: [match(3, 'c3'), match(9, 'c9')], searched: 1000, done: false, total: 2500 });
  session.searchAnswered({ matches: [match(1200, 'c1200')], searched: 2500, done: true, total: 2500 });
  session.searchStepped(1);
  const search = session.current().search;
  assert.deepEqual(search.matches.map((m) => m.index), [3, 9, 1200]);
  assert.deepEqual([...search.ids], ['c3', 'c9', 'c1200']);
  assert.deepEqual([search.searched, search.total, search.done, search.cursor], [2500, 2500, true, 1]);

  session.searchStarted('text', 'fix');
  assert.deepEqual(session.current().search.matches, []);
  session.searchFailed('Search failed: boom');
  assert.equal(session.current().search.error, 'Search failed: boom');
  session.searchStarted(null, '');
  assert.equal(session.current().search, null);
  session.searchStarted('text', 'fix');
  session.repoOpened('/repo/b');
  assert.equal(session.current().search, null);
});

test('the files view: an open file opens the folders above it; blame before a change keeps the way back; a selection or another repository resets them', () => {
  session.openStarted();
  session.repoOpened('/repo/a');
  session.select('c1');
  session.explorerShows('src/core/main.c', 'blame');
  let { explorer } = session.current();
  assert.deepEqual([explorer.filePath, explorer.view, [...explorer.opened]], ['src/core/main.c', 'blame', ['src', 'src/core']]);
  session.dirToggled('src/core', false);
  session.dirToggled('docs', true);
  assert.deepEqual([...session.current().explorer.opened], ['src', 'docs']);

  // Twice before, then back twice: the second step back stands at the selected commit again.
  session.blameMoved('p1', 'src/core/main.c', { commit: 'c1', path: 'src/core/main.c' });
  session.blameMoved('p2', 'src/main.c', { commit: 'p1', path: 'src/core/main.c' });
  explorer = session.current().explorer;
  assert.deepEqual(explorer.blameAt, { commit: 'p2', path: 'src/main.c' });
  assert.equal(explorer.blameBack.length, 2);
  session.blameReturned();
  assert.deepEqual(session.current().explorer.blameAt, { commit: 'p1', path: 'src/core/main.c' });
  session.blameReturned();
  assert.equal(session.current().explorer.blameAt, null);
  assert.deepEqual(session.current().explorer.blameBack, []);

  // Another selection: the blame stands at it, the file stays open.
  session.blameMoved('p1', 'src/core/main.c', { commit: 'c1', path: 'src/core/main.c' });
  session.select('c2');
  explorer = session.current().explorer;
  assert.deepEqual([explorer.blameAt, explorer.blameBack, explorer.filePath], [null, [], 'src/core/main.c']);

  session.fileHistoryStarted('src/core/main.c');
  const entry = (id, path) => ({ index: 0, commit: { id }, path, status: 'M' });
  session.fileHistoryAnswered({ entries: [entry('c2', 'src/core/main.c')], searched: 40, done: false, followed: 'src/core/main.c' }, 100);
  session.fileHistoryAnswered({ entries: [entry('c9', 'main.c')], searched: 100, done: true, followed: 'main.c' }, 100);
  const history = session.current().fileHistory;
  assert.deepEqual([history.entries.length, history.followed, history.searched, history.done, history.total], [2, 'main.c', 100, true, 100]);

  session.repoOpened('/repo/b');
  explorer = session.current().explorer;
  assert.deepEqual([explorer.filePath, explorer.opened.size, session.current().fileHistory], [null, 0, null]);
});
