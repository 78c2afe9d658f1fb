// @ts-check
// History insights: the summary, the activity timeline and the author ranking
// of a walked commit list. Pure data logic: no document, no bridge, no clock.
// Inputs are never mutated and unusable entries are skipped, not fatal.
// Periods are calendar periods in UTC, whatever the viewer's time zone.

/** @typedef {import('./records.js').CommitInfo} CommitInfo */
/** @typedef {import('./records.js').RepoInfo} RepoInfo */

/** @typedef {'day' | 'week' | 'month'} Granularity */

const DAY_MS = 86_400_000;
const DAY_SPAN_MAX = 45;
const WEEK_SPAN_MAX = 400;

/** @type {<T>(value: readonly T[] | null | undefined) => readonly T[]} */
const asList = (value) => (Array.isArray(value) ? value : []);
/** @type {(n: number) => string} */
const pad2 = (n) => String(n).padStart(2, '0');

// Four digits for the years git dates live in; the extended, signed form of
// ISO 8601 outside them, so a key never reads as a different date.
/** @param {number} year */
function yearText(year) {
  if (year >= 0 && year <= 9999) return String(year).padStart(4, '0');
  return (year < 0 ? '-' : '+') + String(Math.abs(year)).padStart(6, '0');
}

/** @param {Date} date */
function dayKey(date) {
  return `${yearText(date.getUTCFullYear())}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

/** @param {Date} date */
function mondayOf(date) {
  const sinceMonday = (date.getUTCDay() + 6) % 7;
  return new Date(Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate() - sinceMonday));
}

// The key of the period holding `d` (a Date or milliseconds since the epoch):
// "2026-07" by month, the day ("2026-07-03") by day, its Monday's by week.
/**
 * @param {Date | number} d
 * @param {string} granularity "month", "week"; any other, day
 * @returns {string}
 */
export function periodKey(d, granularity) {
  const date = d instanceof Date ? d : new Date(d);
  if (granularity === 'month') return `${yearText(date.getUTCFullYear())}-${pad2(date.getUTCMonth() + 1)}`;
  if (granularity === 'week') return dayKey(mondayOf(date));
  return dayKey(date);
}

/**
 * @param {number} spanDays
 * @returns {Granularity}
 */
export function chooseGranularity(spanDays) {
  if (spanDays <= DAY_SPAN_MAX) return 'day';
  if (spanDays <= WEEK_SPAN_MAX) return 'week';
  return 'month';
}

/** @type {ReadonlySet<unknown>} */
const FORCEABLE = new Set(['day', 'week', 'month']);

// Milliseconds since the epoch of every commit with a usable time, ascending.
/** @param {readonly CommitInfo[]} commits */
function commitMoments(commits) {
  const moments = [];
  for (const commit of asList(commits)) {
    const time = commit?.time;
    if (typeof time !== 'number' || !Number.isFinite(time)) continue;
    const ms = time * 1000;
    if (Number.isNaN(new Date(ms).getTime())) continue; // beyond the date range
    moments.push(ms);
  }
  return moments.sort((a, b) => a - b);
}

/** @type {(key: string, granularity: Granularity) => string} */
const isoDay = (key, granularity) => (granularity === 'month' ? `${key}-01` : key);

/**
 * @typedef {object} Bucket
 * @property {string} key The period's key (periodKey).
 * @property {number} count
 */

/**
 * Commits by period, oldest first; `from` and `to` are the first and last
 * periods' first days ("2026-07-01"), null when no commit has a usable time.
 * @typedef {object} Timeline
 * @property {Bucket[]} buckets
 * @property {Granularity} granularity
 * @property {number} total Commits counted.
 * @property {string | null} from
 * @property {string | null} to
 * @property {number} peak The largest count.
 */

/**
 * @param {readonly CommitInfo[]} commits
 * @param {{granularity?: string}} [opts] a granularity other than the three is ignored
 * @returns {Timeline}
 */
export function aggregateCommitTimeline(commits, opts = {}) {
  const moments = commitMoments(commits);
  if (moments.length === 0) {
    return { buckets: [], granularity: 'day', total: 0, from: null, to: null, peak: 0 };
  }
  // Halves go up: 45 days and 12 hours is a span of 46 days.
  const spanDays = Math.round((moments[moments.length - 1] - moments[0]) / DAY_MS);
  const forced = opts?.granularity;
  const granularity = /** @type {Granularity} */ (FORCEABLE.has(forced) ? forced : chooseGranularity(spanDays));

  // The moments are sorted, so periods arrive in time order: equal keys are
  // adjacent and the buckets come out oldest first without a sort by text.
  /** @type {Bucket[]} */
  const buckets = [];
  for (const ms of moments) {
    const key = periodKey(new Date(ms), granularity);
    const last = buckets[buckets.length - 1];
    if (last && last.key === key) last.count += 1;
    else buckets.push({ key, count: 1 });
  }
  return {
    buckets,
    granularity,
    total: moments.length,
    from: isoDay(buckets[0].key, granularity),
    to: isoDay(buckets[buckets.length - 1].key, granularity),
    peak: buckets.reduce((max, b) => Math.max(max, b.count), 0),
  };
}

/** @type {(value: unknown) => string} */
const trimmedText = (value) => (value === null || value === undefined ? '' : String(value).trim());

// Name and address are all the identity a commit carries.
/** @param {CommitInfo} commit */
function authorIdentity(commit) {
  const email = trimmedText(commit?.email).toLowerCase();
  const name = trimmedText(commit?.author) || email || '(unknown)';
  const key = email ? `email:${email}` : `name:${name.toLowerCase()}`;
  return { key, name, email: email || null };
}

/**
 * One author: `key` is "email:" and the lower-cased address, or "name:" and
 * the lower-cased name for commits without one.
 * @typedef {object} AuthorCount
 * @property {string} key
 * @property {string} name As first met.
 * @property {string | null} email Lower-cased; null when there is none.
 * @property {number} count
 */

/**
 * Authors by commit count, most first, ties by name.
 * @param {readonly CommitInfo[]} commits
 * @returns {AuthorCount[]}
 */
export function aggregateAuthors(commits) {
  /** @type {Map<string, AuthorCount>} */
  const byKey = new Map();
  for (const commit of asList(commits)) {
    if (commit === null || typeof commit !== 'object') continue;
    const who = authorIdentity(commit);
    const known = byKey.get(who.key);
    if (known) known.count += 1;
    else byKey.set(who.key, { ...who, count: 1 });
  }
  const collator = new Intl.Collator();
  return [...byKey.values()].sort((a, b) => b.count - a.count || collator.compare(a.name, b.name));
}

// The same identities as aggregateAuthors, counted without building and
// sorting the ranking.
/** @param {readonly CommitInfo[]} commits */
function distinctAuthorCount(commits) {
  const keys = new Set();
  for (const commit of commits) {
    if (commit !== null && typeof commit === 'object') keys.add(authorIdentity(commit).key);
  }
  return keys.size;
}

/**
 * What the repository header shows; `totalWalked` is the commit count when
 * the core gave none.
 * @typedef {object} HistorySummary
 * @property {number} commits
 * @property {number} merges
 * @property {number} authors
 * @property {number} branches
 * @property {boolean} truncated
 * @property {number} totalWalked
 */

/**
 * Counts over a history loaded page by page, kept up to date a page at a time
 * (counted again from the start, every page would cost more than the last).
 * @typedef {object} HistoryTally
 * @property {number} commits
 * @property {number} merges
 * @property {Set<string>} authors The authors' identity keys, as aggregateAuthors tells them apart.
 */

/**
 * Adds `commits` to `tally` (a new one when none is given) and answers it.
 * @param {readonly CommitInfo[]} commits
 * @param {HistoryTally} [tally]
 * @returns {HistoryTally}
 */
export function tallyHistory(commits, tally = { commits: 0, merges: 0, authors: new Set() }) {
  for (const commit of asList(commits)) {
    tally.commits += 1;
    if (Array.isArray(commit?.parents) && commit.parents.length > 1) tally.merges += 1;
    if (commit !== null && typeof commit === 'object') tally.authors.add(authorIdentity(commit).key);
  }
  return tally;
}

/**
 * @param {RepoInfo | null | undefined} info
 * @returns {HistorySummary}
 */
export function summarizeHistory(info) {
  const commits = asList(info?.commits);
  const merges = commits.filter((c) => Array.isArray(c?.parents) && c.parents.length > 1).length;
  const walked = info?.total_walked;
  return {
    commits: commits.length,
    merges,
    authors: distinctAuthorCount(commits),
    branches: asList(info?.branches).length,
    truncated: info?.truncated === true,
    totalWalked: typeof walked === 'number' && Number.isFinite(walked) ? walked : commits.length,
  };
}
