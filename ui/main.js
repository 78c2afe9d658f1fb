// @ts-check
// The entry module: the open flow, the tabs and header controls, the wiring
// of the views, and every command call. The page's state and the freshness of
// answers belong to session.js; the document work of each panel lives in its
// view module under views/; graph.js and viz.js are pure models.
//
// Overlapping opens: the latest open wins. Each open takes a new ticket; when
// a newer open has started, an older one stops at its next step and touches
// nothing (its later answers are dropped), so the page always ends up showing
// the last repository the user asked for. Working-tree answers (status,
// stage, unstage, commit) are drawn only while no open has started since they
// were asked for.

import { aggregateAuthors, aggregateCommitTimeline, summarizeHistory, tallyHistory } from './viz.js';
import { $, clear, closest, el, setText, svg } from './dom.js';
import * as session from './session.js';
import * as graphView from './views/graph.js';
import { initRefsSidebar, markOutside, renderRefsSidebar, showRefsError } from './views/refs.js';
import * as detailView from './views/detail.js';
import * as worktreeView from './views/worktree.js';
import * as keysView from './views/keys.js';
import * as searchView from './views/search.js';
import * as filesView from './views/files.js';
import * as linesView from './views/lines.js';
import { confirmLoss } from './views/confirm.js';
import { chosenLines, withPathStatus } from './worktree.js';
import { plural } from './format.js';
import { cursorAt, queryProblem, stepMatch } from './search.js';
import { renderAuthors, renderMeta, renderTimeline } from './views/insights.js';

export { el, svg, clear };

/** @typedef {import('./records.js').RepoInfo} RepoInfo */
/** @typedef {import('./records.js').WorkingStatus} WorkingStatus */
/** @typedef {import('./records.js').FileDiff} FileDiff */
/** @typedef {import('./records.js').VostrelBridge} VostrelBridge */

// The bridge is placed in the page before any page script runs; `dialog` is
// looked up at each use.
const bridge = () => /** @type {VostrelBridge} */ (/** @type {any} */ (window).__VOSTREL__);
const { invoke } = bridge();

const statusLine = $('status');
const repoView = $('repo-view');
const pathInput = /** @type {HTMLInputElement} */ ($('repo-path'));

/** @param {string} text */
function showStatus(text) {
  setText(statusLine, text);
  statusLine.hidden = false;
}

// ---------------------------------------------------------------- open progress

// An open that has not answered after this long shows that it is working.
const PROGRESS_DELAY_MS = 200;
/**
 * The running open's timers and indicator, or null: nothing runs while no
 * open is in progress.
 * @type {{delay: number, ticker: number, node: HTMLElement | null} | null}
 */
let progress = null;

function startProgress() {
  stopProgress();
  const started = Date.now();
  /** @type {{delay: number, ticker: number, node: HTMLElement | null}} */
  const state = { delay: 0, ticker: 0, node: null };
  state.delay = setTimeout(() => {
    const time = el('span', { class: 'open-progress-time' });
    state.node = el('span', { class: 'open-progress', attrs: { 'aria-hidden': 'true' } }, [
      el('span', { class: 'open-progress-ring' }),
      time,
    ]);
    statusLine.append(/** @type {HTMLElement} */ (state.node));
    state.ticker = setInterval(() => {
      time.dataset.elapsed = `${Math.floor((Date.now() - started) / 1000)} s`;
    }, 1000);
  }, PROGRESS_DELAY_MS);
  progress = state;
}

function stopProgress() {
  if (progress === null) return;
  clearTimeout(progress.delay);
  clearInterval(progress.ticker);
  progress.node?.remove();
  progress = null;
}

// ---------------------------------------------------------------- commit message drafts

// The message typed for each repository opened in this session, by the root
// its open answered; in memory only. The box shows one repository's draft
// at most, so a message can never be committed into another repository.
const drafts = new Map();
/**
 * The root whose draft the box holds; null while an open runs or failed.
 * @type {string | null}
 */
let draftRoot = null;

// What the box held before Amend put the last commit's message in it.
/** @type {string | null} */
let amendDraft = null;

// Amend on: the box shows the last commit's message, and the draft waits;
// off: the draft comes back.
/** @param {boolean} on */
async function chooseAmend(on) {
  const { path, repoInfo } = session.current();
  const head = repoInfo?.commits?.[0]?.id;
  if (!on || path === null || typeof head !== 'string') {
    worktreeView.setAmending(false);
    if (amendDraft !== null) worktreeView.setCommitMessage(amendDraft);
    amendDraft = null;
    return;
  }
  const asked = session.ticket('repo', path);
  let detail;
  try {
    detail = await invoke('commit_detail', { path, id: head });
  } catch (err) {
    if (session.isCurrent(asked)) {
      worktreeView.setAmending(false);
      worktreeView.showWtError(`Could not read the last commit: ${err}`);
    }
    return;
  }
  if (!session.isCurrent(asked)) return;
  amendDraft = worktreeView.commitMessage();
  const body = detail.body.replace(/\s+$/, '');
  worktreeView.setCommitMessage(body === '' ? detail.summary : `${detail.summary}\n\n${body}`);
  worktreeView.setAmending(true);
}

function putDraftAway() {
  // An amend in the box is given up: the draft is what is put away.
  if (amendDraft !== null) worktreeView.setCommitMessage(amendDraft);
  amendDraft = null;
  worktreeView.setAmending(false);
  if (draftRoot !== null) {
    const text = worktreeView.commitMessage();
    if (text === '') drafts.delete(draftRoot);
    else drafts.set(draftRoot, text);
  }
  draftRoot = null;
  worktreeView.setCommitMessage('');
}

/** @param {string} root */
function takeDraftOut(root) {
  draftRoot = root;
  worktreeView.setCommitMessage(drafts.get(root) ?? '');
}

// ---------------------------------------------------------------- open flow

/** @param {string} path */
export async function openRepo(path) {
  const open = session.openStarted();
  const superseded = () => !session.isCurrent(open);
  showStatus(`Opening ${path}…`);
  startProgress();
  repoView.hidden = true;
  putDraftAway();
  worktreeView.resetCard();

  let info;
  try {
    info = await invoke('open_repo', { path, limit: 2000 });
  } catch (err) {
    if (!superseded()) {
      stopProgress();
      showStatus(`Could not open repository: ${err}`);
    }
    return;
  }
  if (superseded()) return;
  stopProgress();
  session.repoOpened(path);
  takeDraftOut(info?.root ?? path);
  renderRepo(info);
  // A search open across a reopen searches the history as it is now.
  if (searchView.searchOpen()) searchChanged(searchView.modeChosen(), searchView.queryText());

  // References only after the graph is drawn, the status only after the
  // references have settled; neither can fail the open.
  await loadRefs(path);
  if (superseded()) return;
  await loadWorkingStatus(path);
  if (superseded()) return;
  await markOutsideRefs(path);
}

// The references whose commit is not in HEAD's history say so. With the
// whole history loaded that is what the rows hold; otherwise the core says
// which of the references not loaded yet are in it.
/** @param {string} path */
async function markOutsideRefs(path) {
  const asked = session.ticket('repo', path);
  const { commits, truncated } = session.current();
  const loaded = new Set(commits.map((c) => c?.id));
  const unloaded = [...referencedCommits()].filter((id) => !loaded.has(id)).slice(0, 10_000);
  let outside = unloaded;
  if (truncated && unloaded.length > 0) {
    try {
      const { contains } = await invoke('in_history', { path, ids: unloaded });
      outside = unloaded.filter((_, i) => !contains[i]);
    } catch {
      return; // without the answer the rows keep their plain tooltips
    }
  }
  if (!session.isCurrent(asked)) return;
  markOutside(new Set(outside));
}

/** @param {RepoInfo} info */
export function renderRepo(info) {
  statusLine.hidden = true;
  repoView.hidden = false;
  session.historyDrawn(info);
  worktreeView.allowAmend(Array.isArray(info?.commits) && info.commits.length > 0);
  countLoaded();
  const summary = /** @type {import('./viz.js').HistorySummary} */ (loadedTally.opened);
  const timeline = aggregateCommitTimeline(info.commits);
  const authors = aggregateAuthors(info.commits);
  renderMeta(info, summary);
  renderTimeline(timeline);
  renderAuthors(authors);
  // Landing on the Graph tab comes before the graph data is set, so the
  // viewport has its real height when the first graph window is computed.
  activateTab('graph');
  clearCommitDetail();
  graphView.setGraphData(info, null, { reset: true });
  graphView.showHistoryState({ truncated: session.current().truncated, firstParent: false });
}

// Redraws the graph from `info` and `status`, keeping the selected commit;
// a selected commit that left the history is no longer selected.
/**
 * @param {RepoInfo} info
 * @param {WorkingStatus | null} status
 */
export function showHistory(info, status) {
  const { selectedCommitId, firstParent } = session.current();
  if (!graphView.setGraphData(info, status, { selectedCommitId, firstParent })) clearCommitDetail();
}

// The graph as loaded: the open's history and every page appended since.
function showLoadedHistory() {
  const { repoInfo, commits, workingStatus } = session.current();
  if (repoInfo) showHistory({ ...repoInfo, commits }, workingStatus);
}

// ---------------------------------------------------------------- older pages

// Commits per page of history_page, as many as the open's first screen.
export const PAGE_SIZE = 2000;
// The page load running, or null: never two at once.
/** @type {Promise<boolean> | null} */
let pageLoad = null;

// Appends the next page of older commits to the graph; answers whether it
// did. A call while one runs waits for that one.
export function loadOlder() {
  if (pageLoad) return pageLoad;
  const { path, truncated } = session.current();
  if (path === null || !truncated) return Promise.resolve(false);
  pageLoad = fetchOlder(path).finally(() => {
    pageLoad = null;
  });
  return pageLoad;
}

/** @param {string} path */
async function fetchOlder(path) {
  const asked = session.ticket('history', path);
  const { commits: loaded, firstParent } = session.current();
  const last = loaded[loaded.length - 1];
  graphView.showOlderLoading();
  let page;
  try {
    // One commit of overlap: the page must go on from the last one held.
    page = await invoke('history_page', { path, skip: loaded.length - 1, limit: PAGE_SIZE + 1, first_parent: firstParent });
  } catch (err) {
    if (session.isCurrent(asked)) graphView.showOlderError(`Could not load older commits: ${err}`);
    return false;
  }
  if (!session.isCurrent(asked)) return false;
  if (page.commits[0]?.id !== last?.id) {
    // The history changed since it was drawn: start again from the top.
    openRepo(path);
    return false;
  }
  const older = page.commits.slice(1);
  session.pageAppended(older, page.truncated);
  graphView.appendGraphData(older);
  graphView.showHistoryState({ truncated: page.truncated, firstParent });
  if (!firstParent) showLoadedCounts();
  return true;
}

// The counts of the loaded commits, carried from page to page, and the open's
// summary (its branches and walk), read once rather than at every page; made
// anew when the session holds another list or another open.
/**
 * @type {{list: readonly import('./records.js').CommitInfo[] | null, info: RepoInfo | null,
 *   opened: import('./viz.js').HistorySummary | null, tally: import('./viz.js').HistoryTally}}
 */
let loadedTally = { list: null, info: null, opened: null, tally: tallyHistory([]) };

// Brings the counts up to every commit loaded. The open counts its own
// commits, so that its first page counts only the page's.
function countLoaded() {
  const { repoInfo, commits } = session.current();
  if (!repoInfo) return null;
  if (loadedTally.list !== commits || loadedTally.info !== repoInfo) {
    loadedTally = { list: commits, info: repoInfo, opened: summarizeHistory(repoInfo), tally: tallyHistory([]) };
  }
  tallyHistory(commits.slice(loadedTally.tally.commits), loadedTally.tally);
  return loadedTally;
}

// The stat strip and its hint describe every commit loaded.
function showLoadedCounts() {
  const { repoInfo, commits, truncated } = session.current();
  const counted = countLoaded();
  if (!repoInfo || !counted) return;
  const { tally, opened } = counted;
  const summary = {
    ...opened,
    commits: tally.commits,
    merges: tally.merges,
    authors: tally.authors.size,
    truncated,
  };
  renderMeta({ ...repoInfo, truncated }, summary, { appended: commits.length > repoInfo.commits.length });
}

// Loads older pages until `commitId` is among the loaded rows; answers its
// row, or -1 when the history ends first or `stillWanted()` turns false.
/**
 * @param {string} commitId
 * @param {() => boolean} stillWanted
 */
export async function loadUntil(commitId, stillWanted) {
  for (;;) {
    const row = graphView.rowOf(commitId);
    if (row >= 0) return row;
    if (!session.current().truncated || !stillWanted()) return -1;
    const grew = await loadOlder();
    if (!grew && !session.current().truncated) return graphView.rowOf(commitId);
    if (!stillWanted()) return -1;
  }
}

// ---------------------------------------------------------------- first-parent view

// Shows HEAD's first-parent chain, or the whole history's first screen again.
// The selected commit stays selected when the other view holds it.
/** @param {boolean} on */
export async function showFirstParent(on) {
  const { path, repoInfo, firstParent } = session.current();
  if (path === null || repoInfo === null || on === firstParent) return;
  const whole = () => session.historyShown({ commits: repoInfo.commits.slice(), truncated: repoInfo.truncated, firstParent: false });
  if (!on) {
    whole();
    showView();
    return;
  }
  const asked = session.historyShown({ commits: null, truncated: false, firstParent: true });
  graphView.showOlderLoading();
  let page;
  try {
    page = await invoke('history_page', { path, skip: 0, limit: PAGE_SIZE, first_parent: true });
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    whole();
    showView();
    graphView.showOlderError(`Could not load the first-parent history: ${err}`);
    return;
  }
  if (!session.isCurrent(asked)) return;
  session.historyShown({ commits: page.commits, truncated: page.truncated, firstParent: true });
  showView();
}

function showView() {
  showLoadedHistory();
  const { truncated, firstParent } = session.current();
  graphView.showHistoryState({ truncated, firstParent });
  if (!firstParent) showLoadedCounts();
}

// ---------------------------------------------------------------- references

/** @param {string} path */
export async function loadRefs(path) {
  const asked = session.ticket('repo', path);
  try {
    const tree = await invoke('refs', { path });
    if (!session.isCurrent(asked)) return;
    session.refsRead(tree);
    renderRefsSidebar(tree);
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    showRefsError(`Could not read refs: ${err}`);
  }
}

// ---------------------------------------------------------------- commit detail

// The detail panel shows the selected commit: every selection loads it or
// clears the panel, and files are chosen against it.

export function clearCommitDetail() {
  session.select(null);
  detailView.showEmpty();
  filesView.showPlaceholder();
  worktreeView.markChosen(null);
}

/**
 * @param {string} commitId
 * @param {'new' | 'back' | 'forward'} [step] a step back or forward through the selection history
 */
export async function loadCommitDetail(commitId, step = 'new') {
  const asked = session.select(commitId, step);
  const current = () => session.isCurrent(asked);
  worktreeView.markChosen(null);
  detailView.showLoading();
  if (session.current().panelMode === 'files') loadExplorer();
  try {
    const detail = await invoke('commit_detail', { path: session.current().path, id: commitId });
    if (current()) await detailView.renderCommitDetail(detail, session.current().selectedFilePath, current);
  } catch (err) {
    if (current()) detailView.showCdError(`Could not load commit details: ${err}`);
  }
}

// Of several diffs in flight only the last chosen file's is drawn, and only
// while its commit is still the selected one.
/**
 * @param {string} commitId
 * @param {string} filePath
 */
export async function loadFileDiff(commitId, filePath) {
  const asked = session.chooseFile(filePath);
  const current = () => session.isCurrent(asked);
  detailView.markChosenFile(filePath);
  detailView.showDiffLoading();
  try {
    const diff = await invoke('diff_file', { path: session.current().path, commit: commitId, filePath });
    if (current()) await detailView.renderFileDiff(diff, current);
  } catch (err) {
    if (current()) detailView.showDiffError(`Could not load diff: ${err}`);
  }
}

// ---------------------------------------------------------------- files view

// The detail panel's other mode: the selected commit's tree, one file as it
// was there, the commits that changed it, and its blame. It follows the
// selection: another commit shows the same file (or tree) as it was there.

// A first call of a file's history asks this few, so the first rows show at
// once; later calls as many as the core allows.
const FIRST_HISTORY_LIMIT = 50;
const HISTORY_LIMIT = 2000;

// Directory entries of the commit whose tree is shown, by directory ("" the
// root); made anew for another commit.
/** @type {{commit: string | null, dirs: Map<string, import('./records.js').TreeEntry[]>, truncated: Set<string>}} */
let treeCache = { commit: null, dirs: new Map(), truncated: new Set() };

/**
 * @param {string} path
 * @param {string} commit
 * @param {string} dir
 */
async function entriesOf(path, commit, dir) {
  if (treeCache.commit !== commit) treeCache = { commit, dirs: new Map(), truncated: new Set() };
  const cache = treeCache;
  const known = cache.dirs.get(dir);
  if (known) return known;
  const { entries, truncated } = await invoke('tree_entries', { path, commit, dir });
  cache.dirs.set(dir, entries);
  if (truncated) cache.truncated.add(dir);
  return entries;
}

/** @param {'commit' | 'files'} mode */
export function showPanelMode(mode) {
  session.panelModeChosen(mode);
  detailView.showMode(mode);
  if (mode === 'files') return loadExplorer();
  return Promise.resolve();
}

// Draws what the files view shows at the selected commit.
/** @param {{activePath?: string | null, focus?: boolean}} [options] */
export async function loadExplorer(options = {}) {
  const { selectedCommitId: commit, explorer, path } = session.current();
  if (commit === null || path === null) {
    filesView.showPlaceholder();
    return;
  }
  const asked = session.ticket('explore', path);
  const current = () => session.isCurrent(asked);
  const { filePath, view } = explorer;
  if (filePath === null) {
    await showExplorerTree(path, commit, current, options);
    return;
  }
  const kept = filesView.showFile(commit, filePath, view);
  if (!kept) historyDiffShown = null;
  if (view === 'contents') await loadContents(path, commit, filePath, current);
  else if (view === 'history') showFileHistory(path, filePath);
  else await loadBlame(path, commit, filePath, current, kept);
}

/**
 * @param {string} path
 * @param {string} commit
 * @param {() => boolean} current
 * @param {{activePath?: string | null, focus?: boolean}} options
 */
async function showExplorerTree(path, commit, current, options) {
  try {
    const root = await entriesOf(path, commit, '');
    const opened = new Map();
    // Sorted, a directory comes before the ones inside it.
    for (const dir of [...session.current().explorer.opened].sort()) {
      const slash = dir.lastIndexOf('/');
      const siblings = slash < 0 ? root : opened.get(dir.slice(0, slash));
      if (!siblings?.some((/** @type {{path: string, kind: string}} */ e) => e.path === dir && e.kind === 'directory')) continue;
      opened.set(dir, await entriesOf(path, commit, dir));
      if (!current()) return;
    }
    if (!current()) return;
    filesView.showTree(commit, root, opened, { ...options, truncated: treeCache.truncated });
  } catch (err) {
    if (current()) filesView.showError(`Could not read the tree: ${err}`);
  }
}

// The kind of entry a path is at a commit, from its directory's entries.
/**
 * @param {string} path
 * @param {string} commit
 * @param {string} filePath
 */
async function kindOf(path, commit, filePath) {
  const slash = filePath.lastIndexOf('/');
  try {
    const entries = await entriesOf(path, commit, slash < 0 ? '' : filePath.slice(0, slash));
    return entries.find((e) => e.path === filePath)?.kind ?? null;
  } catch {
    return null; // file_at says what is wrong with the path
  }
}

/**
 * @param {string} path
 * @param {string} commit
 * @param {string} filePath
 * @param {() => boolean} current
 */
async function loadContents(path, commit, filePath, current) {
  try {
    const kind = await kindOf(path, commit, filePath);
    if (!current()) return;
    const file = await invoke('file_at', { path, commit, filePath });
    if (current()) filesView.showContents(file, kind);
  } catch (err) {
    if (current()) filesView.showPaneError(`Could not load the file: ${err}`);
  }
}

/**
 * @param {string} path
 * @param {string} commit
 * @param {string} filePath
 * @param {() => boolean} current
 * @param {boolean} kept whether the pane still shows a blame of the file
 */
async function loadBlame(path, commit, filePath, current, kept) {
  const { explorer } = session.current();
  const at = explorer.blameAt ?? { commit, path: filePath };
  const where = { ...at, canGoBack: explorer.blameBack.length > 0 };
  if (!kept) filesView.showPaneHint('Blaming…');
  const args = { path, commit: at.commit, filePath: at.path };
  try {
    // The text first: answers settle in call order, and the file's lines
    // show while their commits are found, a chunk of the blame at a time,
    // each next call made before the last answer is drawn.
    const file = invoke('file_at', args);
    let asked = invoke('blame_chunk', { ...args, skip: 0 });
    asked.catch(() => {}); // read below, unless the text failed first
    const text = await file;
    if (!current()) return;
    if (!text.binary && text.text !== null) filesView.startBlame(text.text, where);
    for (;;) {
      const chunk = await asked;
      // Another file, view or blame step: no more calls for this one.
      if (!current()) return;
      if (!chunk.done) {
        asked = invoke('blame_chunk', { ...args, skip: chunk.next });
        asked.catch(() => {});
      }
      // Drawn beside the next call; the last answer's drawing is waited for.
      const drawn = filesView.addBlame(chunk, current);
      if (chunk.done) {
        await drawn;
        return;
      }
    }
  } catch (err) {
    if (current()) filesView.showPaneError(`Could not blame the file: ${err}`);
  }
}

// Shows the history of `filePath`, starting it when it is another file's.
/**
 * @param {string} path
 * @param {string} filePath
 */
function showFileHistory(path, filePath) {
  const history = session.current().fileHistory;
  if (history === null || history.filePath !== filePath) {
    runFileHistory(path, filePath);
  }
  drawFileHistory();
}

// Redraws the history shown, and the diff of the selected commit's entry.
function drawFileHistory() {
  const { fileHistory, selectedCommitId, explorer, panelMode } = session.current();
  if (fileHistory === null || panelMode !== 'files' || explorer.view !== 'history' || explorer.filePath !== fileHistory.filePath) return;
  filesView.showHistory(fileHistory, selectedCommitId);
  const entry = fileHistory.entries.find((e) => e.commit.id === selectedCommitId);
  if (entry) showHistoryDiff(entry);
  else filesView.hideHistoryDiff();
}

/** @type {string | null} The commit whose file diff the history shows. */
let historyDiffShown = null;

/** @param {import('./records.js').FileHistoryEntry} entry */
async function showHistoryDiff(entry) {
  const { path } = session.current();
  const key = `${entry.commit.id}:${entry.path}`;
  if (historyDiffShown === key || path === null) return;
  historyDiffShown = key;
  const asked = session.ticket('explore', path);
  const current = () => session.isCurrent(asked) && historyDiffShown === key;
  filesView.showHistoryDiffLoading();
  try {
    const diff = await invoke('diff_file', { path, commit: entry.commit.id, filePath: entry.path });
    if (current()) await filesView.showHistoryDiff(diff, entry, current);
  } catch (err) {
    if (current()) filesView.showHistoryDiffError(`Could not load diff: ${err}`);
  }
}

// HEAD's commits that changed `filePath`, call after call (each about 100 ms
// of the core's work), following renames, while this history is the page's.
/**
 * @param {string} path
 * @param {string} filePath
 */
async function runFileHistory(path, filePath) {
  const asked = session.fileHistoryStarted(filePath);
  const history = /** @type {import('./session.js').FileHistoryState} */ (session.current().fileHistory);
  const { repoInfo } = session.current();
  const total = repoInfo && !repoInfo.truncated ? repoInfo.commits.length : null;
  while (session.isCurrent(asked) && !history.done) {
    let answer;
    try {
      const limit = history.searched === 0 ? FIRST_HISTORY_LIMIT : HISTORY_LIMIT;
      answer = await invoke('file_history', { path, filePath: history.followed, follow: true, skip: history.searched, limit });
    } catch (err) {
      if (!session.isCurrent(asked)) return;
      session.fileHistoryFailed(`Could not read the file's history: ${err}`);
      drawFileHistory();
      return;
    }
    if (!session.isCurrent(asked)) return;
    session.fileHistoryAnswered(answer, total);
    drawFileHistory();
  }
}

/**
 * Opens a file, or the tree (null), in the files view.
 * @param {string | null} filePath
 * @param {import('./session.js').FileView} [view]
 */
export function exploreFile(filePath, view) {
  session.explorerShows(filePath, view);
  return loadExplorer();
}

/** @type {import('./views/files.js').FilesHooks} */
const filesHooks = {
  onToggleDir: (dir) => {
    session.dirToggled(dir, !session.current().explorer.opened.has(dir));
    loadExplorer({ activePath: dir });
  },
  onOpenFile: (filePath) => exploreFile(filePath, 'contents'),
  onCrumb: (dir) => {
    session.explorerShows(null);
    if (dir !== '') session.dirToggled(dir, true);
    loadExplorer({ activePath: dir === '' ? null : dir, focus: true });
  },
  onView: (view) => exploreFile(session.current().explorer.filePath, view),
  onHistoryEntry: async (entry) => {
    await goToCommit(entry.commit.id);
    // A commit the graph does not show (the first-parent view) still shows its diff.
    if (session.current().selectedCommitId !== entry.commit.id) showHistoryDiff(entry);
  },
  onTravel: async (commit, filePath) => {
    session.explorerShows(filePath, 'blame');
    await goToCommit(commit);
    if (session.current().selectedCommitId !== commit) loadExplorer();
  },
  onBlameBefore: async (change, parent, filePath) => {
    const { explorer, selectedCommitId, path } = session.current();
    if (path === null) return;
    const from = explorer.blameAt ?? { commit: /** @type {string} */ (selectedCommitId), path: /** @type {string} */ (explorer.filePath) };
    const asked = session.ticket('explore', path);
    const name = await nameBefore(path, change, parent, filePath);
    if (!session.isCurrent(asked)) return;
    session.blameMoved(parent, name, from);
    loadExplorer().then(focusBlame);
  },
  onBlameBack: () => {
    if (session.current().explorer.blameBack.length === 0) return;
    session.blameReturned();
    loadExplorer().then(focusBlame);
  },
};

// The file's name in `parent` before `change` made it `filePath`: the same,
// or the name it was renamed or copied from (as the change's diff pairs them).
/**
 * @param {string} path
 * @param {string} change
 * @param {string} parent
 * @param {string} filePath
 */
async function nameBefore(path, change, parent, filePath) {
  if ((await kindOf(path, parent, filePath)) !== null) return filePath;
  try {
    const diff = await invoke('diff_file', { path, commit: change, filePath });
    return typeof diff.old_path === 'string' ? diff.old_path : filePath;
  } catch {
    return filePath; // the blame says what is missing
  }
}

function focusBlame() {
  filesView.focusPane();
}

// ---------------------------------------------------------------- working tree

/** @param {string} path */
export async function loadWorkingStatus(path) {
  const asked = session.ticket('repo', path);
  try {
    const status = await invoke('repo_status', { path });
    if (!session.isCurrent(asked)) return;
    showWorkingStatus(status);
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    worktreeView.showStatusError(`Could not read working tree status: ${err}`);
  }
}

// Every status the core answers redraws the panel and the graph's
// work-in-progress row, keeping the selected commit. A file whose change
// the panel shows is shown again from the new status: on its side, or on the
// side it moved to (staged, unstaged), or no longer when it has no change.
// `ready` is that file's diff on one side when the answer brought it.
// The graph is drawn again unless `sameRows` says its work-in-progress row
// stays as it is (all it takes from a status), which spares a long loaded
// history's layout on every line staged.
/**
 * @param {WorkingStatus} status
 * @param {{path: string, staged: boolean, diff: FileDiff} | null} [ready]
 * @param {boolean} [sameRows]
 */
function showWorkingStatus(status, ready = null, sameRows = false) {
  session.statusRead(status);
  worktreeView.renderWorkingTree(status);
  if (!sameRows) showLoadedHistory();
  const chosen = session.current().worktreeFile;
  if (chosen === null) return;
  // An untracked file partly staged shows what is left of it first.
  /** @type {import('./session.js').WorktreeGroup[]} */
  const groups = [chosen.group, ...(chosen.group === 'untracked' ? /** @type {const} */ (['unstaged']) : []), 'staged', 'unstaged', 'untracked', 'conflicted'];
  const group = groups.find((g) => status[g]?.some((e) => e.path === chosen.path));
  if (group === undefined) {
    session.worktreeFileChosen(null);
    worktreeView.markChosen(null);
    clearCommitDetail();
  } else {
    const fits = ready !== null && ready.path === chosen.path && ready.staged === (group === 'staged');
    loadWorktreeDiff(chosen.path, group, fits ? ready.diff : null);
  }
}

// Shows a working-tree file's change in the detail panel, as git diff
// (unstaged, untracked) or git diff --cached (staged) shows it. The graph's
// work-in-progress row stands for the working tree there.
/**
 * @param {string} filePath
 * @param {import('./session.js').WorktreeGroup} group
 * @param {FileDiff | null} [ready] The diff, when an answer already brought it.
 */
export async function loadWorktreeDiff(filePath, group, ready = null) {
  const { path, selectedCommitId, panelMode } = session.current();
  if (path === null) return;
  if (selectedCommitId !== null) {
    if (graphView.commitAt(0) === null && graphView.rowCount() > 0) graphView.revealRow(0);
    else clearCommitDetail();
  }
  if (panelMode !== 'commit') await showPanelMode('commit');
  // The same file's change drawn again (after a line action, say) keeps the
  // panel where it was scrolled to.
  const before = session.current().worktreeFile;
  const again =
    before !== null && before.path === filePath && before.group === group &&
    shownWorktreeDiff !== null && shownWorktreeDiff.path === filePath && shownWorktreeDiff.group === group;
  const scroller = $('commit-detail');
  const scrolled = scroller.scrollTop;
  const asked = session.worktreeFileChosen({ path: filePath, group });
  const current = () => session.isCurrent(asked);
  worktreeView.markChosen({ path: filePath, group });
  if (!again) {
    shownWorktreeDiff = null;
    detailView.showWorktreeFile(filePath, group);
  }
  try {
    const diff = ready ?? (await invoke('worktree_diff', { path, filePath, staged: group === 'staged' }));
    if (!current()) return;
    shownWorktreeDiff = { path: filePath, group, version: diff.version ?? null };
    const drawn = detailView.renderFileDiff(diff, current, group === 'conflicted' ? null : group);
    if (again) scroller.scrollTop = scrolled;
    if ((await drawn) && again && current()) scroller.scrollTop = scrolled;
  } catch (err) {
    if (current()) {
      shownWorktreeDiff = null;
      detailView.showDiffError(`Could not load diff: ${err}`);
    }
  }
}

// The working-tree file whose diff the panel shows, as drawn: a line action
// names the file's version it was shown at, so that a file changed since is
// refused rather than acted on.
/** @type {{path: string, group: import('./session.js').WorktreeGroup, version: string | null} | null} */
let shownWorktreeDiff = null;

// Stages, unstages or discards chosen lines of the shown file's change. A
// discard asks first, naming what is lost. The answer is that one file's
// status, put into the card's.
/**
 * @param {import('./views/lines.js').LineAction} action
 * @param {string[]} keys
 * @param {HTMLElement} from
 */
async function actOnLines(action, keys, from) {
  const { path } = session.current();
  const shown = shownWorktreeDiff;
  if (path === null || shown === null || shown.version === null || keys.length === 0) return;
  const filePath = shown.path;
  if (action === 'discard') {
    const n = keys.length;
    const anchor = from.closest('.cd-hunk-header') ?? from.closest('.cd-lines-bar') ?? from;
    const text = `Discard ${n} changed ${plural(n, 'line', 'lines')} of ${filePath}? They are not saved anywhere and cannot be recovered.`;
    const yes = await confirmLoss(anchor, text, n === 1 ? 'Discard line' : 'Discard lines');
    if (shownWorktreeDiff !== shown) return;
    if (!yes) {
      from.focus();
      return;
    }
  }
  const asked = session.ticket('repo', path);
  const lines = chosenLines(keys);
  linesView.setBusy(true);
  try {
    const staged = shown.group === 'staged';
    const answer =
      action === 'discard'
        ? await invoke('discard_lines', { path, filePath, version: shown.version, ...lines })
        : await invoke('stage_lines', { path, filePath, staged, version: shown.version, ...lines });
    if (!session.isCurrent(asked)) return;
    const status = session.current().workingStatus;
    // What could not be read after the change is read again.
    if (answer.status === null || status === null) {
      loadWorkingStatus(path);
      return;
    }
    const ready = answer.diff === null ? null : { path: filePath, staged, diff: answer.diff };
    const merged = withPathStatus(status, filePath, answer.status);
    showWorkingStatus(merged, ready, merged.clean === status.clean);
  } catch (err) {
    if (session.isCurrent(asked) && shownWorktreeDiff === shown) linesView.showLinesError(`Could not ${action} the lines: ${err}`);
  }
}

// Discards a file's unstaged change, or deletes an untracked file, after
// asking: an untracked file, which no commit or stash holds, is asked about
// twice, separately.
/**
 * @param {string} filePath
 * @param {boolean} untracked
 * @param {HTMLButtonElement} button
 */
async function discardFile(filePath, untracked, button) {
  const { path } = session.current();
  const row = button.closest('.wt-row');
  if (path === null || row === null) return;
  let yes = untracked
    ? await confirmLoss(row, `Delete the untracked file ${filePath}? Git has never stored it.`, 'Delete file')
    : await confirmLoss(
        row,
        `Discard the unstaged changes to ${filePath}? They are not saved anywhere and cannot be recovered.`,
        'Discard changes',
      );
  if (yes && untracked && row.isConnected) {
    yes = await confirmLoss(row, `${filePath} will be gone for good: no commit or stash holds it. Delete it?`, 'Delete for good');
  }
  if (!yes || !row.isConnected) {
    if (button.isConnected) button.focus();
    return;
  }
  if (session.current().path !== path) return;
  const asked = session.ticket('repo', path);
  button.disabled = true;
  try {
    const status = await invoke('discard_paths', { path, paths: [filePath], untracked });
    if (session.isCurrent(asked)) showWorkingStatus(status);
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    worktreeView.showWtError(`Could not ${untracked ? 'delete' : 'discard'} "${filePath}": ${err}`);
    button.disabled = false;
  }
}

// A reply that arrives after another repository was opened belongs to the old
// one and is dropped: drawn, it would show the old tree under the new graph.
/**
 * @param {'stage' | 'unstage'} action
 * @param {string[]} paths one file, a folder's files or a whole list's
 * @param {HTMLButtonElement} button
 */
async function stageOrUnstage(action, paths, button) {
  const { path } = session.current();
  if (path === null) return;
  const asked = session.ticket('repo', path);
  button.disabled = true;
  const command = action === 'stage' ? 'stage_paths' : 'unstage_paths';
  try {
    const status = await invoke(command, { path, paths });
    if (session.isCurrent(asked)) showWorkingStatus(status);
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    const what = paths.length === 1 ? `"${paths[0]}"` : `${paths.length} files`;
    worktreeView.showWtError(`Could not ${action} ${what}: ${err}`);
    button.disabled = false;
  }
}

// The message and the repository are taken when the commit starts: an open
// of another repository meanwhile changes neither.
async function commitIndex() {
  const { path } = session.current();
  const root = draftRoot;
  if (path === null || root === null) return;
  const asked = session.ticket('repo', path);
  const amend = worktreeView.amendChosen();
  worktreeView.setCommitting(true);
  try {
    await invoke('commit', amend ? { path, message: worktreeView.commitMessage(), amend } : { path, message: worktreeView.commitMessage() });
  } catch (err) {
    if (session.isCurrent(asked)) worktreeView.showWtError(`Commit failed: ${err}`);
    worktreeView.setCommitting(false);
    return;
  }
  // The draft is in the commit now, whichever repository the box shows; an
  // amend leaves the draft it put aside.
  const putAside = amendDraft;
  if (amend) {
    amendDraft = null;
    if (draftRoot === root) worktreeView.setAmending(false);
  } else {
    drafts.delete(root);
  }
  if (draftRoot === root) worktreeView.setCommitMessage(amend ? putAside ?? '' : '');
  // The button stays disabled until the reopen's status decides its state.
  try {
    if (session.isCurrent(asked)) await openRepo(path);
  } finally {
    worktreeView.setCommitting(false);
  }
}

// ---------------------------------------------------------------- tabs

export const TAB_ORDER = ['graph', 'insights'];

const tabList = /** @type {HTMLElement} */ (document.querySelector('.tabs'));
/** @param {string} name */
const tabButton = (name) => (TAB_ORDER.includes(name) ? $(`tab-${name}-btn`) : null);

/** @param {string} name */
export function activateTab(name) {
  if (!tabButton(name)) return;
  for (const other of TAB_ORDER) {
    const selected = other === name;
    const button = /** @type {HTMLElement} */ (tabButton(other));
    button.setAttribute('aria-selected', selected ? 'true' : 'false');
    button.tabIndex = selected ? 0 : -1;
    $(`tab-${other}`).hidden = !selected;
  }
  // Showing the graph's panel needs no redraw here: the graph view's
  // ResizeObserver sees its viewport grow from nothing and draws the window.
}

tabList.addEventListener('click', (event) => {
  const tab = closest(event.target, '.tab');
  if (!tab || !tabList.contains(tab)) return;
  activateTab(tab.id === 'tab-insights-btn' ? 'insights' : 'graph');
});

tabList.addEventListener('keydown', (event) => {
  const last = TAB_ORDER.length - 1;
  const current = Math.max(0, TAB_ORDER.findIndex((n) => tabButton(n)?.getAttribute('aria-selected') === 'true'));
  let next;
  switch (event.key) {
    case 'ArrowRight': next = current === last ? 0 : current + 1; break;
    case 'ArrowLeft': next = current === 0 ? last : current - 1; break;
    case 'Home': next = 0; break;
    case 'End': next = last; break;
    default: return;
  }
  event.preventDefault();
  activateTab(TAB_ORDER[next]);
  tabButton(TAB_ORDER[next])?.focus();
});

// ---------------------------------------------------------------- header controls

function openTypedPath() {
  const path = pathInput.value.trim();
  if (path !== '') openRepo(path);
}

$('open-btn').addEventListener('click', openTypedPath);

pathInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) openTypedPath();
});

$('browse-btn').addEventListener('click', async () => {
  let picked;
  try {
    picked = await /** @type {NonNullable<VostrelBridge['dialog']>} */ (bridge().dialog).open({
      directory: true,
      multiple: false,
      title: 'Open a git repository',
    });
  } catch {
    return; // a failed pick leaves the page as it was
  }
  if (typeof picked !== 'string') return;
  pathInput.value = picked;
  openRepo(picked);
});

// ---------------------------------------------------------------- travel

// Scrolls to a commit and selects it, loading older pages until it is among
// the rows; a newer travel or selection cancels the search, and a commit the
// history shown does not hold selects nothing.
/**
 * @param {string | null | undefined} commitId
 * @param {'new' | 'back' | 'forward'} [step]
 */
export async function goToCommit(commitId, step = 'new') {
  if (typeof commitId !== 'string' || commitId === '') return;
  const asked = session.travelStarted();
  const { path, truncated, firstParent } = session.current();
  if (path !== null && truncated && graphView.rowOf(commitId) < 0) {
    // Pages are loaded only for a commit the history shown holds.
    let contains;
    try {
      ({ contains } = await invoke('in_history', { path, ids: [commitId], first_parent: firstParent }));
    } catch {
      return;
    }
    if (!contains[0]) return;
  }
  const row = await loadUntil(commitId, () => session.isCurrent(asked));
  if (row < 0 || !session.isCurrent(asked)) return;
  graphView.revealRow(row, step);
}

// Every id a reference (branch, remote-tracking branch, tag) points at.
function referencedCommits() {
  const { refs, repoInfo } = session.current();
  const ids = new Set();
  for (const list of refs ? [refs.local, refs.remotes, refs.tags] : []) {
    for (const ref of Array.isArray(list) ? list : []) if (typeof ref?.target === 'string') ids.add(ref.target);
  }
  for (const b of repoInfo?.branches ?? []) if (typeof b?.target === 'string') ids.add(b.target);
  return ids;
}

// The nearest row past `from` (older with +1, newer with -1) whose commit a
// reference points at, loading older pages as needed; -1 when there is none.
/**
 * @param {number} from
 * @param {1 | -1} direction
 * @param {() => boolean} stillWanted
 */
async function referenceRow(from, direction, stillWanted) {
  const ids = referencedCommits();
  for (let i = from + direction; ; i += direction) {
    if (i < 0) return -1;
    if (i >= graphView.rowCount()) {
      if (direction < 0 || !session.current().truncated || !(await loadOlder()) || !stillWanted()) return -1;
    }
    const id = graphView.commitAt(i);
    if (id !== null && ids.has(id)) return i;
  }
}

// The loaded commit nearest above `row` (newer) that has `commitId` as a parent.
/**
 * @param {string} commitId
 * @param {number} row
 */
function childRow(commitId, row) {
  for (let i = row - 1; i >= 0; i--) {
    const parents = graphView.commitInfoAt(i)?.parents;
    if (Array.isArray(parents) && parents.includes(commitId)) return i;
  }
  return -1;
}

/** @param {import('./keys.js').Move} move */
export async function travel(move) {
  const { selectedCommitId, back, forward, firstParent, commits } = session.current();
  const row = graphView.selectedRowIndex();
  const selected = selectedCommitId === null ? null : graphView.commitInfoAt(graphView.rowOf(selectedCommitId));
  switch (move) {
    case 'head':
      return goToCommit(commits[0]?.id);
    case 'parent':
      return goToCommit(selected?.parents?.[0]);
    case 'secondParent':
      // The first-parent view holds no other parents.
      return firstParent ? undefined : goToCommit(selected?.parents?.[1]);
    case 'child': {
      if (selectedCommitId === null) return;
      const child = childRow(selectedCommitId, graphView.rowOf(selectedCommitId));
      return child < 0 ? undefined : graphView.revealRow(child);
    }
    case 'olderRef':
    case 'newerRef': {
      const asked = session.travelStarted();
      const found = await referenceRow(row, move === 'olderRef' ? 1 : -1, () => session.isCurrent(asked));
      if (found >= 0 && session.isCurrent(asked)) graphView.revealRow(found);
      return;
    }
    case 'back':
      return back.length ? goToCommit(back[back.length - 1], 'back') : undefined;
    case 'forward':
      return forward.length ? goToCommit(forward[forward.length - 1], 'forward') : undefined;
    case 'dateBox':
      return graphView.focusDateBox();
    case 'search':
      return searchView.openSearch();
    case 'keys':
      return keysView.openKeys();
    case 'files': {
      const mode = session.current().panelMode === 'files' ? 'commit' : 'files';
      await showPanelMode(mode);
      return mode === 'files' ? filesView.focusPane() : undefined;
    }
    default:
      return undefined;
  }
}

// The newest commit at or before the end of `day` (local time) among the
// loaded rows, loading older pages until there is one. History is in
// topological order, not by date, so when the loaded rows hold one, an older
// page could only hold a newer one if dates run against history; it is not
// searched.
/** @param {string} day "YYYY-MM-DD" */
export async function goToDate(day) {
  const [y, m, d] = day.split('-').map(Number);
  const limit = new Date(y, m - 1, d + 1).getTime() / 1000;
  if (!Number.isFinite(limit)) return;
  const asked = session.travelStarted();
  for (let from = 0; ; ) {
    const { commits, truncated } = session.current();
    let best = null;
    for (let i = from; i < commits.length; i++) {
      const time = commits[i]?.time;
      if (typeof time === 'number' && time < limit && (best === null || time > best.time)) best = commits[i];
    }
    if (best !== null) {
      graphView.revealCommit(best.id);
      return;
    }
    from = commits.length;
    if (!truncated || !(await loadOlder()) || !session.isCurrent(asked)) return;
  }
}

// ---------------------------------------------------------------- search

// Matches one call may answer; the core also stops after about 100 ms of work,
// so a long search is a series of short calls with other commands between.
// The first call stops at the first match, so that it shows as soon as found.
const SEARCH_LIMIT = 2000;
const FIRST_SEARCH_LIMIT = 1;
// A query is searched this long after the last keystroke: a burst of typing
// asks once, and the first matches still come well within a tenth of a second.
const SEARCH_DELAY_MS = 30;
let searchTimer = 0;
// Once a search has shown its first match, its later calls wait until the
// typing has paused this long: each holds the core for up to 100 ms, and one
// running when the next key comes holds that query's first call back by as
// much. Until then the search goes on at once: its first match is awaited.
const SEARCH_QUIET_MS = 250;
let queryChangedAt = 0;
// A step asked for before the search found its match: made when it does.
/** @type {1 | -1 | 0} */
let stepWanted = 0;

// The query or the mode changed: the running search stops at once (it makes
// no call after this), and the new one starts after the typing pauses.
/**
 * @param {import('./search.js').SearchMode} mode
 * @param {string} query
 */
function searchChanged(mode, query) {
  queryChangedAt = performance.now();
  clearTimeout(searchTimer);
  stopSearch();
  const problem = queryProblem(mode, query);
  if (problem === 'empty') return;
  if (problem !== null) {
    searchView.showQueryProblem(problem);
    return;
  }
  searchTimer = setTimeout(() => runSearch(mode, query), SEARCH_DELAY_MS);
}

function stopSearch() {
  session.searchStarted(null, '');
  stepWanted = 0;
  graphView.markMatches(null);
  showSearchState();
}

const showSearchState = () => searchView.showSearch(session.current().search, session.current().selectedCommitId);

// Searches HEAD's whole history from its newest commit, call after call,
// while this search is the page's.
/**
 * @param {import('./search.js').SearchMode} mode
 * @param {string} query
 */
async function runSearch(mode, query) {
  const { path } = session.current();
  if (path === null) return;
  const asked = session.searchStarted(mode, query);
  const search = /** @type {import('./session.js').SearchState} */ (session.current().search);
  graphView.markMatches(search.ids);
  showSearchState();
  while (session.isCurrent(asked) && !search.done) {
    const quiet = search.matches.length === 0 ? 0 : queryChangedAt + SEARCH_QUIET_MS - performance.now();
    if (quiet > 0) {
      await new Promise((resolve) => setTimeout(resolve, quiet));
      if (!session.isCurrent(asked)) return;
    }
    let answer;
    try {
      const limit = search.searched === 0 ? FIRST_SEARCH_LIMIT : SEARCH_LIMIT;
      answer = await invoke('search_commits', { path, mode, query, skip: search.searched, limit });
    } catch (err) {
      if (!session.isCurrent(asked)) return;
      session.searchFailed(`Search failed: ${err}`);
      showSearchState();
      return;
    }
    if (!session.isCurrent(asked)) return;
    session.searchAnswered(answer);
    graphView.markMatches(search.ids);
    showSearchState();
    if (stepWanted !== 0) {
      const direction = stepWanted;
      stepWanted = 0;
      stepSearch(direction);
    }
  }
}

// Goes to the next (1) or previous (-1) match and selects it, loading older
// pages when it is past them. After the user selected another commit, the
// step goes from there.
/** @param {1 | -1} direction */
export async function stepSearch(direction) {
  const { search, selectedCommitId, commits, firstParent } = session.current();
  if (search === null) return;
  let cursor = search.cursor;
  if (selectedCommitId !== null && selectedCommitId !== search.matches[cursor]?.commit.id) {
    // Positions are the whole history's: the first-parent view has others.
    const position = firstParent ? -1 : commits.findIndex((c) => c?.id === selectedCommitId);
    if (position >= 0) cursor = cursorAt(search.matches, position, direction);
  }
  const next = stepMatch(search.matches.length, cursor, direction, search.done);
  if (next < 0) {
    if (!search.done && search.error === null) stepWanted = direction;
    return;
  }
  session.searchStepped(next);
  searchView.revealInList(next);
  await goToCommit(search.matches[next].commit.id);
  showSearchState();
}

// ---------------------------------------------------------------- panels

// Listeners are installed once, here; every view redraws inside its own
// nodes, so they survive every redraw.
graphView.initGraphView({
  onSelect: (commitId, step) => (commitId === null ? clearCommitDetail() : loadCommitDetail(commitId, step)),
  onNearEnd: () => loadOlder(),
  onTravel: travel,
  onFirstParent: showFirstParent,
  onGoToDate: goToDate,
});
initRefsSidebar({ onActivate: (target) => goToCommit(target) });
keysView.initKeys({ onClose: () => graphView.focusList() });
searchView.initSearchView({
  onQuery: searchChanged,
  onStep: stepSearch,
  onOnlyMatches: (on) => {
    // Back in the graph, the commit chosen in the list is in view.
    const { selectedCommitId } = session.current();
    if (!on && selectedCommitId !== null) goToCommit(selectedCommitId);
  },
  onChoose: async (commitId) => {
    const search = session.current().search;
    const k = search ? search.matches.findIndex((m) => m.commit.id === commitId) : -1;
    if (k >= 0) session.searchStepped(k);
    await goToCommit(commitId);
    showSearchState();
  },
  onClose: () => {
    clearTimeout(searchTimer);
    stopSearch();
    graphView.focusList();
  },
});
// "/" and Ctrl+F open the search from anywhere but a text field; F3 steps
// through the matches from anywhere while the search is open.
document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented) return;
  const target = /** @type {HTMLElement} */ (event.target);
  const typing = target.matches?.('input, textarea, select, [contenteditable]') ?? false;
  const find = event.key === 'f' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
  if (find || (event.key === '/' && !typing && !event.ctrlKey && !event.metaKey && !event.altKey)) {
    if (keysView.keysOpen()) return;
    event.preventDefault();
    searchView.openSearch();
  } else if (event.key === 'F3' && searchView.searchOpen()) {
    event.preventDefault();
    stepSearch(event.shiftKey ? -1 : 1);
  }
});

$('keys-btn').addEventListener('click', () => keysView.openKeys());
detailView.initDetailPanel({
  chooseFile: (filePath) => {
    const { selectedCommitId } = session.current();
    if (selectedCommitId === null) return false;
    loadFileDiff(selectedCommitId, filePath);
    return true;
  },
  onFileView: async (filePath, view) => {
    session.explorerShows(filePath, view);
    $(`fx-tab-${view}`).focus();
    await showPanelMode('files');
  },
  onMode: (mode) => {
    showPanelMode(mode);
  },
});
filesView.initFilesView(filesHooks);
linesView.initLines({ onLines: actOnLines });
worktreeView.initWorkingTree({
  onPathAction: (action, paths, button) => {
    if (action === 'discard' || action === 'delete') discardFile(paths[0], action === 'delete', button);
    else stageOrUnstage(action, paths, button);
  },
  onChooseFile: loadWorktreeDiff,
  onCommit: commitIndex,
  onAmend: (on) => {
    chooseAmend(on);
  },
});
