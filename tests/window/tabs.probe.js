// Scenario for vostrel-window-probe: the graph's panel hidden and shown
// again in the real WebKit page. A selection made while the Insights tab
// shows draws the graph's window with no viewport height; showing the Graph
// tab must draw it in full again, by the graph view's ResizeObserver alone.
(async () => {
  const report = {};
  try {
    await openProbeRepo();
    await sleep(100);

    const viewport = $('graph-viewport');
    const rows = () => [...document.querySelectorAll('#graph-rows > .graph-row')].map((r) => Number(r.dataset.row));
    report.clientHeight = viewport.clientHeight;
    report.rowsBefore = rows();

    // The sizes WebKit reports for the viewport while the tabs change.
    report.sizes = [];
    new ResizeObserver((entries) => {
      for (const e of entries) report.sizes.push(Math.round(e.contentRect.height));
    }).observe(viewport);
    await until('the first size', () => report.sizes.length > 0);

    $('tab-insights-btn').click();
    await until('the hidden viewport', () => report.sizes.at(-1) === 0);
    viewport.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    report.rowsHidden = rows();

    $('tab-graph-btn').click();
    await until('the shown viewport', () => report.sizes.at(-1) > 0);
    await sleep(100);
    report.rowsShown = rows();
    report.selected = [...document.querySelectorAll('#graph-rows > .graph-row.selected')].map((r) => r.dataset.row);
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
