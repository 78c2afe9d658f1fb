// The history insights model: UTC periods, the granularity thresholds, the
// timeline's buckets, author identity and order, and the summary.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  aggregateAuthors,
  aggregateCommitTimeline,
  chooseGranularity,
  periodKey,
  summarizeHistory,
  tallyHistory,
} from '../../ui/viz.js';

const at = (iso) => Date.parse(iso) / 1000; // commit times are whole seconds
const dated = (...isos) => isos.map((iso) => ({ time: at(iso) }));

describe('periodKey', () => {
  const cases = [
    // [moment, granularity, key]
    ['2026-07-03T12:00:00Z', 'day', '2026-07-03'],
    ['2026-07-03T12:00:00Z', 'week', '2026-06-29'], // Friday
    ['2026-06-29T00:00:00Z', 'week', '2026-06-29'], // Monday, first instant
    ['2026-07-05T23:59:59Z', 'week', '2026-06-29'], // Sunday, last instant
    ['2026-07-06T00:00:00Z', 'week', '2026-07-06'], // next Monday
    ['2026-01-01T12:00:00Z', 'week', '2025-12-29'], // Thursday: the week began last year
    ['2026-07-03T12:00:00Z', 'month', '2026-07'],
    ['2026-02-01T00:00:00Z', 'month', '2026-02'],
    ['2026-07-03T12:00:00Z', 'year', '2026-07-03'], // unknown granularity: day
    ['2026-07-03T12:00:00Z', undefined, '2026-07-03'],
    ['0900-03-04T00:00:00Z', 'day', '0900-03-04'], // four-digit years stay sortable
  ];
  for (const [iso, granularity, key] of cases) {
    test(`${iso} by ${granularity} is ${key}`, () => {
      assert.equal(periodKey(new Date(iso), granularity), key);
    });
  }

  test('is computed in UTC, not in the local time zone', () => {
    // 23:30 UTC on a Sunday is already Monday east of Greenwich.
    const before = process.env.TZ;
    process.env.TZ = 'Pacific/Kiritimati';
    try {
      assert.equal(periodKey(new Date('2026-07-05T23:30:00Z'), 'day'), '2026-07-05');
      assert.equal(periodKey(new Date('2026-07-05T23:30:00Z'), 'week'), '2026-06-29');
      assert.equal(periodKey(new Date('2026-06-30T23:30:00Z'), 'month'), '2026-06');
    } finally {
      if (before === undefined) delete process.env.TZ;
      else process.env.TZ = before;
    }
  });
});

test('chooseGranularity: day up to 45, week up to 400, month above', () => {
  const cases = [[0, 'day'], [45, 'day'], [46, 'week'], [400, 'week'], [401, 'month'], [5000, 'month']];
  for (const [span, want] of cases) assert.equal(chooseGranularity(span), want, `span ${span}`);
});

describe('aggregateCommitTimeline', () => {
  const EMPTY = { buckets: [], granularity: 'day', total: 0, from: null, to: null, peak: 0 };

  test('no usable time gives the empty timeline', () => {
    for (const commits of [[], null, undefined, 'nonsense', [{ time: null }, { time: '1700000000' }, {}, null, 7]]) {
      assert.deepEqual(aggregateCommitTimeline(commits), EMPTY, JSON.stringify(commits));
    }
  });

  test('counts days, oldest first, whatever the input order', () => {
    const commits = dated(
      '2026-07-03T12:00:00Z', '2026-07-03T12:00:00Z', '2026-07-01T12:00:00Z',
      '2026-07-02T12:00:00Z', '2026-07-02T12:00:00Z', '2026-07-02T12:00:00Z',
    );
    const before = JSON.stringify(commits);
    assert.deepEqual(aggregateCommitTimeline(commits), {
      buckets: [{ key: '2026-07-01', count: 1 }, { key: '2026-07-02', count: 3 }, { key: '2026-07-03', count: 2 }],
      granularity: 'day',
      total: 6,
      from: '2026-07-01',
      to: '2026-07-03',
      peak: 3,
    });
    assert.equal(JSON.stringify(commits), before, 'the input is not changed');
  });

  test('periods without commits have no bucket', () => {
    const t = aggregateCommitTimeline(dated('2026-01-01T12:00:00Z', '2026-03-01T12:00:00Z'));
    assert.equal(t.granularity, 'week'); // 59 days
    assert.deepEqual(t.buckets, [{ key: '2025-12-29', count: 1 }, { key: '2026-02-23', count: 1 }]);
    assert.equal(t.from, '2025-12-29');
    assert.equal(t.to, '2026-02-23');
  });

  test('a month key becomes an ISO day with "-01"', () => {
    const t = aggregateCommitTimeline(dated('2026-01-01T12:00:00Z', '2024-01-01T12:00:00Z', '2024-01-20T12:00:00Z'));
    assert.equal(t.granularity, 'month');
    assert.deepEqual(t.buckets, [{ key: '2024-01', count: 2 }, { key: '2026-01', count: 1 }]);
    assert.deepEqual([t.from, t.to, t.peak], ['2024-01-01', '2026-01-01', 2]);
  });

  test('the span is rounded to the nearest day, halves up', () => {
    const cases = [
      ['2026-02-15T11:00:00Z', 'day'], // 45 days 11 hours: 45
      ['2026-02-15T12:00:00Z', 'week'], // 45 days 12 hours: 46
      ['2027-02-05T11:59:59Z', 'week'], // 400 days 11:59:59: 400
      ['2027-02-05T12:00:00Z', 'month'], // 400 days 12 hours: 401
    ];
    for (const [last, want] of cases) {
      const t = aggregateCommitTimeline(dated('2026-01-01T00:00:00Z', last));
      assert.equal(t.granularity, want, last);
    }
  });

  test('a forced granularity wins over the span; "auto" and unknown ones choose', () => {
    const commits = dated('2026-07-01T12:00:00Z', '2026-07-03T12:00:00Z');
    assert.equal(aggregateCommitTimeline(commits, { granularity: 'month' }).granularity, 'month');
    assert.deepEqual(aggregateCommitTimeline(commits, { granularity: 'month' }).buckets, [{ key: '2026-07', count: 2 }]);
    assert.equal(aggregateCommitTimeline(commits, { granularity: 'week' }).from, '2026-06-29');
    for (const opts of [{ granularity: 'auto' }, { granularity: 'year' }, {}, null, undefined]) {
      assert.equal(aggregateCommitTimeline(commits, opts).granularity, 'day', JSON.stringify(opts));
    }
  });

  test('only commits with a finite, representable time are counted', () => {
    const commits = [
      { time: null }, { time: 'x' }, {}, { time: NaN }, { time: Infinity }, { time: 1e15 }, null,
      { time: at('2026-07-03T12:00:00Z') },
    ];
    const t = aggregateCommitTimeline(commits);
    assert.deepEqual([t.total, t.peak, t.from, t.to], [1, 1, '2026-07-03', '2026-07-03']);
  });

  test('times before 1970 count like any other', () => {
    const t = aggregateCommitTimeline([{ time: -86400 * 3 }, { time: -1 }]);
    assert.deepEqual(t.buckets, [{ key: '1969-12-29', count: 1 }, { key: '1969-12-31', count: 1 }]);
  });
});

describe('aggregateAuthors', () => {
  test('one address in any case is one author, first name kept, ties by name', () => {
    const authors = aggregateAuthors([
      { author: 'Zoe Q', email: 'Zoe@Example.COM ' },
      { author: 'Bob', email: null },
      { author: 'Z. Q.', email: 'zoe@example.com' },
      { author: 'Bob', email: '' },
      { author: 'Carol', email: 'carol@example.com' },
    ]);
    assert.deepEqual(authors, [
      { key: 'name:bob', name: 'Bob', email: null, count: 2 },
      { key: 'email:zoe@example.com', name: 'Zoe Q', email: 'zoe@example.com', count: 2 },
      { key: 'email:carol@example.com', name: 'Carol', email: 'carol@example.com', count: 1 },
    ]);
  });

  test('without address, names differing only in case are one author', () => {
    assert.deepEqual(aggregateAuthors([{ author: 'Ann Lee' }, { author: 'ANN LEE ' }]), [
      { key: 'name:ann lee', name: 'Ann Lee', email: null, count: 2 },
    ]);
  });

  test('fallbacks: the address as the name, then "(unknown)"', () => {
    assert.deepEqual(aggregateAuthors([{ author: '  ', email: ' Dev@X.org' }]), [
      { key: 'email:dev@x.org', name: 'dev@x.org', email: 'dev@x.org', count: 1 },
    ]);
    assert.deepEqual(aggregateAuthors([{}, { author: null, email: '   ' }]), [
      { key: 'name:(unknown)', name: '(unknown)', email: null, count: 2 },
    ]);
  });

  test('busiest first; equal counts by locale collation, not code points', () => {
    const names = ['émile', 'Zed', 'adam', 'Bea'];
    const commits = names.map((author, i) => ({ author, email: `${i}@x` }));
    commits.push({ author: 'Zed', email: '1@x' });
    const got = aggregateAuthors(commits).map((a) => a.name);
    // Code-point order would put "Bea" before "adam" and "émile" last.
    assert.deepEqual(got, ['Zed', 'adam', 'Bea', 'émile']);
  });

  test('markup and other text pass through unchanged as data', () => {
    const name = '<img src=x onerror=alert(1)>';
    assert.equal(aggregateAuthors([{ author: name, email: '<b>@x' }])[0].name, name);
  });

  test('a missing list and entries that are not commits count as nothing', () => {
    assert.deepEqual(aggregateAuthors(null), []);
    assert.deepEqual(aggregateAuthors(undefined), []);
    assert.deepEqual(aggregateAuthors([null, 3, 'x']), []);
  });
});

describe('summarizeHistory', () => {
  test('counts commits, merges, authors and branches and keeps the walk', () => {
    const info = {
      commits: [
        { author: 'A', email: 'a@x', parents: ['1', '2'] },
        { author: 'B', email: 'b@x', parents: ['1', '2', '3'] },
        { author: 'A again', email: 'A@X', parents: ['1'] },
      ],
      branches: [{ name: 'main' }, { name: 'dev' }],
      total_walked: 500,
      truncated: true,
    };
    assert.deepEqual(summarizeHistory(info), {
      commits: 3, merges: 2, authors: 2, branches: 2, truncated: true, totalWalked: 500,
    });
  });

  const ZERO = { commits: 0, merges: 0, authors: 0, branches: 0, truncated: false, totalWalked: 0 };
  const cases = [
    ['an empty record', {}],
    ['null', null],
    ['undefined', undefined],
    ['malformed fields', { commits: 'many', branches: 3, total_walked: '9', truncated: 'yes' }],
    ['null lists', { commits: null, branches: null, total_walked: null, truncated: null }],
  ];
  for (const [what, info] of cases) {
    test(`of ${what} is all zero and not truncated`, () => assert.deepEqual(summarizeHistory(info), ZERO));
  }

  test('without a numeric total_walked the walk is the list length', () => {
    const info = { commits: [{ parents: [] }, { parents: null }, {}], total_walked: NaN };
    assert.deepEqual(summarizeHistory(info), { ...ZERO, commits: 3, authors: 1, totalWalked: 3 });
  });
});

test('tallyHistory carried page by page counts what summarizeHistory counts at once', () => {
  const who = [['Ada', 'ada@x.org'], ['ADA', 'Ada@X.org'], ['Grace', ''], ['grace', ''], ['', '']];
  const commits = Array.from({ length: 23 }, (_, i) => ({
    id: `c${i}`,
    author: who[i % who.length][0],
    email: who[i % who.length][1],
    parents: i % 4 === 0 ? ['a', 'b'] : ['a'],
  }));
  commits.push(null, { parents: 'x' });
  const whole = summarizeHistory({ commits });
  for (const size of [1, 4, commits.length]) {
    let tally;
    for (let from = 0; from < commits.length; from += size) tally = tallyHistory(commits.slice(from, from + size), tally);
    assert.deepEqual([tally.commits, tally.merges, tally.authors.size], [whole.commits, whole.merges, whole.authors], `pages of ${size}`);
  }
});
