// Scenario for vostrel-window-probe (see probe.cpp): repository text with a
// bidirectional control character and a commit dated beyond what a Date
// holds, in the real WebKit window. Opens the fixture, selects the far-future
// commit in the graph and leaves its details on screen for the screenshot.
(async () => {
  const bridge = window.__VOSTREL__;
  const report = {};
  // What a node reads, every token written as [its text].
  const shown = (node) =>
    [...node.childNodes]
      .map((c) => (c.nodeType === Node.TEXT_NODE ? c.data : c.matches('.bidi-control') ? `[${c.textContent}]` : shown(c)))
      .join('');
  try {
    await until('the page module', () => $('status') && $('status').textContent !== '');
    $('repo-path').value = window.__PROBE__.repo;
    $('open-btn').click();
    await until('the working tree', () => !$('working-tree').hidden);

    const row = [...document.querySelectorAll('#graph-rows .graph-row')].find((r) => r.querySelector('.g-summary')?.textContent === 'Far future');
    row.click();
    await until('the details', () => document.querySelector('#cd-files .cd-file') || !$('cd-error').hidden);
    const ref = [...document.querySelectorAll('#refs-sidebar .ref-row')].find((r) => r.title.startsWith('rlo-'));
    const token = ref.querySelector('.bidi-control');
    const box = token.getBoundingClientRect();
    report.sidebar = { shown: shown(ref), title: ref.title, tokenVisible: box.width > 0 && box.height > 0 };
    report.badges = [...row.querySelectorAll('.g-badge')].map(shown);
    report.detail = {
      error: $('cd-error').hidden ? null : $('cd-error').textContent,
      summary: document.querySelector('#cd-meta .cd-summary').textContent,
      author: document.querySelector('#cd-meta .cd-author').textContent,
      files: [...document.querySelectorAll('#cd-files .cd-file-path')].map(shown),
    };
    report.workingTree = [...document.querySelectorAll('#working-tree .wt-path')].map(shown);
    await sleep(200);
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
