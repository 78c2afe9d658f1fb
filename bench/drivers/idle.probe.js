// Scenario for vostrel-window-probe (bench/suites/window_scroll.py): opens the
// repository, shows the graph and leaves the window open ("stay"), so that
// the bench can move the pointer over it and read the processes' CPU time.
(async () => {
  await openProbeRepo();
  await sleep(1000);
  $('graph-viewport').scrollIntoView({ block: 'start' });
  await window.__VOSTREL__.invoke('__probe_report', { stay: true });
})();
