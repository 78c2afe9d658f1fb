// Runs in the real page under vostrel-window-probe: a slow command with a
// 5 ms main-loop timer running beside it and a second call sent during it,
// then the folder picker used while another slow command runs.
(async () => {
  const bridge = window.__VOSTREL__;
  const { repo } = window.__PROBE__;
  const report = { order: [], pickOrder: [] };
  const slowOpen = () => bridge.invoke('open_repo', { path: repo, limit: 20000 });
  try {
    // Let the window finish its own start-up (first paint, compositing)
    // before measuring what a command does to it.
    for (let i = 0; i < 200 && !document.getElementById('status')?.textContent; ++i) await sleep(25);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await sleep(500);
    await bridge.invoke('__probe_ticks', { start: true });
    const t0 = performance.now();
    const slow = slowOpen().then(
      (info) => {
        report.order.push('open_repo');
        report.listed = info.commits.length;
        report.slowMs = performance.now() - t0;
      },
      (e) => report.order.push(`open_repo failed: ${e}`),
    );
    const second = bridge.invoke('refs', { path: repo }).then(
      (refs) => report.order.push(`refs ${refs.local.length}`),
      (e) => report.order.push(`refs failed: ${e}`),
    );
    await Promise.all([slow, second]);
    report.ticks = await bridge.invoke('__probe_ticks', {});

    // The probe cancels the first folder pick it sees.
    const again = slowOpen().then(() => report.pickOrder.push('open_repo'));
    const picked = bridge.dialog
      .open({ directory: true, multiple: false, title: 'Open a git repository' })
      .then((chosen) => report.pickOrder.push(`picker ${chosen}`));
    await Promise.all([again, picked]);
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
