// @ts-check
// The repository header with its stat strip, and the Insights tab's two
// cards: the commit-activity bar chart and the top-authors list. Drawn once
// per opened repository. Author names and addresses go in as text only; the
// chart is built element by element.
import { $, clear, el, svg } from '../dom.js';
import { countOf, formatCount, humanBucketLabel, periodAdverb, plural } from '../format.js';

/** @typedef {import('../records.js').RepoInfo} RepoInfo */
/** @typedef {import('../viz.js').Timeline} Timeline */
/** @typedef {import('../viz.js').Bucket} Bucket */
/** @typedef {import('../viz.js').AuthorCount} AuthorCount */
/** @typedef {import('../viz.js').HistorySummary} HistorySummary */
/** @typedef {import('../viz.js').Granularity} Granularity */

// Period labels are formatted with the rest of the page's text; tests and
// callers still find them here.
export { humanBucketLabel };

// The chart's own coordinate system; the SVG scales it to the card's width.
const CHART_W = 960;
const CHART_H = 240;
const PAD_L = 34;
const PAD_B = 46;
const PAD_T = 10;
const PAD_R = 8;
const PLOT_W = CHART_W - PAD_L - PAD_R;
const PLOT_H = CHART_H - PAD_T - PAD_B;
const BASELINE_Y = PAD_T + PLOT_H;
const TICK_Y = 218;
const TOP_AUTHORS = 10;

// ---------------------------------------------------------------- header

/**
 * @param {string} value
 * @param {string} label
 */
function statBox(value, label) {
  return el('div', { class: 'stat' }, [
    el('div', { class: 'stat-value', text: value }),
    el('div', { class: 'stat-label', text: label }),
  ]);
}

/**
 * @param {RepoInfo | null | undefined} info
 * @param {Partial<HistorySummary> | null | undefined} summary
 * @param {{appended?: boolean}} [loaded] whether pages were appended to the open's commits
 */
export function renderMeta(info, summary, { appended = false } = {}) {
  const meta = $('repo-meta');
  clear(meta);
  /** @type {Partial<HistorySummary>} */
  const stats = summary ?? {};
  const head = typeof info?.head_ref === 'string' && info.head_ref !== '' ? info.head_ref : '—';
  const commits = formatCount(stats.commits) + (stats.truncated === true ? '+' : '');
  meta.append(
    el('h2', { text: info?.root }),
    el('div', { class: 'stats' }, [
      statBox(head, 'HEAD'),
      statBox(commits, 'commits'),
      statBox(formatCount(stats.authors), 'authors'),
      statBox(formatCount(stats.merges), 'merges'),
      statBox(formatCount(stats.branches), 'branches'),
    ]),
  );
  if (stats.truncated === true && appended) {
    meta.append(
      el('p', {
        class: 'hint',
        text: `Showing the ${formatCount(stats.commits)} most recent commits; older ones load at the end of the graph.`,
      }),
    );
  } else if (stats.truncated === true) {
    meta.append(
      el('p', {
        class: 'hint',
        text:
          `Showing the ${formatCount(stats.commits)} most recent commits (walked ${formatCount(stats.totalWalked)}). ` +
          'History is bounded for responsiveness.',
      }),
    );
  }
}

// ---------------------------------------------------------------- activity chart

/**
 * @param {string} title
 * @param {string} sub
 */
function cardHead(title, sub) {
  return el('div', { class: 'card-head' }, [el('h3', { text: title }), el('p', { class: 'card-sub', text: sub })]);
}

/** @param {Partial<Timeline>} timeline */
function timelineSub(timeline) {
  const total = timeline.total;
  if (total === undefined || !(total > 0)) return 'No dated commits in range.';
  return `${countOf(total, 'commit', 'commits')}, ${timeline.from} → ${timeline.to} (${periodAdverb(/** @type {Granularity} */ (timeline.granularity))})`;
}

/**
 * @param {Record<string, string | number>} attrs
 * @param {string} text
 */
function svgText(attrs, text) {
  const node = svg('text', attrs);
  node.textContent = text;
  return node;
}

/**
 * @param {Bucket} bucket
 * @param {number} i its index
 * @param {number} n how many bars
 * @param {number} peak
 * @param {Granularity} granularity
 * @param {{gap: number, barWidth: number}} geometry
 */
function chartBar(bucket, i, n, peak, granularity, geometry) {
  const h = peak > 0 ? (bucket.count / peak) * PLOT_H : 0;
  const x = PAD_L + i * (PLOT_W / n) + geometry.gap / 2;
  const bar = svg('rect', {
    x: x.toFixed(2),
    y: (BASELINE_Y - h).toFixed(2),
    width: geometry.barWidth.toFixed(2),
    height: Math.max(0, h).toFixed(2),
    rx: geometry.barWidth > 3 ? 1.5 : 0,
    class: 'bar',
  });
  const label = humanBucketLabel(bucket.key, granularity);
  const title = svg('title');
  title.textContent = `${label}: ${countOf(bucket.count, 'commit', 'commits')}`;
  bar.append(title);
  return bar;
}

/** @param {Timeline} timeline */
function activityChart(timeline) {
  const { buckets, peak, granularity } = timeline;
  const n = buckets.length;
  const gap = n > 60 ? 0.5 : 2;
  const geometry = { gap, barWidth: Math.max(1, PLOT_W / n - gap) };
  const chart = svg('svg', {
    viewBox: `0 0 ${CHART_W} ${CHART_H}`,
    class: 'chart',
    role: 'img',
    'aria-label': `Commit activity bar chart, peak ${countOf(peak, 'commit', 'commits')} per ${granularity}`,
  });
  chart.append(svg('line', { x1: PAD_L, y1: BASELINE_Y, x2: PAD_L + PLOT_W, y2: BASELINE_Y, class: 'axis' }));
  buckets.forEach((bucket, i) => chart.append(chartBar(bucket, i, n, peak, granularity, geometry)));
  chart.append(
    svgText({ x: PAD_L, y: TICK_Y, 'text-anchor': 'start', class: 'tick' }, humanBucketLabel(buckets[0].key, granularity)),
    svgText({ x: PAD_L + PLOT_W, y: TICK_Y, 'text-anchor': 'end', class: 'tick' }, humanBucketLabel(buckets[n - 1].key, granularity)),
    svgText({ x: PAD_L - 6, y: PAD_T + 10, 'text-anchor': 'end', class: 'tick' }, formatCount(peak)),
  );
  return el('div', { class: 'chart-wrap' }, [chart]);
}

/** @param {Timeline | null | undefined} timeline */
export function renderTimeline(timeline) {
  /** @type {Partial<Timeline>} */
  const model = timeline ?? {};
  const card = $('timeline');
  clear(card);
  card.hidden = false;
  card.append(cardHead('Commit activity', timelineSub(model)));
  if (!Array.isArray(model.buckets) || model.buckets.length === 0) return;
  card.append(activityChart(/** @type {Timeline} */ (model)));
}

// ---------------------------------------------------------------- top authors

/**
 * @param {AuthorCount} author
 * @param {number} scale the count of a full bar
 */
function authorRow(author, scale) {
  const percent = Math.max(2, (author.count / scale) * 100).toFixed(1);
  return el('div', { class: 'bar-row' }, [
    el('div', { class: 'bar-label' }, [
      el('span', { class: 'bar-name', text: author.name }),
      el('span', { class: 'bar-value', text: formatCount(author.count) }),
    ]),
    el('div', { class: 'bar-track' }, [el('div', { class: 'bar-fill', attrs: { style: `width: ${percent}%` } })]),
    author.email ? el('div', { class: 'bar-sub', text: author.email }) : null,
  ]);
}

/** @param {AuthorCount[] | null | undefined} authors */
export function renderAuthors(authors) {
  const card = $('authors');
  clear(card);
  const all = Array.isArray(authors) ? authors : [];
  const shown = all.slice(0, TOP_AUTHORS);
  card.hidden = shown.length === 0;
  if (shown.length === 0) return;
  card.append(cardHead('Top authors', `${all.length} unique ${plural(all.length, 'author', 'authors')} in this window`));
  const scale = shown[0].count || 1;
  card.append(el('div', { class: 'barlist' }, shown.map((author) => authorRow(author, scale))));
}
