// Scenario for vostrel-window-probe (see probe.cpp), run by window.test.mjs:
// checks the bridge and the policy from inside the page, opens the probe's
// BAD_PATH and then its REPO through the header controls, also through the
// real folder picker (which the probe answers: Cancel the first time, then
// the repository), and reports what the page showed and called.
(async () => {
  const bridge = window.__VOSTREL__;
  const report = { steps: [] };
  const calls = () => bridge.invoke('__probe_calls', {});
  try {
    report.bridgeFrozen = Object.isFrozen(bridge) && Object.isFrozen(bridge.dialog);
    await until('the page module', () => $('status') && $('status').textContent !== '');
    report.emptyStatus = $('status').textContent;
    report.repoViewHiddenAtStart = $('repo-view').hidden;

    // Policy: an inline script put into the served document must not run.
    window.__inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.body.append(inline);
    await sleep(50);
    report.inlineScriptRan = window.__inlineRan;

    // Every response carries the policy, a missing asset is a 404.
    const page = await fetch('/index.html');
    report.indexStatus = page.status;
    report.indexCsp = page.headers.get('content-security-policy');
    const missing = await fetch('/missing.js');
    report.missingStatus = missing.status;
    report.missingCsp = missing.headers.get('content-security-policy');
    try { await fetch('http://127.0.0.1:9/'); report.outsideFetch = 'allowed'; }
    catch { report.outsideFetch = 'refused'; }

    // Bridge errors are bare strings.
    try { await bridge.invoke('no_such_command', {}); } catch (e) { report.unknownCommand = e; }
    try { await bridge.invoke('open_repo', {}); } catch (e) { report.missingArgument = e; }
    try { await bridge.invoke('open_repo', { path: '.', limit: -1 }); } catch (e) { report.badLimit = e; }

    // A failing open.
    $('repo-path').value = window.__PROBE__.badPath;
    $('open-btn').click();
    await until('the failure', () => $('status').textContent.startsWith('Could not open repository: '));
    report.failedStatus = $('status').textContent;

    // A cancelled folder pick changes nothing.
    $('repo-path').value = 'unchanged';
    report.cancelled = await bridge.dialog.open({ directory: true, multiple: false, title: 'Open a git repository' });
    report.pathAfterCancel = $('repo-path').value;

    // The folder picker: the probe answers with the fixture, the page opens it.
    $('browse-btn').click();
    await until('the repository view', () => !$('repo-view').hidden);
    report.pathAfterPick = $('repo-path').value;
    for (let i = 0; i < 400; ++i) {
      if ((await calls()).includes('repo_status')) break;
      await sleep(25);
    }
    await sleep(100);
    report.statusHiddenWhenShown = $('status').hidden;
    report.workingTreeError = $('wt-error').hidden ? null : $('wt-error').textContent;
    report.repoRoot = $('repo-meta').querySelector('h2') && $('repo-meta').querySelector('h2').textContent;
    report.graphTabSelected = $('tab-graph-btn').getAttribute('aria-selected');
    report.calls = await calls();
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
