import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SEARCH_MODES, cursorAt, isSearchMode, queryProblem, stepMatch } from '../../ui/search.js';

test('which queries are searched: blank ones are not asked, an id must be 4 to 40 hex digits, the rest as typed', () => {
  const idProblem = 'An id is 4 to 40 hexadecimal digits.';
  // [mode, query, answer]
  const cases = [
    ['text', '', 'empty'],
    ['text', '  \t\n', 'empty'],
    ['author', ' ', 'empty'],
    ['text', ' fix ', null],
    ['text', '.*[(', null],
    ['content', '<b>&amp;', null],
    ['path', 'src/', null],
    ['text', 'x'.repeat(10000), null],
    ['id', 'abc', idProblem],
    ['id', 'abcd', null],
    ['id', 'ABCDEF12', null],
    ['id', 'a'.repeat(40), null],
    ['id', 'a'.repeat(41), idProblem],
    ['id', 'abcg', idProblem],
    ['id', ' abcd', idProblem],
    ['id', '   ', 'empty'],
  ];
  for (const [mode, query, want] of cases) assert.equal(queryProblem(mode, query), want, `${mode} ${JSON.stringify(query)}`);
  assert.deepEqual(SEARCH_MODES.map((m) => m.mode), ['text', 'author', 'id', 'path', 'content']);
  assert.ok(isSearchMode('path') && !isSearchMode('regex'));
});

test('steps: onwards while matches are found, around the ends only once the search is done', () => {
  // [count, cursor, direction, done, want]
  const cases = [
    [0, -1, 1, true, -1],
    [0, -1, -1, false, -1],
    [3, -1, 1, false, 0],
    [3, 0, 1, false, 1],
    [3, 2, 1, false, -1], // the next one is not found yet
    [3, 2, 1, true, 0],
    [3, 2, -1, false, 1],
    [3, 0, -1, false, -1], // nothing newer than the newest, and the end is unknown
    [3, 0, -1, true, 2],
    [3, -1, -1, true, 2],
    [3, 7, -1, true, 2], // a cursor past the matches steps back into them
  ];
  for (const [count, cursor, direction, done, want] of cases) {
    assert.equal(stepMatch(count, cursor, direction, done), want, `${count} ${cursor} ${direction} ${done}`);
  }
});

test('a step from a selected commit goes to the first match older, or the last newer, than it', () => {
  const matches = [5, 10, 20].map((index) => ({ index }));
  // [position selected, direction, the match a step then goes to]
  const cases = [
    [0, 1, 0],
    [5, 1, 1], // a match itself: on to the next
    [7, 1, 1],
    [20, 1, 3], // past the last: stepMatch decides (around, or wait)
    [25, 1, 3],
    [7, -1, 0],
    [10, -1, 0],
    [3, -1, -1],
    [25, -1, 2],
  ];
  for (const [position, direction, want] of cases) {
    const cursor = cursorAt(matches, position, direction);
    assert.equal(cursor + direction, want, `${position} ${direction}`);
  }
});
