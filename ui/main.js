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

import { aggregateAuthors, aggregateCommitTimeline, summarizeHistory } from './viz.js';
import { $, clear, closest, el, setText, svg } from './dom.js';
import * as session from './session.js';
import * as graphView from './views/graph.js';
import { initRefsSidebar, renderRefsSidebar, showRefsError } from './views/refs.js';
import * as detailView from './views/detail.js';
import * as worktreeView from './views/worktree.js';
import { renderAuthors, renderMeta, renderTimeline } from './views/insights.js';

export { el, svg, clear };

/** @typedef {import('./records.js').RepoInfo} RepoInfo */
/** @typedef {import('./records.js').WorkingStatus} WorkingStatus */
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

function putDraftAway() {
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

  // References only after the graph is drawn, the status only after the
  // references have settled; neither can fail the open.
  await loadRefs(path);
  if (superseded()) return;
  await loadWorkingStatus(path);
}

/** @param {RepoInfo} info */
export function renderRepo(info) {
  statusLine.hidden = true;
  repoView.hidden = false;
  session.historyDrawn(info);
  const summary = summarizeHistory(info);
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
}

// Redraws the graph from `info` and `status`, keeping the selected commit;
// a selected commit that left the history is no longer selected.
/**
 * @param {RepoInfo} info
 * @param {WorkingStatus | null} status
 */
export function showHistory(info, status) {
  const { selectedCommitId } = session.current();
  if (!graphView.setGraphData(info, status, { selectedCommitId })) clearCommitDetail();
}

// ---------------------------------------------------------------- references

/** @param {string} path */
export async function loadRefs(path) {
  const asked = session.ticket('repo', path);
  try {
    const tree = await invoke('refs', { path });
    if (!session.isCurrent(asked)) return;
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
}

/** @param {string} commitId */
export async function loadCommitDetail(commitId) {
  const asked = session.select(commitId);
  const current = () => session.isCurrent(asked);
  detailView.showLoading();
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
// work-in-progress row, keeping the selected commit.
/** @param {WorkingStatus} status */
function showWorkingStatus(status) {
  session.statusRead(status);
  worktreeView.renderWorkingTree(status);
  const { repoInfo } = session.current();
  if (repoInfo) showHistory(repoInfo, status);
}

// A reply that arrives after another repository was opened belongs to the old
// one and is dropped: drawn, it would show the old tree under the new graph.
/**
 * @param {'stage' | 'unstage'} action
 * @param {string} filePath
 * @param {HTMLButtonElement} button
 */
async function stageOrUnstage(action, filePath, button) {
  const { path } = session.current();
  if (path === null) return;
  const asked = session.ticket('repo', path);
  button.disabled = true;
  const command = action === 'stage' ? 'stage_paths' : 'unstage_paths';
  try {
    const status = await invoke(command, { path, paths: [filePath] });
    if (session.isCurrent(asked)) showWorkingStatus(status);
  } catch (err) {
    if (!session.isCurrent(asked)) return;
    worktreeView.showWtError(`Could not ${action} "${filePath}": ${err}`);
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
  worktreeView.setCommitting(true);
  try {
    await invoke('commit', { path, message: worktreeView.commitMessage() });
  } catch (err) {
    if (session.isCurrent(asked)) worktreeView.showWtError(`Commit failed: ${err}`);
    worktreeView.setCommitting(false);
    return;
  }
  // The draft is in the commit now, whichever repository the box shows.
  drafts.delete(root);
  if (draftRoot === root) worktreeView.setCommitMessage('');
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

// ---------------------------------------------------------------- panels

// Listeners are installed once, here; every view redraws inside its own
// nodes, so they survive every redraw.
graphView.initGraphView({
  onSelect: (commitId) => (commitId === null ? clearCommitDetail() : loadCommitDetail(commitId)),
});
initRefsSidebar({ onActivate: graphView.revealCommit });
detailView.initDetailPanel({
  chooseFile: (filePath) => {
    const { selectedCommitId } = session.current();
    if (selectedCommitId === null) return false;
    loadFileDiff(selectedCommitId, filePath);
    return true;
  },
});
worktreeView.initWorkingTree({ onPathAction: stageOrUnstage, onCommit: commitIndex });
