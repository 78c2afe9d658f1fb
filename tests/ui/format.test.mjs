// The page's guarded date formatting (ui/format.js): a time a Date cannot
// hold, or no time at all, gives the fallback instead of an exception.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { formatCommitTime } from '../../ui/format.js';

const expected = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

test('formats every time a Date holds and falls back for the rest', () => {
  // [time in seconds, answer]
  const cases = [
    [1700000000, expected.format(new Date(1700000000 * 1000))],
    [0, expected.format(new Date(0))],
    [-8640000000000, expected.format(new Date(-8640000000000 * 1000))],
    [8640000000000, expected.format(new Date(8640000000000 * 1000))],
    [8640000000001, null],
    [99999999999999, null],
    [-99999999999999, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ['1700000000', null],
    [null, null],
    [undefined, null],
  ];
  for (const [time, want] of cases) assert.equal(formatCommitTime(time), want, String(time));
  assert.equal(formatCommitTime(99999999999999, 'unknown date'), 'unknown date');
});
