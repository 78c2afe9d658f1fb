// The page: all document work and every command call. Views are built with
// el/svg/clear, and repository strings only ever become text content or
// attribute values, never markup.
//
// Overlapping opens: the latest open wins. Each openRepo call takes a new
// sequence number; when a newer open has started, an older one stops at its
// next step and touches nothing (its later answers are dropped), so the page
// always ends up showing the last repository the user asked for.

import './viz.js';
import './graph.js';

// The bridge is placed in the page before any page script runs.
const { invoke } = window.__VOSTREL__;

// ---------------------------------------------------------------- document utilities

const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, opts = {}, children = []) {
  const node = document.createElement(tag);
  if (opts.class) node.className = opts.class;
  if (opts.text !== null && opts.text !== undefined) node.textContent = String(opts.text);
  if (opts.attrs) {
    for (const [name, value] of Object.entries(opts.attrs)) node.setAttribute(name, value);
  }
  for (const child of children) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

export function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// ---------------------------------------------------------------- page state

// Path of the last repository whose open_repo succeeded.
export let currentPath = null;
// The last RepoInfo drawn by renderRepo.
export let currentRepoInfo = null;
// The last answers of refs and repo_status, for the sidebar and working-tree views.
let currentRefTree = null;
let currentWorkingStatus = null;
// Sequence number of the latest open (see the note at the top).
let openSeq = 0;

const $ = (id) => document.getElementById(id);
const statusLine = $('status');
const repoView = $('repo-view');
const repoMeta = $('repo-meta');
const pathInput = $('repo-path');
const refsSidebar = $('refs-sidebar');
const workingTree = $('working-tree');
const wtError = $('wt-error');

function showStatus(text) {
  statusLine.textContent = text;
  statusLine.hidden = false;
}

// ---------------------------------------------------------------- open flow

export async function openRepo(path) {
  const seq = ++openSeq;
  const superseded = () => seq !== openSeq;
  showStatus(`Opening ${path}…`);
  repoView.hidden = true;

  let info;
  try {
    info = await invoke('open_repo', { path, limit: 2000 });
  } catch (err) {
    if (!superseded()) showStatus(`Could not open repository: ${err}`);
    return;
  }
  if (superseded()) return;
  currentPath = path;
  renderRepo(info);

  // References only after the graph is drawn, the status only after the
  // references have settled; neither can fail the open.
  await loadRefs(path);
  if (superseded()) return;
  await loadWorkingStatus(path);
}

export function renderRepo(info) {
  statusLine.hidden = true;
  repoView.hidden = false;
  currentRepoInfo = info;
  // The insights model (summary, timeline, authors) is computed here.
  renderMeta(info);
  // The activity chart and the author list are drawn here.
  // Landing on the Graph tab comes before the graph data is set, so the
  // viewport has its real height when the first graph window is computed.
  activateTab('graph');
  // The graph model is rebuilt here (no work-in-progress row, selection reset).
}

// The repository header: its root and HEAD's name.
function renderMeta(info) {
  clear(repoMeta);
  const head = typeof info.head_ref === 'string' && info.head_ref !== '' ? info.head_ref : '—';
  repoMeta.append(
    el('h2', { text: info.root }),
    el('div', { class: 'stats' }, [
      el('div', { class: 'stat' }, [
        el('div', { class: 'stat-value', text: head }),
        el('div', { class: 'stat-label', text: 'HEAD' }),
      ]),
    ]),
  );
}

async function loadRefs(path) {
  try {
    const tree = await invoke('refs', { path });
    if (path !== currentPath) return;
    currentRefTree = tree;
    clear(refsSidebar);
    // The references sidebar draws currentRefTree here.
  } catch (err) {
    if (path !== currentPath) return;
    currentRefTree = null;
    clear(refsSidebar);
    refsSidebar.append(el('p', { class: 'hint', text: `Could not read refs: ${err}` }));
  }
}

async function loadWorkingStatus(path) {
  try {
    const status = await invoke('repo_status', { path });
    if (path !== currentPath) return;
    currentWorkingStatus = status;
    wtError.hidden = true;
    // The working-tree card and the graph's work-in-progress row draw
    // currentWorkingStatus here.
  } catch (err) {
    if (path !== currentPath) return;
    workingTree.hidden = false;
    wtError.textContent = `Could not read working tree status: ${err}`;
    wtError.hidden = false;
  }
}

// ---------------------------------------------------------------- tabs

export const TAB_ORDER = ['graph', 'insights'];

const tabList = document.querySelector('.tabs');
const tabButton = (name) => (TAB_ORDER.includes(name) ? $(`tab-${name}-btn`) : null);

export function activateTab(name) {
  if (!tabButton(name)) return;
  for (const other of TAB_ORDER) {
    const selected = other === name;
    const button = tabButton(other);
    button.setAttribute('aria-selected', selected ? 'true' : 'false');
    button.tabIndex = selected ? 0 : -1;
    $(`tab-${other}`).hidden = !selected;
  }
  // Showing the Graph tab redraws the graph window at the panel's real size.
}

tabList.addEventListener('click', (event) => {
  const tab = event.target.closest('.tab');
  if (!tab || !tabList.contains(tab)) return;
  activateTab(tab.id === 'tab-insights-btn' ? 'insights' : 'graph');
});

tabList.addEventListener('keydown', (event) => {
  const last = TAB_ORDER.length - 1;
  const current = Math.max(0, TAB_ORDER.findIndex((n) => tabButton(n).getAttribute('aria-selected') === 'true'));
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
  tabButton(TAB_ORDER[next]).focus();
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
    picked = await window.__VOSTREL__.dialog.open({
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
