// @ts-check
// The page's state, with one owner: the open repository, its history as
// drawn, the selected commit, the chosen file and the last working status.
// main.js is the only writer; views are handed what they draw, and tests read
// a snapshot through current().
//
// Freshness, the one rule for every answer: a request takes a ticket when it
// starts, and its answer is drawn only while the ticket is current. Scopes
// nest: an open makes every earlier request stale, a commit selection every
// earlier commit and file request, a file choice every earlier file request.
// A ticket may also name the repository it asked about; it is stale once
// another repository is the open one.

/** @typedef {import('./records.js').RepoInfo} RepoInfo */
/** @typedef {import('./records.js').WorkingStatus} WorkingStatus */
/** @typedef {'repo' | 'commit' | 'file'} Scope */
/**
 * @typedef {object} Ticket
 * @property {readonly number[]} epochs The epochs of its scope and the wider ones.
 * @property {string | undefined} path The repository it asked about, if it names one.
 */

/** @type {readonly Scope[]} */
const SCOPES = Object.freeze(['repo', 'commit', 'file']);
// How many times each scope was renewed.
const epochs = SCOPES.map(() => 0);

/**
 * @typedef {object} PageState
 * @property {string | null} path
 * @property {RepoInfo | null} repoInfo
 * @property {string | null} selectedCommitId
 * @property {string | null} selectedFilePath
 * @property {WorkingStatus | null} workingStatus
 */

/** @type {PageState} */
const state = {
  // Path of the last repository whose open succeeded.
  path: null,
  // The RepoInfo the graph was last drawn from.
  repoInfo: null,
  // The commit selected in the graph, whose detail the panel shows or loads.
  selectedCommitId: null,
  // The changed file of that commit whose diff is shown, or null.
  selectedFilePath: null,
  // The working status last drawn, or null.
  workingStatus: null,
};

/** @param {Scope} scope */
function depthOf(scope) {
  const depth = SCOPES.indexOf(scope);
  if (depth < 0) throw new Error(`unknown scope ${scope}`);
  return depth;
}

/**
 * A ticket of `scope` as things stand, without making anything stale.
 * @param {Scope} scope
 * @param {string} [path]
 * @returns {Ticket}
 */
export function ticket(scope, path = undefined) {
  const depth = depthOf(scope);
  return Object.freeze({ epochs: epochs.slice(0, depth + 1), path });
}

/**
 * Makes every ticket of `scope` and narrower scopes stale; answers the new one.
 * @param {Scope} scope
 */
function renew(scope) {
  for (let d = depthOf(scope); d < SCOPES.length; d++) epochs[d] += 1;
  return ticket(scope);
}

/** @param {Ticket} t */
export function isCurrent(t) {
  if (t.path !== undefined && t.path !== state.path) return false;
  return t.epochs.every((value, d) => value === epochs[d]);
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
}

/** @param {RepoInfo} info */
export function historyDrawn(info) {
  state.repoInfo = info;
}

/**
 * Selects a commit (null: none); the chosen file goes with the old selection.
 * @param {string | null} commitId
 */
export function select(commitId) {
  state.selectedCommitId = commitId;
  state.selectedFilePath = null;
  return renew('commit');
}

/** @param {string} filePath */
export function chooseFile(filePath) {
  state.selectedFilePath = filePath;
  return renew('file');
}

/** @param {WorkingStatus} status */
export function statusRead(status) {
  state.workingStatus = status;
}
