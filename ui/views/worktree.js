// The working-tree card: the four groups of changed paths, the summary, the
// error line and the commit box. The entry module makes the command calls;
// this module draws and hands clicks over.

import { $, clear, el, setText } from '../dom.js';
import { plural } from '../format.js';

const card = $('working-tree');
const summary = $('wt-summary');
const errorLine = $('wt-error');
const messageBox = $('commit-message');
const commitButton = $('commit-btn');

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

function updateCommitButton() {
  commitButton.disabled = committing || !somethingStaged;
}

function wtRow(entry, action) {
  return el('div', { class: 'wt-row', attrs: { role: 'listitem' } }, [
    el('span', { class: 'wt-path', text: entry.path }),
    el('span', { class: 'wt-state', text: entry.state }),
    action !== null &&
      el('button', {
        class: 'wt-action',
        text: action === 'stage' ? 'Stage' : 'Unstage',
        attrs: { type: 'button', 'data-action': action, 'data-path': entry.path },
      }),
  ]);
}

export function renderFileGroup(container, files, action) {
  clear(container);
  const group = container.closest('.wt-group');
  if (files.length === 0) {
    group.hidden = true;
    return;
  }
  group.hidden = false;
  for (const entry of files) container.append(wtRow(entry, action));
}

function summaryText(status) {
  if (status.clean) return 'Working tree clean.';
  const total = status.staged.length + status.unstaged.length + status.untracked.length + status.conflicted.length;
  return `${total} ${plural(total, 'change', 'changes')}`;
}

export function renderWorkingTree(status) {
  card.hidden = false;
  errorLine.hidden = true;
  summary.textContent = summaryText(status);
  renderFileGroup(GROUP_LISTS.staged, status.staged, 'unstage');
  renderFileGroup(GROUP_LISTS.unstaged, status.unstaged, 'stage');
  renderFileGroup(GROUP_LISTS.untracked, status.untracked, 'stage');
  renderFileGroup(GROUP_LISTS.conflicted, status.conflicted, null);
  somethingStaged = status.staged.length > 0;
  updateCommitButton();
}

function emptyLists() {
  summary.textContent = '';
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
export function showStatusError(message) {
  emptyLists();
  showWtError(message);
}

// An action on the drawn status failed; the lists stay as they are.
export function showWtError(message) {
  card.hidden = false;
  setText(errorLine, message);
  errorLine.hidden = false;
}

// A commit starts (busy) or ends. When it ends the button follows the last
// status drawn: after a failure that is the status the commit was tried on,
// after a success the one the reopen drew.
export function setCommitting(busy) {
  committing = busy;
  if (busy) errorLine.hidden = true;
  updateCommitButton();
}

export function commitMessage() {
  return messageBox.value;
}

export function setCommitMessage(text) {
  messageBox.value = text;
}

export function initWorkingTree({ onPathAction, onCommit }) {
  card.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('.wt-action') : null;
    if (!button || !card.contains(button) || button.disabled) return;
    onPathAction(button.dataset.action, button.dataset.path, button);
  });
  commitButton.addEventListener('click', () => onCommit());
}
