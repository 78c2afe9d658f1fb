// Pure history insights (summary, activity timeline, author ranking) live
// here: no document access, no command calls. (Placeholder.)
export function summarizeHistory() { return {}; }
export function aggregateCommitTimeline() { return {}; }
export function aggregateAuthors() { return []; }
