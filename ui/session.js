// @ts-check
// The page's state, with one owner: the open repository, its history as
// drawn, the selected commit, the chosen file and the last working status.
// main.js is the only writer; views are handed what they draw, and tests read
// a snapshot through current().
//
// Freshness, the one rule for every answer: a request takes a ticket when it
// starts, and its answer is drawn only while the ticket is current. Scopes
// nest: an open makes every earlier request stale; a change of the history
// shown (another view of it) every earlier page request; a commit selection
// every earlier commit, file and travel request; a file choice every earlier
// file request; a travel (a jump that loads pages until its commit) every
// earlier travel; a search (a new query, mode or repository) every earlier
// search call; a change of what the files view shows (inside a commit
// selection: another file, view or blame) every earlier request of it; a
// file history of another file every earlier call of the one before. A
// ticket may also name the repository it asked about; it is stale once
// another repository is the open one.

/** @typedef {import('./records.js').RepoInfo} RepoInfo */
/** @typedef {import('./records.js').WorkingStatus} WorkingStatus */
/** @typedef {import('./records.js').CommitInfo} CommitInfo */
/** @typedef {import('./records.js').RefTree} RefTree */
/** @typedef {import('./records.js').SearchMatch} SearchMatch */
/** @typedef {import('./search.js').SearchMode} SearchMode */
/** @typedef {import('./records.js').FileHistoryEntry} FileHistoryEntry */
/** @typedef {'repo' | 'history' | 'commit' | 'file' | 'travel' | 'search' | 'explore' | 'fileHistory'} Scope */
/** @typedef {'contents' | 'history' | 'blame'} FileView */
/** @typedef {'staged' | 'unstaged' | 'untracked' | 'conflicted'} WorktreeGroup */
/**
 * @typedef {object} Ticket
 * @property {readonly Scope[]} scopes Its scope and the wider ones.
 * @property {readonly number[]} epochs Their epochs when it was taken.
 * @property {string | undefined} path The repository it asked about, if it names one.
 */

/** @type {Readonly<Record<Scope, Scope | null>>} */
const WIDER = Object.freeze({
  repo: null,
  history: 'repo',
  commit: 'repo',
  file: 'commit',
  travel: 'commit',
  search: 'repo',
  explore: 'commit',
  fileHistory: 'repo',
});
/** @type {Record<Scope, number>} How many times each scope was renewed. */
const epochs = { repo: 0, history: 0, commit: 0, file: 0, travel: 0, search: 0, explore: 0, fileHistory: 0 };

/**
 * A search of HEAD's whole history, as far as it has gone.
 * @typedef {object} SearchState
 * @property {SearchMode} mode
 * @property {string} query
 * @property {SearchMatch[]} matches Found so far, in history order.
 * @property {Set<string>} ids Their commits.
 * @property {number} searched The history position the next call starts at.
 * @property {number | null} total The history's length, once known.
 * @property {boolean} done
 * @property {string | null} error
 * @property {number} cursor The match last stepped to, -1 for none.
 */

/**
 * What the files view shows at the selected commit: the tree, or one file in
 * one of its views. A blame may stand at an older commit than the selected
 * one ("before this change"); the way back is kept.
 * @typedef {object} ExplorerState
 * @property {string | null} filePath The file open, or null for the tree.
 * @property {FileView} view
 * @property {Set<string>} opened The tree's directories shown open.
 * @property {{commit: string, path: string} | null} blameAt Where the blame stands when not at the selected commit.
 * @property {{commit: string, path: string}[]} blameBack Where it stood before, the latest last.
 */

/**
 * The commits of HEAD's history that changed one file, as far as found.
 * @typedef {object} FileHistoryState
 * @property {string} filePath The file asked about.
 * @property {FileHistoryEntry[]} entries Newest first.
 * @property {string} followed The file's name where the next call starts.
 * @property {number} searched
 * @property {number | null} total The history's length, once known.
 * @property {boolean} done
 * @property {string | null} error
 */

/**
 * @typedef {object} PageState
 * @property {string | null} path
 * @property {RepoInfo | null} repoInfo
 * @property {CommitInfo[]} commits Every commit loaded: the open's, then the pages appended.
 * @property {boolean} truncated Whether older commits follow the loaded ones.
 * @property {boolean} firstParent Whether the history shown is HEAD's first-parent chain.
 * @property {string | null} selectedCommitId
 * @property {string | null} selectedFilePath
 * @property {WorkingStatus | null} workingStatus
 * @property {RefTree | null} refs The last references answer.
 * @property {string[]} back Commits selected before, the latest last.
 * @property {string[]} forward Commits gone back from, the latest last.
 * @property {SearchState | null} search The search shown, or null.
 * @property {'commit' | 'files'} panelMode What the detail panel shows of the selected commit.
 * @property {ExplorerState} explorer
 * @property {FileHistoryState | null} fileHistory
 * @property {{path: string, group: WorktreeGroup} | null} worktreeFile The working-tree file whose change the detail panel shows.
 */

/** @type {PageState} */
const state = {
  // Path of the last repository whose open succeeded.
  path: null,
  // The RepoInfo the graph was last drawn from, and the history loaded since.
  repoInfo: null,
  commits: [],
  truncated: false,
  firstParent: false,
  // The commit selected in the graph, whose detail the panel shows or loads.
  selectedCommitId: null,
  // The changed file of that commit whose diff is shown, or null.
  selectedFilePath: null,
  // The working status last drawn, or null.
  workingStatus: null,
  refs: null,
  // The selection history, for going back and forward through it.
  back: [],
  forward: [],
  search: null,
  panelMode: 'commit',
  explorer: freshExplorer(),
  fileHistory: null,
  worktreeFile: null,
};

/** @returns {ExplorerState} */
function freshExplorer() {
  return { filePath: null, view: 'contents', opened: new Set(), blameAt: null, blameBack: [] };
}

/**
 * The scope and every wider one.
 * @param {Scope} scope
 * @returns {Scope[]}
 */
function chain(scope) {
  if (!Object.hasOwn(WIDER, scope)) throw new Error(`unknown scope ${scope}`);
  /** @type {Scope[]} */
  const scopes = [];
  for (let s = /** @type {Scope | null} */ (scope); s !== null; s = WIDER[s]) scopes.push(s);
  return scopes;
}

/**
 * A ticket of `scope` as things stand, without making anything stale.
 * @param {Scope} scope
 * @param {string} [path]
 * @returns {Ticket}
 */
export function ticket(scope, path = undefined) {
  const scopes = chain(scope);
  return Object.freeze({ scopes, epochs: scopes.map((s) => epochs[s]), path });
}

/**
 * Makes every ticket of `scope` and of the scopes inside it stale; answers
 * the new one.
 * @param {Scope} scope
 */
function renew(scope) {
  for (const s of /** @type {Scope[]} */ (Object.keys(epochs))) {
    if (chain(s).includes(scope)) epochs[s] += 1;
  }
  return ticket(scope);
}

/** @param {Ticket} t */
export function isCurrent(t) {
  if (t.path !== undefined && t.path !== state.path) return false;
  return t.scopes.every((s, k) => t.epochs[k] === epochs[s]);
}

/**
 * A frozen copy of the state, for reading.
 * @returns {Readonly<PageState>}
 */
export const current = () => Object.freeze({ ...state });

// ---------------------------------------------------------------- changes

// An open starts: everything asked before it is stale. The shown repository
// stays the open one until the new open succeeds.
export function openStarted() {
  return renew('repo');
}

/** @param {string} path */
export function repoOpened(path) {
  state.path = path;
  state.workingStatus = null;
  state.refs = null;
  state.back = [];
  state.forward = [];
  state.search = null;
  state.explorer = freshExplorer();
  state.fileHistory = null;
  state.worktreeFile = null;
}

/** @param {RefTree} refs */
export function refsRead(refs) {
  state.refs = refs;
}

/**
 * An open's history drawn: the whole history's first screen.
 * @param {RepoInfo} info
 */
export function historyDrawn(info) {
  state.repoInfo = info;
  return historyShown({
    commits: Array.isArray(info?.commits) ? info.commits.slice() : [],
    truncated: info?.truncated === true,
    firstParent: false,
  });
}

/**
 * Another view of the history shown: later pages of the one before are no
 * longer wanted. While `commits` is null the view is being fetched, and no
 * page is asked for.
 * @param {{commits: CommitInfo[] | null, truncated: boolean, firstParent: boolean}} view
 */
export function historyShown({ commits, truncated, firstParent }) {
  if (commits !== null) state.commits = commits;
  state.truncated = commits !== null && truncated;
  state.firstParent = firstParent;
  return renew('history');
}

/**
 * A page of older commits appended to the history drawn.
 * @param {CommitInfo[]} commits
 * @param {boolean} truncated whether still older ones follow
 */
export function pageAppended(commits, truncated) {
  for (const c of commits) state.commits.push(c);
  state.truncated = truncated;
}

/**
 * Selects a commit (null: none); the chosen file goes with the old selection.
 * A selection that leaves a commit remembers it for going back, unless it is
 * itself a step back or forward through that history.
 * @param {string | null} commitId
 * @param {'new' | 'back' | 'forward'} [step]
 */
export function select(commitId, step = 'new') {
  const left = state.selectedCommitId;
  if (step === 'back') {
    state.back.pop();
    if (left !== null) state.forward.push(left);
  } else if (step === 'forward') {
    state.forward.pop();
    if (left !== null) state.back.push(left);
  } else if (left !== null && left !== commitId && commitId !== null) {
    state.back.push(left);
    state.forward = [];
  }
  state.selectedCommitId = commitId;
  state.selectedFilePath = null;
  state.worktreeFile = null;
  // A blame stands at the selected commit again.
  state.explorer.blameAt = null;
  state.explorer.blameBack = [];
  return renew('commit');
}

// A travel starts: earlier travels still loading pages give up.
export function travelStarted() {
  return renew('travel');
}

/** @param {string} filePath */
export function chooseFile(filePath) {
  state.selectedFilePath = filePath;
  return renew('file');
}

/**
 * A working-tree file chosen in the card (null: none); its diff's requests
 * are of the `file` scope, as a commit's file's are.
 * @param {{path: string, group: WorktreeGroup} | null} file
 */
export function worktreeFileChosen(file) {
  state.worktreeFile = file;
  return renew('file');
}

/** @param {WorkingStatus} status */
export function statusRead(status) {
  state.workingStatus = status;
}

/**
 * A new search (or none, with a null mode): every earlier search call is
 * stale, and its matches are forgotten.
 * @param {SearchMode | null} mode
 * @param {string} query
 */
export function searchStarted(mode, query) {
  state.search =
    mode === null ? null : { mode, query, matches: [], ids: new Set(), searched: 0, total: null, done: false, error: null, cursor: -1 };
  return renew('search');
}

/**
 * An answer of the search running.
 * @param {{matches: SearchMatch[], searched: number, done: boolean, total?: number}} answer
 */
export function searchAnswered({ matches, searched, done, total }) {
  const search = state.search;
  if (search === null) return;
  for (const m of matches) {
    search.matches.push(m);
    search.ids.add(m.commit.id);
  }
  search.searched = searched;
  search.done = done;
  if (typeof total === 'number') search.total = total;
}

/** @param {string} error */
export function searchFailed(error) {
  if (state.search !== null) state.search.error = error;
}

/** @param {number} cursor */
export function searchStepped(cursor) {
  if (state.search !== null) state.search.cursor = cursor;
}

// ---------------------------------------------------------------- files view

/** @param {'commit' | 'files'} mode */
export function panelModeChosen(mode) {
  state.panelMode = mode;
  return renew('explore');
}

/**
 * The files view shows the tree (null) or a file in one of its views.
 * @param {string | null} filePath
 * @param {FileView} [view]
 */
export function explorerShows(filePath, view = state.explorer.view) {
  const explorer = state.explorer;
  explorer.filePath = filePath;
  explorer.view = view;
  explorer.blameAt = null;
  explorer.blameBack = [];
  // The directories holding an open file are open in the tree behind it.
  if (filePath !== null) {
    const names = filePath.split('/');
    for (let i = 1; i < names.length; i++) explorer.opened.add(names.slice(0, i).join('/'));
  }
  return renew('explore');
}

/**
 * @param {string} dir
 * @param {boolean} open
 */
export function dirToggled(dir, open) {
  if (open) state.explorer.opened.add(dir);
  else state.explorer.opened.delete(dir);
}

/**
 * Blame before a change: at `commit` (that change's first parent) for the
 * file named `path` there.
 * @param {string} commit
 * @param {string} path
 * @param {{commit: string, path: string}} from where the blame stood
 */
export function blameMoved(commit, path, from) {
  state.explorer.blameBack.push(from);
  state.explorer.blameAt = { commit, path };
  return renew('explore');
}

// Back to where the blame stood before its last move.
export function blameReturned() {
  const explorer = state.explorer;
  const back = explorer.blameBack.pop();
  explorer.blameAt = back === undefined || explorer.blameBack.length === 0 ? null : back;
  return renew('explore');
}

/**
 * A file history starts, for `filePath` from HEAD; the one before is stale.
 * @param {string} filePath
 */
export function fileHistoryStarted(filePath) {
  state.fileHistory = { filePath, entries: [], followed: filePath, searched: 0, total: null, done: false, error: null };
  return renew('fileHistory');
}

/**
 * @param {{entries: FileHistoryEntry[], searched: number, done: boolean, followed?: string}} answer
 * @param {number | null} total the history's length, when known
 */
export function fileHistoryAnswered({ entries, searched, done, followed }, total) {
  const history = state.fileHistory;
  if (history === null) return;
  for (const e of entries) history.entries.push(e);
  history.searched = searched;
  history.done = done;
  if (typeof followed === 'string') history.followed = followed;
  if (total !== null) history.total = total;
}

/** @param {string} error */
export function fileHistoryFailed(error) {
  if (state.fileHistory !== null) state.fileHistory.error = error;
}
