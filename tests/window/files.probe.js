// Scenario for vostrel-window-probe: one file through time in the real
// WebKit page, by keyboard. "f" in the graph shows the newest commit's files;
// the arrows open lib/ and Enter the parser; the view tabs go to its history
// and its blame; "b" blames before a change and Backspace comes back; Enter
// on a run travels to its commit. It ends on a blame for the screenshot.
(async () => {
  const report = {};
  const key = (k, extra = {}) =>
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  const active = () => document.getElementById($('fx-tree').getAttribute('aria-activedescendant'))?.dataset.path;
  const blameHead = () => document.querySelector('.fx-blame-head .hint')?.textContent;
  // A blame drawn whole: every chunk of it answered.
  const blamed = () => document.querySelector('#fx-pane .fx-blame[aria-busy="false"] .fx-run-id');
  try {
    await openProbeRepo();
    const session = await import(new URL('session.js', location.href).href);
    $('graph-viewport').focus();
    key('ArrowDown');
    await until('the newest commit selected', () => session.current().selectedCommitId !== null);
    const head = session.current().selectedCommitId;
    report.head = head;
    key('f');
    await until('the tree', () => document.querySelector('#fx-tree .fx-node'));
    report.focus = document.activeElement.id;
    report.tree = [...document.querySelectorAll('#fx-tree .fx-node')].map((n) => [n.dataset.path, n.dataset.kind]);
    while (active() !== 'lib') key('ArrowDown');
    key('ArrowRight');
    await until('lib open', () => document.querySelector('.fx-node[data-path="lib/parse.c"]'));
    key('ArrowDown');
    key('Enter');
    await until('the file', () => document.querySelector('#fx-pane .fx-text'));
    report.contents = document.querySelector('#fx-pane .fx-text').textContent;

    $('fx-tab-contents').focus();
    key('ArrowRight');
    await until('the history', () => session.current().fileHistory?.done && document.querySelectorAll('.fx-hist-row').length > 0);
    report.history = [...document.querySelectorAll('.fx-hist-row')].map((r) => r.querySelector('.fx-hist-id').textContent);
    key('ArrowRight');
    await until('the blame', () => blamed());
    report.runs = [...document.querySelectorAll('#fx-pane .fx-run-id')].map((b) => b.dataset.commit);

    document.querySelector('#fx-pane .fx-blame').focus();
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowDown');
    key('b');
    await until('the blame before', () => document.querySelector('.fx-blame-back'));
    await until('its runs', () => blamed());
    report.before = { head: blameHead(), runs: [...document.querySelectorAll('#fx-pane .fx-run-id')].map((b) => b.dataset.commit) };
    document.querySelector('#fx-pane .fx-blame').focus();
    key('Backspace');
    await until('back', () => !document.querySelector('.fx-blame-back') && blamed());
    report.back = blameHead();

    // Enter on the second run goes to its commit; the blame stands there.
    document.querySelector('#fx-pane .fx-blame').focus();
    key('ArrowDown');
    key('Enter');
    await until('the travel', () => session.current().selectedCommitId === report.runs[1]);
    await until('the blame there', () => blameHead()?.endsWith(report.runs[1].slice(0, 7)) && blamed());
    report.travelled = { selected: session.current().selectedCommitId, head: blameHead() };

    // The newest commit's blame again, for the screenshot.
    $('graph-viewport').focus();
    const main = await import(new URL('main.js', location.href).href);
    await main.goToCommit(head);
    await main.exploreFile('lib/parse.c', 'blame');
    await until('the blame at the newest commit', () => blameHead()?.endsWith(head.slice(0, 7)) && blamed());
    $('graph-section').scrollIntoView({ block: 'start' });
    await sleep(200);
    report.visible = $('fx-pane').getBoundingClientRect().height > 100;
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
