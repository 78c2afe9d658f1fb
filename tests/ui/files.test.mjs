// The files view's values (ui/files.js): the tree's rows as shown, a path's
// breadcrumb, sizes, lines, and blame's runs and age shades.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { AGE_SHADES, ageShades, blameRuns, formatSize, lineCount, lineNumbers, parentDirs, pathCrumbs, shortAge, treeRows, withRanges } from '../../ui/files.js';

const file = (path) => ({ name: path.split('/').pop(), path, kind: 'file', size: 1, executable: false });
const dir = (path) => ({ name: path.split('/').pop(), path, kind: 'directory', size: null, executable: false });

test('tree rows: open directories show their entries below them, one level deeper; closed ones and files do not', () => {
  const root = [dir('a'), dir('b'), file('c')];
  const opened = new Map([
    ['a', [dir('a/x'), file('a/y')]],
    ['a/x', [file('a/x/z')]],
    // Entries of a directory not in the tree, and of a file's path, are never reached.
    ['c', [file('c/nothing')]],
  ]);
  const rows = treeRows(root, opened).map((r) => [r.entry.path, r.depth, r.expanded]);
  assert.deepEqual(rows, [
    ['a', 0, true],
    ['a/x', 1, true],
    ['a/x/z', 2, false],
    ['a/y', 1, false],
    ['b', 0, false],
    ['c', 0, false],
  ]);
  assert.deepEqual(treeRows([], opened), []);
});

test('breadcrumbs and the folders that hold a path', () => {
  const cases = [
    ['', [], []],
    ['README.md', [['README.md', 'README.md']], []],
    ['a/b/c.txt', [['a', 'a'], ['b', 'a/b'], ['c.txt', 'a/b/c.txt']], ['a', 'a/b']],
    ['<b>/x', [['<b>', '<b>'], ['x', '<b>/x']], ['<b>']],
  ];
  for (const [path, crumbs, parents] of cases) {
    assert.deepEqual(pathCrumbs(path).map((c) => [c.name, c.path]), crumbs, path);
    assert.deepEqual(parentDirs(path), parents, path);
  }
});

test('sizes as people read them', () => {
  const cases = [
    [0, '0 bytes'],
    [1, '1 byte'],
    [1023, '1023 bytes'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [10 * 1024 - 1, '9.9 KiB'],
    [10 * 1024, '10 KiB'],
    [1048576, '1.0 MiB'],
    [1073741824, '1.0 GiB'],
    [5 * 1024 ** 5, '5120 TiB'],
    [-1, ''],
    [Number.NaN, ''],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
});

test('lines of a text: a final newline ends the last line', () => {
  const cases = [['', 0], ['a', 1], ['a\n', 1], ['a\nb', 2], ['a\nb\n', 2], ['\n', 1], ['\n\n', 2], ['a\r\nb\r\n', 2]];
  for (const [text, count] of cases) assert.equal(lineCount(text), count, JSON.stringify(text));
  assert.equal(lineNumbers(3), '1\n2\n3');
  assert.equal(lineNumbers(2, 41), '41\n42');
  assert.equal(lineNumbers(0), '');
});

test('blame runs: consecutive lines of one commit and one name', () => {
  const line = (commit, path = 'f') => ({ commit, line: 1, path });
  const lines = [line('a'), line('a'), line('b'), line('a'), line('a', 'old'), line('a', 'old'), line('c')];
  assert.deepEqual(blameRuns(lines), [
    { commit: 'a', path: 'f', start: 0, count: 2 },
    { commit: 'b', path: 'f', start: 2, count: 1 },
    { commit: 'a', path: 'f', start: 3, count: 1 },
    { commit: 'a', path: 'old', start: 4, count: 2 },
    { commit: 'c', path: 'f', start: 6, count: 1 },
  ]);
  assert.deepEqual(blameRuns([]), []);
});

test('blame chunks: ranges laid over the lines found so far, the lines still unknown in runs of their own', () => {
  const range = (first, count, commit, path = 'f') => ({ first, count, commit, line: 1, path });
  const none = Array(6).fill(null);
  const once = withRanges(none, 6, [range(2, 2, 'a'), range(6, 1, 'b', 'old')]);
  assert.deepEqual(none, Array(6).fill(null), 'the lines given are left as they were');
  assert.deepEqual(blameRuns(once), [
    { commit: null, path: null, start: 0, count: 1 },
    { commit: 'a', path: 'f', start: 1, count: 2 },
    { commit: null, path: null, start: 3, count: 2 },
    { commit: 'b', path: 'old', start: 5, count: 1 },
  ]);
  // A later range beside an earlier one of the same commit and name joins its run; one past the end is cut.
  const twice = withRanges(once, 6, [range(4, 1, 'a'), range(1, 1, 'c'), range(5, 9, 'b', 'old')]);
  assert.deepEqual(blameRuns(twice), [
    { commit: 'c', path: 'f', start: 0, count: 1 },
    { commit: 'a', path: 'f', start: 1, count: 3 },
    { commit: 'b', path: 'old', start: 4, count: 2 },
  ]);
  assert.equal(withRanges(none, 0, [range(1, 1, 'a')]).length, 0);
});

test('age shades spread a file\'s commits by rank in time, oldest 0 and newest the last shade', () => {
  const last = AGE_SHADES - 1;
  const shades = (times) => [...ageShades(Object.fromEntries(times.map((time, i) => [`c${i}`, { time }]))).values()];
  assert.deepEqual(shades([100]), [last]);
  assert.deepEqual(shades([100, 200]), [0, last]);
  // Ranks, not distances: one ancient commit does not crowd the rest into one shade.
  assert.deepEqual(shades([1, 1_000_000, 1_000_001, 1_000_002]), [0, Math.round(last / 3), Math.round((2 * last) / 3), last]);
  // Equal times share a shade.
  assert.deepEqual(shades([5, 5, 9]), [0, 0, last]);
  assert.deepEqual(shades([]), []);
});

test('short ages for blame\'s margin', () => {
  const now = 1_700_000_000;
  const cases = [[now, 'now'], [now + 500, 'now'], [now - 59, 'now'], [now - 60, '1m'], [now - 7200, '2h'], [now - 86400 * 6, '6d'],
    [now - 86400 * 14, '2w'], [now - 86400 * 60, '2mo'], [now - 86400 * 800, '2y']];
  for (const [time, text] of cases) assert.equal(shortAge(time, now), text, String(now - time));
});
