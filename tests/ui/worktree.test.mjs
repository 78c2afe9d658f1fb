// The working-tree card's long lists by folder, and the chosen lines of a change (ui/worktree.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { byFolder, chosenLines, folderOf, hunkKeys, numberHunk, withPathStatus } from '../../ui/worktree.js';

const entry = (path) => ({ path, state: 'modified' });

test('the folder of a path', () => {
  const cases = [['a.txt', ''], ['src/a.txt', 'src'], ['src/lib/a.txt', 'src/lib'], ['src/lib/', 'src/lib']];
  for (const [path, folder] of cases) assert.equal(folderOf(path), folder, path);
});

test('a list past the threshold is shown by folder, in the order of first appearance; a short one whole', () => {
  const paths = ['README', 'docs/a.md', 'docs/b.md', 'src/x.c', 'src/lib/y.c', 'src/z.c', 'zeta'];
  assert.equal(byFolder(paths.map(entry), 7), null);
  const folders = byFolder(paths.map(entry), 6);
  assert.deepEqual(
    folders.map((f) => [f.folder, f.entries.map((e) => e.path)]),
    [['', ['README', 'zeta']], ['docs', ['docs/a.md', 'docs/b.md']], ['src', ['src/x.c', 'src/z.c']], ['src/lib', ['src/lib/y.c']]],
  );
});

test("a hunk's changed lines are keyed by their old or new number; context lines count on both sides", () => {
  const hunk = {
    header: '@@ -10,5 +10,6 @@',
    old_start: 10,
    old_lines: 5,
    new_start: 10,
    new_lines: 6,
    lines: [' a', '-b', '-c', '+B', ' d', '+e', '+f', ' g', '-h'].map((l) => ({ origin: l[0], content: l.slice(1) })),
  };
  assert.deepEqual(
    numberHunk(hunk).map((l) => l.key),
    [null, '-11', '-12', '+11', null, '+13', '+14', null, '-15'],
  );
  assert.deepEqual(hunkKeys(hunk), ['-11', '-12', '+11', '+13', '+14', '-15']);
  // A hunk adding to an empty file starts at 0 on the old side.
  const fresh = { header: '@@ -0,0 +1,2 @@', old_start: 0, old_lines: 0, new_start: 1, new_lines: 2, lines: [{ origin: '+', content: 'x' }, { origin: '+', content: 'y' }] };
  assert.deepEqual(hunkKeys(fresh), ['+1', '+2']);
  assert.deepEqual(chosenLines(['+14', '-12', '+2', '-3']), { removed: [3, 12], added: [2, 14] });
});

test("one file's status put into the whole status: in its place, or where it sorts; clean recomputed", () => {
  const status = {
    staged: [entry('a'), entry('c')],
    unstaged: [entry('b'), entry('c')],
    untracked: [{ path: 'n', state: 'new' }],
    conflicted: [],
    clean: false,
    operation: null,
  };
  const none = { staged: [], unstaged: [], untracked: [], conflicted: [], clean: true, operation: null };
  // b's change fully staged: it leaves the unstaged list and joins the staged one in path order.
  const staged = withPathStatus(status, 'b', { ...none, staged: [entry('b')], clean: false });
  assert.deepEqual(staged.staged.map((e) => e.path), ['a', 'b', 'c']);
  assert.deepEqual(staged.unstaged.map((e) => e.path), ['c']);
  assert.equal(staged.clean, false);
  assert.deepEqual(status.unstaged.map((e) => e.path), ['b', 'c'], 'the status given is not changed');
  // A state that changes keeps the entry's place.
  const renamed = withPathStatus(status, 'a', { ...none, staged: [{ path: 'a', state: 'deleted' }], clean: false });
  assert.deepEqual(renamed.staged, [{ path: 'a', state: 'deleted' }, entry('c')]);
  // Every change gone.
  let all = status;
  for (const path of ['a', 'b', 'c', 'n']) all = withPathStatus(all, path, none);
  assert.equal(all.clean, true);
});
