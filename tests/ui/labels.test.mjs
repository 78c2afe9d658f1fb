// Period labels of the activity chart: pure text from a period key.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { humanBucketLabel } from '../../ui/views/insights.js';

test('humanBucketLabel: month and year by month, day and month otherwise', () => {
  const cases = [
    ['2026-07', 'month', 'Jul 2026'],
    ['2026-07-03', 'day', '3 Jul'],
    ['2026-06-29', 'week', '29 Jun'],
    ['2025-12-29', 'week', '29 Dec'], // a week key in the previous year shows no year
    ['2026-01-10', 'day', '10 Jan'],
    ['2026-07-03', 'fortnight', '3 Jul'], // any other granularity reads as a day
    ['2026-13', 'month', ' 2026'], // a month outside 1..12 has no abbreviation
    ['2026-00-05', 'day', '5 '],
  ];
  for (const [key, granularity, want] of cases) assert.equal(humanBucketLabel(key, granularity), want, `${key} by ${granularity}`);
});
