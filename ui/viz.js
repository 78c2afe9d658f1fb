// History insights: the summary, the activity timeline and the author ranking
// of a walked commit list. Pure data logic: no document, no bridge, no clock.
// Inputs are never mutated and unusable entries are skipped, not fatal.
// Periods are calendar periods in UTC, whatever the viewer's time zone.

const DAY_MS = 86_400_000;
const DAY_SPAN_MAX = 45;
const WEEK_SPAN_MAX = 400;

const asList = (value) => (Array.isArray(value) ? value : []);
const pad2 = (n) => String(n).padStart(2, '0');

// Four digits for the years git dates live in; the extended, signed form of
// ISO 8601 outside them, so a key never reads as a different date.
function yearText(year) {
  if (year >= 0 && year <= 9999) return String(year).padStart(4, '0');
  return (year < 0 ? '-' : '+') + String(Math.abs(year)).padStart(6, '0');
}

function dayKey(date) {
  return `${yearText(date.getUTCFullYear())}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

function mondayOf(date) {
  const sinceMonday = (date.getUTCDay() + 6) % 7;
  return new Date(Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate() - sinceMonday));
}

export function periodKey(d, granularity) {
  const date = d instanceof Date ? d : new Date(d);
  if (granularity === 'month') return `${yearText(date.getUTCFullYear())}-${pad2(date.getUTCMonth() + 1)}`;
  if (granularity === 'week') return dayKey(mondayOf(date));
  return dayKey(date);
}

export function chooseGranularity(spanDays) {
  if (spanDays <= DAY_SPAN_MAX) return 'day';
  if (spanDays <= WEEK_SPAN_MAX) return 'week';
  return 'month';
}

const FORCEABLE = new Set(['day', 'week', 'month']);

// Milliseconds since the epoch of every commit with a usable time, ascending.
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

const isoDay = (key, granularity) => (granularity === 'month' ? `${key}-01` : key);

export function aggregateCommitTimeline(commits, opts = {}) {
  const moments = commitMoments(commits);
  if (moments.length === 0) {
    return { buckets: [], granularity: 'day', total: 0, from: null, to: null, peak: 0 };
  }
  // Halves go up: 45 days and 12 hours is a span of 46 days.
  const spanDays = Math.round((moments[moments.length - 1] - moments[0]) / DAY_MS);
  const forced = opts?.granularity;
  const granularity = FORCEABLE.has(forced) ? forced : chooseGranularity(spanDays);

  // The moments are sorted, so periods arrive in time order: equal keys are
  // adjacent and the buckets come out oldest first without a sort by text.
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

const trimmedText = (value) => (value === null || value === undefined ? '' : String(value).trim());

// Name and address are all the identity a commit carries.
function authorIdentity(commit) {
  const email = trimmedText(commit?.email).toLowerCase();
  const name = trimmedText(commit?.author) || email || '(unknown)';
  const key = email ? `email:${email}` : `name:${name.toLowerCase()}`;
  return { key, name, email: email || null };
}

export function aggregateAuthors(commits) {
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
function distinctAuthorCount(commits) {
  const keys = new Set();
  for (const commit of commits) {
    if (commit !== null && typeof commit === 'object') keys.add(authorIdentity(commit).key);
  }
  return keys.size;
}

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
