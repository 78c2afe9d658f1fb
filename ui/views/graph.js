// The commit graph view: a virtualised list of rows over one SVG rails layer.
// (Placeholder: the contract the entry module uses; the view is being built.)

export let graphState = null;
export let selectedRow = -1;
export let selectedCommitId = null;

let callbacks = { loadCommitDetail: () => {}, clearCommitDetail: () => {} };

export function initGraphView({ loadCommitDetail, clearCommitDetail }) {
  callbacks = { loadCommitDetail, clearCommitDetail };
}

export function setGraphData(info, status, resetSelection) {
  graphState = { info, status };
  if (resetSelection) {
    selectedRow = -1;
    selectedCommitId = null;
    callbacks.clearCommitDetail();
  }
}

export function renderGraphWindow() {}

export function selectRow(idx) {
  if (!graphState) return;
  selectedRow = idx;
}

export function ensureRowVisible() {}
