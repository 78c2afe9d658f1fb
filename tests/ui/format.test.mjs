// The page's formatting (ui/format.js): guarded dates (a time a Date cannot
// hold, or no time at all, gives the fallback instead of an exception), ages,
// period labels, grouped counts and plural words.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  countOf,
  formatCommitTime,
  formatCount,
  humanBucketLabel,
  periodAdverb,
  plural,
  relativeTime,
} from '../../ui/format.js';
import { relativeTime as graphRelativeTime } from '../../ui/views/graph.js';
import { humanBucketLabel as insightsBucketLabel } from '../../ui/views/insights.js';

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

// What the page showed before these helpers existed: toLocaleString().
const grouped = (n) => n.toLocaleString();

test('formatCount groups digits as the locale does and falls back for non-numbers', () => {
  // [value, answer]
  const cases = [
    [0, '0'],
    [1, '1'],
    [999, '999'],
    [1234, grouped(1234)],
    [1234567, grouped(1234567)],
    [-4200, grouped(-4200)],
    [2.5, grouped(2.5)],
    [Number.POSITIVE_INFINITY, grouped(Number.POSITIVE_INFINITY)],
    [Number.NaN, '—'],
    ['1234', '—'],
    [null, '—'],
    [undefined, '—'],
    [{}, '—'],
  ];
  for (const [value, want] of cases) assert.equal(formatCount(value), want, String(value));
  assert.equal(formatCount(undefined, '?'), '?');
});

test('plural and countOf: the singular for exactly one, the plural otherwise', () => {
  // [count, plural word, count with word]
  const cases = [
    [0, 'commits', '0 commits'],
    [1, 'commit', '1 commit'],
    [2, 'commits', '2 commits'],
    [1000, 'commits', `${grouped(1000)} commits`],
    [1.5, 'commits', `${grouped(1.5)} commits`],
    [-1, 'commits', '-1 commits'],
  ];
  for (const [count, word, phrase] of cases) {
    assert.equal(plural(count, 'commit', 'commits'), word, `plural ${count}`);
    assert.equal(countOf(count, 'commit', 'commits'), phrase, `countOf ${count}`);
  }
  assert.equal(plural(1, 'change', 'changes'), 'change');
  assert.equal(plural(3, 'change', 'changes'), 'changes');
});

test('relativeTime: the largest whole unit, "just now" for the future and for no time', () => {
  const now = 1_800_000_000;
  // [seconds before now, label]
  const cases = [
    [0, 'just now'],
    [59, 'just now'],
    [60, '1 minute ago'],
    [119, '1 minute ago'],
    [3600, '1 hour ago'],
    [2 * 86400, '2 days ago'],
    [604800, '1 week ago'],
    [2592000, '1 month ago'],
    [31536000, '1 year ago'],
    [3 * 31536000, '3 years ago'],
    [-500, 'just now'],
  ];
  for (const [age, want] of cases) assert.equal(relativeTime(now - age, now), want, `${age} s`);
  assert.equal(relativeTime(Number.NaN, now), 'just now');
  // The graph view's export is the same function.
  assert.equal(graphRelativeTime, relativeTime);
});

test('period labels and adverbs of the activity chart', () => {
  // [key, granularity, label]
  const cases = [
    ['2026-07', 'month', 'Jul 2026'],
    ['2026-07-03', 'day', '3 Jul'],
    ['2026-06-29', 'week', '29 Jun'],
    ['-0044-03-15', 'day', '15 Mar'],
    ['+12026-01', 'month', 'Jan +12026'],
    ['not a key', 'day', ' '],
    [null, 'month', ' '],
  ];
  for (const [key, granularity, want] of cases) assert.equal(humanBucketLabel(key, granularity), want, `${key} by ${granularity}`);
  assert.equal(insightsBucketLabel, humanBucketLabel);

  // [granularity, adverb]
  const adverbs = [
    ['day', 'daily'],
    ['week', 'weekly'],
    ['month', 'monthly'],
    ['fortnight', 'fortnight'],
    ['toString', 'toString'],
    [undefined, 'undefined'],
  ];
  for (const [granularity, want] of adverbs) assert.equal(periodAdverb(granularity), want, String(granularity));
});
