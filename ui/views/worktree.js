// The working-tree card. (Placeholder: the contract the entry module uses.)
import { $ } from '../dom.js';

export function renderWorkingTree() {
  $('working-tree').hidden = false;
  $('wt-error').hidden = true;
}
export function showWtError(message) {
  $('working-tree').hidden = false;
  $('wt-error').textContent = message;
  $('wt-error').hidden = false;
}
export function setCommitting() {}
export function commitMessage() {
  return $('commit-message').value;
}
export function clearCommitMessage() {}
export function initWorkingTree() {}
