// Scenario for vostrel-window-probe: a search in the real WebKit page. "/"
// opens the field; a message search over the whole history goes through the
// window's bridge in several calls; Enter takes the graph to a match past the
// loaded commits; the bar ends open over the marked rows for the screenshot.
(async () => {
  const report = {};
  const key = (target, k, extra = {}) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  try {
    await openProbeRepo();
    const graph = await import(new URL('views/graph.js', location.href).href);
    const session = await import(new URL('session.js', location.href).href);

    $('graph-viewport').focus();
    key($('graph-viewport'), '/');
    report.opened = { shown: !$('search-bar').hidden, focus: document.activeElement.id };

    // Side commits and their merges far past the first page.
    const query = $('search-query');
    query.value = 'side work 1';
    query.dispatchEvent(new Event('input', { bubbles: true }));
    await until('the search to end', () => session.current().search?.done === true);
    const search = session.current().search;
    report.matches = search.matches.map((m) => m.commit.id);
    report.count = $('search-count').textContent;

    key(query, 'Enter');
    await until('the first match selected', () => session.current().selectedCommitId === report.matches[0]);
    report.selectedRow = graph.selectedRowIndex();
    report.selectedIsRow = graph.rowOf(report.matches[0]) === report.selectedRow;
    // The graph card at the top of the window, the match in the middle of the list.
    $('graph-section').scrollIntoView({ block: 'start' });
    const viewport = $('graph-viewport');
    viewport.scrollTop = report.selectedRow * 28 - viewport.clientHeight / 2;
    await sleep(150);
    report.marked = document.querySelectorAll('#graph-rows > .graph-row.match').length;
    report.bar = !$('search-bar').hidden;
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
