// Scenario for vostrel-window-probe: opens the repository, selects the second
// row with the keyboard, and keeps the window open while the test reads its
// accessibility tree from outside.
(async () => {
  const bridge = window.__VOSTREL__;
  const report = {};
  try {
    await openProbeRepo();
    await sleep(100);
    const viewport = $('graph-viewport');
    viewport.focus();
    for (let i = 0; i < 2; i++) viewport.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    report.active = viewport.getAttribute('aria-activedescendant');
    await sleep(15000);
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
