// Scenario for vostrel-window-probe: travelling a history longer than the
// first screen in the real WebKit page. End loads the next page through the
// window's bridge, scrolling to the end loads the rest, keys move by commit,
// the first-parent view replaces the list, and the keys overlay ends open
// over a deep part of the history for the screenshot.
(async () => {
  const report = {};
  const key = (k, extra = {}) =>
    $('graph-viewport').dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  const selected = () => [...document.querySelectorAll('#graph-rows > .graph-row.selected')].map((r) => Number(r.dataset.row));
  try {
    await openProbeRepo();
    const graph = await import(new URL('views/graph.js', location.href).href);
    const session = await import(new URL('session.js', location.href).href);
    report.first = graph.rowCount();
    report.moreShown = !$('graph-more').hidden;

    key('End');
    await until('the second page', () => graph.rowCount() > report.first);
    report.afterEnd = { rows: graph.rowCount(), selected: selected() };

    const viewport = $('graph-viewport');
    while (session.current().truncated) {
      const n = graph.rowCount();
      viewport.scrollTop = viewport.scrollHeight;
      await until('another page', () => graph.rowCount() > n || !session.current().truncated);
    }
    report.all = graph.rowCount();
    report.moreShownAtEnd = !$('graph-more').hidden;
    report.lastIsRoot = session.current().commits.at(-1).parents.length === 0;

    key('h');
    await sleep(50);
    report.head = selected();
    key('p');
    await sleep(50);
    report.parent = selected();
    key('ArrowLeft', { altKey: true });
    await sleep(50);
    report.back = selected();

    $('first-parent').click();
    await until('the first-parent view', () => $('graph-sub').textContent.endsWith(' · first parent only'));
    report.firstParent = { rows: graph.rowCount(), sub: $('graph-sub').textContent };
    $('first-parent').click();
    await until('the whole history', () => !$('graph-sub').textContent.includes('first parent'));

    // A deep commit selected and the keys listed, for the screenshot.
    key('End');
    await until('the second page again', () => graph.rowCount() > 3000);
    graph.revealRow(3000);
    await sleep(100);
    key('?');
    await sleep(100);
    report.overlay = { shown: !$('keys-overlay').hidden, keys: document.querySelectorAll('#keys-list dt').length };
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
