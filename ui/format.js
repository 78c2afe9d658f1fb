// @ts-check
// Formatting of repository values for display. Pure: no document, no bridge.
// Every date, age, period label, count and plural word the page shows is
// written here, so that each reads the same in every panel; the formatters
// are made once, at module load, not per value.
//
// A commit's time is whatever its author wrote, and git accepts times far
// beyond what a Date holds (±8.64e15 ms), where formatting throws.

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
// The locale's digit grouping, as Number.prototype.toLocaleString() gives it.
const COUNT_FORMAT = new Intl.NumberFormat();

// The locale's date and time of `seconds` since the epoch, or `fallback` when
// it is no finite number or lies outside the range of a Date.
/**
 * @param {unknown} seconds
 * @param {string | null} [fallback]
 * @returns {string | null}
 */
export function formatCommitTime(seconds, fallback = null) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return fallback;
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return fallback;
  return DATE_FORMAT.format(date);
}

// A number with the locale's digit grouping ("12,345"), or `fallback` for
// anything that is not a number.
/**
 * @param {unknown} value
 * @param {string} [fallback]
 * @returns {string}
 */
export function formatCount(value, fallback = '—') {
  return typeof value === 'number' && !Number.isNaN(value) ? COUNT_FORMAT.format(value) : fallback;
}

// The word for `count` things: `one` for exactly 1, `many` otherwise.
/** @type {(count: number, one: string, many: string) => string} */
export const plural = (count, one, many) => (count === 1 ? one : many);

// A grouped count and its word: "1 commit", "2,000 commits".
/** @type {(count: number, one: string, many: string) => string} */
export const countOf = (count, one, many) => `${formatCount(count)} ${plural(count, one, many)}`;

/** @type {ReadonlyArray<readonly [string, number]>} */
const AGE_UNITS = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

// How long before `nowSeconds` the time `unixSeconds` was, in its largest
// whole unit ("3 days ago"); a time in the future or no time is "just now".
/**
 * @param {number} unixSeconds NaN, undefined or a text also read as "just now"
 * @param {number} [nowSeconds]
 * @returns {string}
 */
export function relativeTime(unixSeconds, nowSeconds = Date.now() / 1000) {
  const age = Math.max(0, nowSeconds - unixSeconds);
  for (const [name, seconds] of AGE_UNITS) {
    const n = Math.floor(age / seconds);
    if (n >= 1) return `${n} ${plural(n, name, `${name}s`)} ago`;
  }
  return 'just now';
}

export const MONTHS = Object.freeze(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']);
/** @type {Readonly<Record<string, string>>} */
export const GRANULARITY_ADVERB = Object.freeze({ day: 'daily', week: 'weekly', month: 'monthly' });

// "daily", "weekly", "monthly"; any other period name as it is.
/** @type {(granularity: string) => string} */
export const periodAdverb = (granularity) =>
  Object.hasOwn(GRANULARITY_ADVERB, granularity) ? GRANULARITY_ADVERB[granularity] : String(granularity);

// A period key of the activity chart ("2026-07" or "2026-07-03") as its
// label: "Jul 2026" by month, "3 Jul" by day or week. The key is read as text,
// so it needs no Date and any year reads as written.
/**
 * @param {unknown} key
 * @param {string} granularity "month" labels months; any other, days
 * @returns {string}
 */
export function humanBucketLabel(key, granularity) {
  const [, year = '', month = '', day = ''] = /^([+-]?\d+)-(\d+)(?:-(\d+))?/.exec(String(key)) ?? [];
  const index = Number(month) - 1;
  const abbreviation = Number.isInteger(index) && index >= 0 && index < 12 ? MONTHS[index] : '';
  if (granularity === 'month') return `${abbreviation} ${year}`;
  return `${day === '' ? '' : Number(day)} ${abbreviation}`;
}
