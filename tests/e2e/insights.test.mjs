// The stat strip, the activity chart and the top-authors list, drawn from
// what the real core answers for fixture repositories.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { GIT_ENV, git, tempDir } from '../support/fixture.mjs';
import { makeDatedRepo, makeRepo, noonUtc } from '../support/repos.mjs';

const W = 960;
const PAD_L = 34;
const PLOT_W = 918;
const BASE_Y = 194;
const PLOT_H = 184;

let browser;
let page;
const repos = {};

// n months from January 2020, month i holding (i % 3) + 1 commits.
function monthlyRepo(n) {
  const commits = [];
  for (let i = 0; i < n; ++i) {
    for (let k = 0; k <= i % 3; ++k) commits.push({ time: noonUtc(2020, i, 1 + k), name: 'Ada', email: 'ada@example.com' });
  }
  return makeDatedRepo(commits);
}

// A commit object written as is, so that the author line can carry what
// git's own front ends refuse to write.
function rawCommit(path, authorLine, parent) {
  const tree = git(path, 'write-tree');
  const text = `tree ${tree}\n${parent ? `parent ${parent}\n` : ''}author ${authorLine}\ncommitter C <c@example.com> 1700000000 +0000\n\nmarkup\n`;
  return execFileSync('git', ['hash-object', '-t', 'commit', '-w', '--stdin', '--literally'], {
    cwd: path, env: GIT_ENV, input: text, encoding: 'utf8',
  }).trim();
}

before(async () => {
  browser = await startBrowser();
  page = await browser.newPage();
  repos.one = makeRepo({ commits: [{ message: 'only', files: { 'a.txt': 'a\n' } }] });
  repos.empty = tempDir();
  git(repos.empty, 'init', '-q', '-b', 'main');
  repos.months60 = monthlyRepo(60);
  repos.months61 = monthlyRepo(61);
  // 2005 commits, one a day: the walk stops at 2000.
  repos.long = makeDatedRepo(Array.from({ length: 2005 }, (_, i) => ({
    time: noonUtc(2015, 0, 1 + i), name: 'Lin', email: 'lin@example.com',
  })));
  // One busy author and eleven with one commit each, some named in markup.
  const singles = ['Mia', 'Noa', 'Oli', 'Pia', 'Quin', 'Rue', 'Sol', 'Tao', 'Uma', 'Vik', 'Wen'];
  repos.authors = makeDatedRepo([
    ...Array.from({ length: 200 }, (_, i) => ({ time: noonUtc(2024, 0, 1) + i * 3600, name: 'Top Author', email: 'top@example.com' })),
    ...singles.map((name, i) => ({ time: noonUtc(2024, 0, 10 + i), name, email: `${name.toLowerCase()}@example.com` })),
  ]);
  repos.markup = makeRepo({ commits: [{ message: 'base', files: { 'a.txt': 'a\n' } }] });
  let head = git(repos.markup, 'rev-parse', 'HEAD');
  head = rawCommit(repos.markup, `<img src=x onerror="window.__xss=1"> & <b>Bold</b> <evil@example.com> 1700000100 +0000`, head);
  head = rawCommit(repos.markup, `Eve "&lt;i&gt;" <script>window.__xss=2</script> <mallory&amp;<i>@example.com> 1700000200 +0000`, head);
  git(repos.markup, 'update-ref', 'refs/heads/main', head);
});
after(() => browser?.close());

async function open(path) {
  await page.fill('#repo-path', path);
  await page.click('#open-btn');
  await page.waitForFunction(
    (want) => !document.getElementById('repo-view').hidden && document.querySelector('#repo-meta h2')?.textContent.replace(/\/$/, '') === want,
    git(path, 'rev-parse', '--show-toplevel'),
  );
  await page.click('#tab-insights-btn');
}

const meta = () =>
  page.evaluate(() => ({
    root: document.querySelector('#repo-meta h2').textContent,
    stats: [...document.querySelectorAll('#repo-meta .stats > .stat')].map((s) => [
      s.querySelector('.stat-value').textContent,
      s.querySelector('.stat-label').textContent,
    ]),
    hints: [...document.querySelectorAll('#repo-meta > p.hint')].map((p) => p.textContent),
  }));

const chart = () =>
  page.evaluate(() => {
    const card = document.getElementById('timeline');
    const svg = card.querySelector('.chart-wrap > svg.chart');
    const attrs = (n, names) => Object.fromEntries(names.map((a) => [a, n.getAttribute(a)]));
    return {
      hidden: card.hidden,
      head: card.querySelector('.card-head h3')?.textContent,
      sub: card.querySelector('.card-head .card-sub')?.textContent,
      children: [...card.children].map((c) => c.className),
      svg: svg && attrs(svg, ['viewBox', 'role', 'aria-label']),
      axis: svg && [...svg.querySelectorAll('line.axis')].map((l) => attrs(l, ['x1', 'y1', 'x2', 'y2'])),
      bars: svg
        ? [...svg.querySelectorAll('rect.bar')].map((r) => ({
            ...attrs(r, ['x', 'y', 'width', 'height', 'rx']),
            title: r.querySelector('title')?.textContent,
          }))
        : [],
      ticks: svg ? [...svg.querySelectorAll('text.tick')].map((t) => ({ ...attrs(t, ['x', 'y', 'text-anchor']), text: t.textContent })) : [],
    };
  });

const authorsCard = () =>
  page.evaluate(() => {
    const card = document.getElementById('authors');
    return {
      hidden: card.hidden,
      head: card.querySelector('.card-head h3')?.textContent,
      sub: card.querySelector('.card-sub')?.textContent,
      rows: [...card.querySelectorAll('.barlist > .bar-row')].map((r) => ({
        name: r.querySelector('.bar-label > .bar-name').textContent,
        value: r.querySelector('.bar-label > .bar-value').textContent,
        width: r.querySelector('.bar-track > .bar-fill').getAttribute('style'),
        fillPx: r.querySelector('.bar-fill').getBoundingClientRect().width,
        trackPx: r.querySelector('.bar-track').getBoundingClientRect().width,
        sub: r.querySelector('.bar-sub')?.textContent ?? null,
      })),
    };
  });

describe('stat strip', () => {
  test('a repository on a branch: HEAD, the counts, no hint', async () => {
    await open(repos.authors);
    const m = await meta();
    assert.deepEqual(m.stats, [['main', 'HEAD'], ['211', 'commits'], ['12', 'authors'], ['0', 'merges'], ['1', 'branches']]);
    assert.deepEqual(m.hints, []);
  });

  test('a truncated walk: "+", grouped digits and the bounded-history hint', async () => {
    await open(repos.long);
    const m = await meta();
    assert.deepEqual(m.stats[1], ['2,000+', 'commits']);
    assert.deepEqual(m.hints, ['Showing the 2,000 most recent commits (walked 2,005). History is bounded for responsiveness.']);
    // The chart covers the walked window only: 2000 days, monthly.
    const c = await chart();
    assert.match(c.sub, /^2,000 commits, \d{4}-\d\d-01 → 2020-06-01 \(monthly\)$/);
  });

  test('an empty repository: "—" for HEAD, zeros, the chart head alone and no authors card', async () => {
    await open(repos.empty);
    const m = await meta();
    assert.deepEqual(m.stats, [['—', 'HEAD'], ['0', 'commits'], ['0', 'authors'], ['0', 'merges'], ['0', 'branches']]);
    const c = await chart();
    assert.equal(c.hidden, false);
    assert.deepEqual(c.children, ['card-head']);
    assert.equal(c.sub, 'No dated commits in range.');
    assert.equal((await authorsCard()).hidden, true);
  });

  test('a detached HEAD is shown by its name, "HEAD"', async () => {
    const detached = makeRepo({ commits: [{ message: 'a', files: { 'a.txt': 'a\n' } }, { message: 'b', files: { 'b.txt': 'b\n' } }] });
    git(detached, 'checkout', '-q', '--detach', 'HEAD~1');
    await open(detached);
    assert.deepEqual((await meta()).stats[0], ['HEAD', 'HEAD']);
  });
});

describe('activity chart', () => {
  test('one dated commit: one full-height bar 916 wide, the same label at both ends', async () => {
    await open(repos.one);
    const c = await chart();
    assert.equal(c.head, 'Commit activity');
    assert.equal(c.sub, '1 commit, 2023-11-14 → 2023-11-14 (daily)');
    assert.deepEqual(c.svg, { viewBox: `0 0 ${W} 240`, role: 'img', 'aria-label': 'Commit activity bar chart, peak 1 commit per day' });
    assert.deepEqual(c.axis, [{ x1: '34', y1: '194', x2: '952', y2: '194' }]);
    assert.deepEqual(c.bars, [{ x: '35.00', y: '10.00', width: '916.00', height: '184.00', rx: '1.5', title: '14 Nov: 1 commit' }]);
    assert.deepEqual(c.ticks, [
      { x: '34', y: '218', 'text-anchor': 'start', text: '14 Nov' },
      { x: '952', y: '218', 'text-anchor': 'end', text: '14 Nov' },
      { x: '28', y: '20', 'text-anchor': 'end', text: '1' },
    ]);
  });

  // Month i holds (i % 3) + 1 commits, so heights cycle through a third,
  // two thirds and the whole plot.
  const geometry = [
    { n: 60, gap: 2, width: '13.30', last: 'Dec 2024' },
    { n: 61, gap: 0.5, width: '14.55', last: 'Jan 2025' },
  ];
  for (const { n, gap, width, last } of geometry) {
    test(`${n} monthly buckets: gap ${gap}, bars ${width} wide, heights by count`, async () => {
      await open(repos[`months${n}`]);
      const c = await chart();
      const total = Array.from({ length: n }, (_, i) => (i % 3) + 1).reduce((a, b) => a + b, 0);
      assert.equal(c.sub, `${total} commits, 2020-01-01 → ${n === 60 ? '2024-12-01' : '2025-01-01'} (monthly)`);
      assert.equal(c.svg['aria-label'], 'Commit activity bar chart, peak 3 commits per month');
      assert.equal(c.bars.length, n);
      c.bars.forEach((bar, i) => {
        const count = (i % 3) + 1;
        const h = (count / 3) * PLOT_H;
        assert.deepEqual(bar, {
          x: (PAD_L + i * (PLOT_W / n) + gap / 2).toFixed(2),
          y: (BASE_Y - h).toFixed(2),
          width,
          height: h.toFixed(2),
          rx: '1.5',
          title: `${['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][i % 12]} ${2020 + Math.floor(i / 12)}: ${count} ${count === 1 ? 'commit' : 'commits'}`,
        }, `bar ${i}`);
      });
      // The last bar ends inside the plot, at its right edge less half a gap.
      const end = Number(c.bars[n - 1].x) + Number(width);
      assert.ok(Math.abs(end - (PAD_L + PLOT_W - gap / 2)) < 0.02, `last bar ends at ${end}`);
      assert.deepEqual(c.ticks.map((t) => t.text), ['Jan 2020', last, '3']);
    });
  }

  test('many buckets: thin bars keep a width of at least 1 and drop the rounding', async () => {
    const { bars } = await page.evaluate(async () => {
      const { renderTimeline } = await import('./views/insights.js');
      const buckets = Array.from({ length: 1200 }, (_, i) => ({ key: `2026-01-${String((i % 28) + 1).padStart(2, '0')}`, count: 1 }));
      renderTimeline({ buckets, granularity: 'day', total: 1200, from: '2026-01-01', to: '2026-01-28', peak: 1 });
      return { bars: [...document.querySelectorAll('#timeline rect.bar')].slice(0, 2).map((r) => [r.getAttribute('width'), r.getAttribute('rx')]) };
    });
    assert.deepEqual(bars, [['1.00', '0'], ['1.00', '0']]);
  });

  test('a peak of zero draws flat bars rather than failing', async () => {
    const bar = await page.evaluate(async () => {
      const { renderTimeline } = await import('./views/insights.js');
      renderTimeline({ buckets: [{ key: '2026-07', count: 0 }], granularity: 'month', total: 0, from: null, to: null, peak: 0 });
      const r = document.querySelector('#timeline rect.bar');
      return [r.getAttribute('y'), r.getAttribute('height'), document.querySelector('#timeline .card-sub').textContent];
    });
    assert.deepEqual(bar, ['194.00', '0.00', 'No dated commits in range.']);
  });
});

describe('top authors', () => {
  test('ten of twelve, the top bar full, a single commit at the 2.0% floor', async () => {
    await open(repos.authors);
    const a = await authorsCard();
    assert.equal(a.hidden, false);
    assert.equal(a.head, 'Top authors');
    assert.equal(a.sub, '12 unique authors in this window');
    assert.equal(a.rows.length, 10);
    assert.deepEqual(a.rows[0], { ...a.rows[0], name: 'Top Author', value: '200', width: 'width: 100.0%', sub: 'top@example.com' });
    assert.ok(Math.abs(a.rows[0].fillPx - a.rows[0].trackPx) < 0.5, 'the full bar fills its track');
    // Equal counts in name order; 1 of 200 is 0.5%, drawn at the floor.
    assert.deepEqual(a.rows.slice(1).map((r) => r.name), ['Mia', 'Noa', 'Oli', 'Pia', 'Quin', 'Rue', 'Sol', 'Tao', 'Uma']);
    for (const row of a.rows.slice(1)) {
      assert.equal(row.width, 'width: 2.0%');
      assert.ok(Math.abs(row.fillPx - row.trackPx * 0.02) < 0.5, `${row.name}: ${row.fillPx} of ${row.trackPx}`);
    }
  });

  test('one author: the singular, and a full-width bar', async () => {
    await open(repos.one);
    const a = await authorsCard();
    assert.equal(a.sub, '1 unique author in this window');
    assert.deepEqual(a.rows.map((r) => [r.name, r.value, r.width, r.sub]), [['Ada Tester', '1', 'width: 100.0%', 'ada@example.com']]);
  });

  test('names and addresses full of markup are shown as text and never run', async () => {
    await open(repos.markup);
    const a = await authorsCard();
    const got = await page.evaluate(() => ({
      injected: document.querySelectorAll('#authors img, #authors b, #authors script, #authors i').length,
      xss: window.__xss ?? null,
    }));
    assert.deepEqual(got, { injected: 0, xss: null });
    // Whatever the core made of each author line, the page shows it verbatim.
    const fromCore = await page.evaluate(async (path) => {
      const info = await window.__VOSTREL__.invoke('open_repo', { path, limit: 2000 });
      return info.commits.map((c) => [c.author, c.email.toLowerCase()]);
    }, repos.markup);
    const shown = a.rows.map((r) => [r.name, r.sub]).sort();
    assert.deepEqual(shown, fromCore.sort());
    assert.ok(shown.filter(([name]) => /<.*>/.test(name)).length >= 2, `names with markup: ${shown}`);
  });

  test('no authors hides the card; the page is not left with stale rows', async () => {
    await open(repos.one);
    const hidden = await page.evaluate(async () => {
      const { renderAuthors } = await import('./views/insights.js');
      renderAuthors([]);
      const card = document.getElementById('authors');
      return [card.hidden, card.childElementCount];
    });
    assert.deepEqual(hidden, [true, 0]);
  });
});

test('switching tabs does not redraw the insights', async () => {
  await open(repos.one);
  const mark = await page.evaluate(() => {
    document.querySelector('#timeline svg').dataset.mark = 'kept';
    return document.querySelector('#repo-meta .stats') !== null;
  });
  assert.ok(mark);
  await page.click('#tab-graph-btn');
  await page.click('#tab-insights-btn');
  assert.equal(await page.evaluate(() => document.querySelector('#timeline svg').dataset.mark), 'kept');
  assert.deepEqual(page.pageErrors, []);
});
