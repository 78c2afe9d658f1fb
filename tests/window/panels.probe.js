// Scenario for vostrel-window-probe (see probe.cpp): the detail and
// working-tree panels in the real WebKit window. Opens the fixture, shows the
// last commit's detail and one file's diff, stages the untracked file, commits
// it, and shows the new commit's diff for the screenshot.
(async () => {
  const bridge = window.__VOSTREL__;
  const report = {};
  const card = () => {
    const groups = {};
    for (const g of document.querySelectorAll('#working-tree .wt-group')) {
      if (!g.hidden) groups[g.dataset.group] = [...g.querySelectorAll('.wt-row')].map((r) => r.textContent);
    }
    return { summary: $('wt-summary').textContent, error: $('wt-error').hidden ? null : $('wt-error').textContent, groups, commitEnabled: !$('commit-btn').disabled };
  };
  const diffLines = () => [...document.querySelectorAll('#cd-diff .cd-diff-line')].map((l) => `${l.className}|${l.textContent}`);
  try {
    await until('the page module', () => $('status') && $('status').textContent !== '');
    const m = await import(new URL('main.js', location.href).href);
    const session = await import(new URL('session.js', location.href).href);

    $('repo-path').value = window.__PROBE__.repo;
    $('open-btn').click();
    await until('the working tree', () => !$('working-tree').hidden);
    report.opened = card();

    // The last commit's detail and its first file's diff.
    const head = session.current().repoInfo.commits[0].id;
    m.loadCommitDetail(head);
    await until('the file list', () => document.querySelector('#cd-files .cd-file'));
    report.detail = {
      summary: $('cd-meta').querySelector('.cd-summary').textContent,
      body: $('cd-meta').querySelector('pre.cd-body')?.textContent ?? null,
      files: [...document.querySelectorAll('#cd-files .cd-file')].map((r) => r.textContent),
    };
    document.querySelector('#cd-files .cd-file').click();
    await until('the diff', () => document.querySelector('#cd-diff .cd-hunk-body'));
    report.diff = diffLines();

    // Stage the untracked file, then commit it.
    document.querySelector('.wt-group[data-group="untracked"] .wt-action').click();
    await until('the staged file', () => !document.querySelector('.wt-group[data-group="staged"]').hidden);
    report.staged = card();
    $('commit-message').value = 'Add notes from the window';
    $('commit-btn').click();
    await until('the reopened repository', () => session.current().repoInfo.commits[0].summary === 'Add notes from the window' && $('commit-message').value === '' && document.querySelector('.wt-group[data-group="staged"]').hidden);
    await sleep(200);
    report.committed = card();

    // The new commit's detail and diff stay on screen for the screenshot.
    m.loadCommitDetail(session.current().repoInfo.commits[0].id);
    await until('the new commit', () => document.querySelector('#cd-files .cd-file'));
    document.querySelector('#cd-files .cd-file').click();
    await until('the new diff', () => document.querySelector('#cd-diff .cd-hunk-body'));
    report.newDiff = diffLines();
    report.newFiles = [...document.querySelectorAll('#cd-files .cd-file')].map((r) => r.textContent);
    report.chosen = document.querySelector('#cd-files .cd-file.selected')?.dataset.path ?? null;
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
