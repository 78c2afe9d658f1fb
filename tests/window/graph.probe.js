// Scenario for vostrel-window-probe: opens the repository through the header
// controls of the real page in WebKitGTK, reports what the graph and the
// references sidebar drew, presses ArrowDown on the focused graph, and
// leaves a selected row on screen for the screenshot.
(async () => {
  const bridge = window.__VOSTREL__;
  const report = {};
  try {
    await openProbeRepo();
    await sleep(100);

    const rails = $('graph-rails');
    report.sub = $('graph-sub').textContent;
    report.rows = document.querySelectorAll('#graph-rows > .graph-row').length;
    report.nodes = rails.querySelectorAll('circle.node').length;
    report.rails = rails.querySelectorAll('path.rail').length;
    report.curves = [...rails.querySelectorAll('path.rail')].filter((p) => p.getAttribute('d').includes(' C ')).length;
    report.gutter = rails.getAttribute('width');
    report.rowsLeft = $('graph-rows').getBoundingClientRect().left - $('graph-viewport').getBoundingClientRect().left;
    report.firstRowBadges = [...document.querySelectorAll('#graph-rows > .graph-row[data-row="0"] .g-badge')].map((b) => b.textContent);
    report.refGroups = [...document.querySelectorAll('#refs-sidebar .ref-group-head')].map((h) => h.textContent);
    report.activeRef = document.querySelector('#refs-sidebar .ref-row.active')?.textContent ?? null;

    const viewport = $('graph-viewport');
    viewport.focus();
    report.focused = document.activeElement === viewport;
    viewport.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    viewport.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    report.selected = [...document.querySelectorAll('#graph-rows > .graph-row.selected')].map((r) => r.dataset.row);
    // The screenshot shows the whole page from its top, without the focus ring.
    viewport.blur();
    window.scrollTo(0, 0);
    await sleep(200);
    report.calls = await bridge.invoke('__probe_calls', {});
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
