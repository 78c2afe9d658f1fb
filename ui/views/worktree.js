// @ts-check
// The working-tree card: the four groups of changed paths, the summary, the
// error line and the commit box. The entry module makes the command calls;
// this module draws and hands clicks over.

import { $, clear, closest, el, setText } from '../dom.js';
import { countOf, plural } from '../format.js';
import { byFolder, OPEN_FOLDER_LIMIT } from '../worktree.js';
import { dismissQuestion } from './confirm.js';

const card = $('working-tree');
const summary = $('wt-summary');
const operationLine = $('wt-operation');
const errorLine = $('wt-error');
/** @typedef {import('../records.js').WorkingStatus} WorkingStatus */
/** @typedef {import('../records.js').StatusEntry} StatusEntry */
/** @typedef {'stage' | 'unstage' | 'discard' | 'delete'} PathAction */
/** @typedef {'staged' | 'unstaged' | 'untracked' | 'conflicted'} Group */

const messageBox = /** @type {HTMLTextAreaElement} */ ($('commit-message'));
const commitButton = /** @type {HTMLButtonElement} */ ($('commit-btn'));

// The action of each list's rows (a file in conflict is marked resolved by staging it).
/** @type {Readonly<Record<Group, PathAction>>} */
const GROUP_ACTION = Object.freeze({ staged: 'unstage', unstaged: 'stage', untracked: 'stage', conflicted: 'stage' });
// The action that loses a file's change, where there is one: never for
// staged content; an untracked file is deleted whole.
/** @type {Readonly<Partial<Record<Group, {action: PathAction, label: string}>>>} */
const LOSS_ACTION = Object.freeze({
  unstaged: { action: 'discard', label: 'Discard' },
  untracked: { action: 'delete', label: 'Delete' },
});

const GROUP_LISTS = Object.freeze({
  staged: $('wt-staged'),
  unstaged: $('wt-unstaged'),
  untracked: $('wt-untracked'),
  conflicted: $('wt-conflicted'),
});

// Whether the last status drawn had something staged, and whether a commit
// is running: the Commit button is enabled only for the first without the
// second, so a stage or unstage reply arriving during a commit cannot enable
// it for a second one.
let somethingStaged = false;
let committing = false;
// Whether Commit amends the last commit, which needs nothing staged.
let amending = false;
const amendBox = /** @type {HTMLInputElement} */ ($('commit-amend'));

function updateCommitButton() {
  commitButton.disabled = committing || !(somethingStaged || amending);
}

// Amend on or off, as the page decided (the box follows).
/** @param {boolean} on */
export function setAmending(on) {
  amending = on;
  amendBox.checked = on;
  updateCommitButton();
}

export const amendChosen = () => amending;

// Amend is offered only while HEAD has a commit.
/** @param {boolean} possible */
export function allowAmend(possible) {
  amendBox.disabled = !possible;
  if (!possible && amending) setAmending(false);
}

// The file whose diff the detail panel shows, by group, or null.
/** @type {{path: string, group: Group} | null} */
let chosen = null;

/**
 * @param {StatusEntry} entry
 * @param {PathAction | null} action
 * @param {Group} group
 */
function wtRow(entry, action, group) {
  const isChosen = chosen !== null && chosen.path === entry.path && chosen.group === group;
  return el('div', { class: isChosen ? 'wt-row chosen' : 'wt-row', attrs: { role: 'listitem', 'data-path': entry.path, 'data-group': group } }, [
    // The path shows the file's diff: a control of its own, beside the action.
    el('span', {
      class: 'wt-path',
      text: entry.path,
      attrs: { role: 'button', tabindex: '0', title: 'Show the change', 'aria-pressed': isChosen ? 'true' : 'false' },
    }),
    el('span', { class: 'wt-state', text: entry.state }),
    action !== null &&
      el('button', {
        class: 'wt-action',
        // Staging a file in conflict is what marks it resolved.
        text: action === 'unstage' ? 'Unstage' : group === 'conflicted' ? 'Mark resolved' : 'Stage',
        attrs: { type: 'button', 'data-action': action, 'data-path': entry.path },
      }),
    action !== null && LOSS_ACTION[group] !== undefined &&
      el('button', {
        class: 'wt-loss loses',
        text: LOSS_ACTION[group].label,
        attrs: { type: 'button', 'data-action': LOSS_ACTION[group].action, 'data-path': entry.path },
      }),
  ]);
}

// The paths each "all" and folder button acts on, as last drawn, by its key.
/** @type {Map<string, string[]>} */
const pathsOf = new Map();
// Folders the user opened (true) or closed (false), by key; the others start
// open when they hold few files.
/** @type {Map<string, boolean>} */
const folderOpen = new Map();
/** @type {(group: Group, folder: string) => string} */
const folderKey = (group, folder) => `${group}\n${folder}`;

/**
 * @param {Group} group
 * @param {string} folder
 * @param {number} count
 * @param {PathAction | null} action
 * @param {boolean} open
 */
function folderRow(group, folder, count, action, open) {
  const key = folderKey(group, folder);
  return el('div', { class: 'wt-row wt-folder', attrs: { role: 'listitem', 'data-key': key } }, [
    el('button', {
      class: 'wt-folder-toggle',
      text: folder === '' ? '(top level)' : `${folder}/`,
      attrs: { type: 'button', 'aria-expanded': open ? 'true' : 'false', 'data-key': key },
    }),
    el('span', { class: 'wt-state', text: countOf(count, 'file', 'files') }),
    action !== null &&
      el('button', {
        class: 'wt-action',
        text: action === 'stage' ? 'Stage folder' : 'Unstage folder',
        attrs: { type: 'button', 'data-action': action, 'data-key': key },
      }),
  ]);
}

/**
 * @param {HTMLElement} container
 * @param {StatusEntry[]} files
 * @param {PathAction | null} action
 */
export function renderFileGroup(container, files, action) {
  clear(container);
  const group = /** @type {HTMLElement} */ (container.closest('.wt-group'));
  if (files.length === 0) {
    group.hidden = true;
    return;
  }
  group.hidden = false;
  const name = /** @type {Group} */ (group.dataset.group);
  pathsOf.set(name, files.map((e) => e.path));
  const folders = byFolder(files);
  if (folders === null) {
    for (const entry of files) container.append(wtRow(entry, action, name));
    return;
  }
  // A long list by folder: each folder a row of its own, its files under it while open.
  for (const { folder, entries } of folders) {
    const key = folderKey(name, folder);
    pathsOf.set(key, entries.map((e) => e.path));
    const open = folderOpen.get(key) ?? entries.length <= OPEN_FOLDER_LIMIT;
    container.append(folderRow(name, folder, entries.length, action, open));
    if (open) for (const entry of entries) container.append(wtRow(entry, action, name));
  }
}

// Marks the file whose diff the detail panel shows (null: none).
/** @param {{path: string, group: Group} | null} file */
export function markChosen(file) {
  chosen = file;
  for (const row of /** @type {NodeListOf<HTMLElement>} */ (card.querySelectorAll('.wt-row'))) {
    const on = file !== null && row.dataset.path === file.path && row.dataset.group === file.group;
    row.classList.toggle('chosen', on);
    row.querySelector('.wt-path')?.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

/** @param {WorkingStatus} status */
function summaryText(status) {
  if (status.clean) return 'Working tree clean.';
  const total = status.staged.length + status.unstaged.length + status.untracked.length + status.conflicted.length;
  return `${total} ${plural(total, 'change', 'changes')}`;
}

// What the card says of an operation in progress, as git status does.
/** @type {Readonly<Record<string, string>>} */
const OPERATION_TEXT = Object.freeze({
  merge: 'Merging: fix the conflicts and stage them, then commit to conclude the merge.',
  mergeDone: 'Merging: all conflicts fixed — commit to conclude the merge.',
  rebase: 'Rebasing: finish it with git rebase --continue (or --abort) in a terminal.',
  'cherry-pick': 'Cherry-picking: fix the conflicts and stage them, then run git cherry-pick --continue in a terminal.',
  revert: 'Reverting: fix the conflicts and stage them, then run git revert --continue in a terminal.',
  bisect: 'Bisecting: git bisect is running (git bisect reset ends it).',
  am: 'Applying patches: finish with git am --continue (or --abort) in a terminal.',
});

/** @param {WorkingStatus} status */
function operationText(status) {
  const op = status.operation;
  if (typeof op !== 'string') return null;
  if (op === 'merge' && status.conflicted.length === 0) return OPERATION_TEXT.mergeDone;
  return Object.hasOwn(OPERATION_TEXT, op) ? OPERATION_TEXT[op] : null;
}

/** @param {WorkingStatus} status */
export function renderWorkingTree(status) {
  // A question about a row is not left beside rows drawn anew.
  dismissQuestion();
  drawn = status;
  card.hidden = false;
  const operation = operationText(status);
  operationLine.hidden = operation === null;
  setText(operationLine, operation ?? '');
  errorLine.hidden = true;
  summary.textContent = summaryText(status);
  for (const group of /** @type {Group[]} */ (Object.keys(GROUP_LISTS))) {
    renderFileGroup(GROUP_LISTS[group], status[group], GROUP_ACTION[group]);
  }
  // A merge whose conflicts are fixed concludes with a commit, even when it
  // takes nothing new.
  somethingStaged = status.staged.length > 0 || (status.operation === 'merge' && status.conflicted.length === 0);
  updateCommitButton();
}

// The last status drawn, for redrawing a group when a folder opens or closes.
/** @type {WorkingStatus | null} */
let drawn = null;

function emptyLists() {
  drawn = null;
  summary.textContent = '';
  operationLine.hidden = true;
  for (const list of Object.values(GROUP_LISTS)) renderFileGroup(list, [], null);
  somethingStaged = false;
  updateCommitButton();
}

// Every open starts here: lists from another repository must never be shown
// (or acted on) beside the new one's graph, so the card is emptied and hidden
// until the new status or its error arrives.
export function resetCard() {
  card.hidden = true;
  errorLine.hidden = true;
  errorLine.textContent = '';
  emptyLists();
}

// A status that could not be read leaves nothing to act on: only the error.
/** @param {string} message */
export function showStatusError(message) {
  emptyLists();
  showWtError(message);
}

// An action on the drawn status failed; the lists stay as they are.
/** @param {string} message */
export function showWtError(message) {
  card.hidden = false;
  setText(errorLine, message);
  errorLine.hidden = false;
}

// A commit starts (busy) or ends. When it ends the button follows the last
// status drawn: after a failure that is the status the commit was tried on,
// after a success the one the reopen drew.
/** @param {boolean} busy */
export function setCommitting(busy) {
  committing = busy;
  if (busy) errorLine.hidden = true;
  updateCommitButton();
}

export function commitMessage() {
  return messageBox.value;
}

/** @param {string} text */
export function setCommitMessage(text) {
  messageBox.value = text;
}

// Opens or closes a folder of a long list.
/** @param {string} key */
function toggleFolder(key) {
  const [group] = key.split('\n');
  const button = /** @type {HTMLElement | null} */ (card.querySelector(`.wt-folder-toggle[data-key="${CSS.escape(key)}"]`));
  folderOpen.set(key, button?.getAttribute('aria-expanded') !== 'true');
  if (drawn === null) return;
  const g = /** @type {Group} */ (group);
  renderFileGroup(GROUP_LISTS[g], drawn[g], GROUP_ACTION[g]);
  /** @type {HTMLElement | null} */ (card.querySelector(`.wt-folder-toggle[data-key="${CSS.escape(key)}"]`))?.focus();
}

/**
 * @param {object} hooks
 * @param {(action: PathAction, paths: string[], button: HTMLButtonElement) => void} hooks.onPathAction
 * @param {(path: string, group: Group) => void} hooks.onChooseFile
 * @param {() => void} hooks.onCommit
 * @param {(on: boolean) => void} hooks.onAmend
 */
export function initWorkingTree({ onPathAction, onChooseFile, onCommit, onAmend }) {
  amendBox.addEventListener('change', () => onAmend(amendBox.checked));
  // Ctrl+Enter in the message box commits, as the button would.
  messageBox.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey) || event.isComposing) return;
    event.preventDefault();
    if (!commitButton.disabled) onCommit();
  });
  /** @param {EventTarget | null} target */
  const choose = (target) => {
    const row = closest(target, '.wt-row');
    if (!row || !card.contains(row)) return false;
    onChooseFile(/** @type {string} */ (row.dataset.path), /** @type {Group} */ (row.dataset.group));
    return true;
  };
  card.addEventListener('click', (event) => {
    const toggle = closest(event.target, '.wt-folder-toggle');
    if (toggle) {
      toggleFolder(/** @type {string} */ (toggle.dataset.key));
      return;
    }
    const button = /** @type {HTMLButtonElement | null} */ (closest(event.target, '.wt-action, .wt-all, .wt-loss'));
    if (!button) {
      choose(event.target);
      return;
    }
    if (!card.contains(button) || button.disabled) return;
    const action = /** @type {PathAction} */ (button.dataset.action);
    // One file, a folder's files, or a whole list's.
    const key = button.dataset.key ?? /** @type {HTMLElement} */ (button.closest('.wt-group')).dataset.group;
    const paths = button.dataset.path !== undefined ? [button.dataset.path] : pathsOf.get(key ?? '') ?? [];
    if (paths.length > 0) onPathAction(action, paths, button);
  });
  card.addEventListener('keydown', (event) => {
    if ((event.key !== 'Enter' && event.key !== ' ') || !closest(event.target, '.wt-path')) return;
    if (choose(event.target)) event.preventDefault();
  });
  commitButton.addEventListener('click', () => onCommit());
}
