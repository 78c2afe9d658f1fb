import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as session from '../../ui/session.js';

test('tickets: a renewal makes its own scope and every narrower one stale, never a wider one', () => {
  session.repoOpened('/repo/a');
  const repo = session.ticket('repo');
  const repoA = session.ticket('repo', '/repo/a');
  const commit = session.select('c1');
  const file = session.chooseFile('f.txt');
  assert.deepEqual([repo, repoA, commit, file].map(session.isCurrent), [true, true, true, true]);

  // [what happens, which of repo, commit, file stay current after it]
  const cases = [
    [() => session.chooseFile('g.txt'), [true, true, false]],
    [() => session.select('c2'), [true, false, false]],
    [() => session.select(null), [true, false, false]],
    [() => session.openStarted(), [false, false, false]],
  ];
  for (const [happen, want] of cases) {
    const tickets = [session.ticket('repo'), session.select('c'), session.chooseFile('f')];
    happen();
    assert.deepEqual(tickets.map(session.isCurrent), want, String(happen));
  }
});

test('a ticket naming a repository is stale once another one is open, and the state follows the changes', () => {
  session.openStarted();
  session.repoOpened('/repo/a');
  session.historyDrawn({ commits: [] });
  session.statusRead({ clean: true });
  const forA = session.ticket('repo', '/repo/a');
  const forB = session.ticket('repo', '/repo/b');
  assert.equal(session.isCurrent(forA), true);
  assert.equal(session.isCurrent(forB), false);

  session.select('c1');
  session.chooseFile('f.txt');
  assert.deepEqual(session.current(), {
    path: '/repo/a',
    repoInfo: { commits: [] },
    selectedCommitId: 'c1',
    selectedFilePath: 'f.txt',
    workingStatus: { clean: true },
  });
  // A new selection forgets the chosen file; a new repository its status.
  session.select('c2');
  session.repoOpened('/repo/b');
  assert.equal(session.isCurrent(forA), false);
  assert.equal(session.current().selectedFilePath, null);
  assert.equal(session.current().workingStatus, null);
  assert.equal(Object.isFrozen(session.current()), true);
  assert.throws(() => session.ticket('branch'), /unknown scope/);
});
