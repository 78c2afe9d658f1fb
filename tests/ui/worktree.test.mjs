// The working-tree card's long lists by folder (ui/worktree.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { byFolder, folderOf } from '../../ui/worktree.js';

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
