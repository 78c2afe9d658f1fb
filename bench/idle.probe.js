// Scenario for vostrel-window-probe (bench/window_scroll.py): opens the
// repository, shows the graph and leaves the window open ("stay"), so that
// the bench can move the pointer over it and read the processes' CPU time.
(async () => {
  await until('the page module', () => $('status') && $('status').textContent !== '');
  $('repo-path').value = window.__PROBE__.repo;
  $('open-btn').click();
  await until('the graph rows', () => document.querySelector('#graph-rows .graph-row'));
  await sleep(1000);
  $('graph-viewport').scrollIntoView({ block: 'start' });
  await window.__VOSTREL__.invoke('__probe_report', { stay: true });
})();
