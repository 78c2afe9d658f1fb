// Pure view models for the commit graph (lane layout) and the references
// sidebar live here: no document access, no command calls.
export {};
