// Pure history insights (summary, activity timeline, author ranking) live
// here: no document access, no command calls.
export {};
