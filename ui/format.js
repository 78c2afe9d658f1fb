// Formatting of repository values for display. Pure: no document, no bridge.
// A commit's time is whatever its author wrote, and git accepts times far
// beyond what a Date holds (±8.64e15 ms), where formatting throws; every date
// the page shows goes through here.

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// The locale's date and time of `seconds` since the epoch, or `fallback` when
// it is no finite number or lies outside the range of a Date.
export function formatCommitTime(seconds, fallback = null) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return fallback;
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return fallback;
  return DATE_FORMAT.format(date);
}
