// The commit detail panel. (Placeholder: the contract the entry module uses.)
import { $, clear } from '../dom.js';

export function showEmpty() {
  $('cd-placeholder').hidden = false;
  $('cd-body').hidden = true;
  clear($('cd-meta'));
  clear($('cd-files'));
  clear($('cd-diff'));
}
export function showLoading() {}
export function renderCommitDetail() {}
export function showCdError() {}
export function markChosenFile() {}
export function showDiffLoading() {}
export function renderFileDiff() {}
export function showDiffError() {}
export function initDetailPanel() {}
