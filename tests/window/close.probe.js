// Runs in the real page under vostrel-window-probe: starts long reads and
// says so while the first runs; the test then closes the window. Should a
// read ever be answered, a second report says so.
(async () => {
  const bridge = window.__VOSTREL__;
  const { repo } = window.__PROBE__;
  for (let i = 0; i < 3; ++i) {
    bridge.invoke('open_repo', { path: repo, limit: 20000 }).then(
      () => bridge.invoke('__probe_report', { stay: true, answered: i }),
      () => {},
    );
  }
  // Probe commands are answered on the main thread as they arrive, so this
  // one comes back while the first read runs.
  await bridge.invoke('__probe_report', { stay: true, started: true });
})();
