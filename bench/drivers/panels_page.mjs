// Driver of bench/suites/panels_page.py: the detail panel drawing its largest
// answers in headless Chromium against the real core (vostrel-testserver).
//
//   node bench/drivers/panels_page.mjs RUNS DIFF_REPO DIFF_COMMIT DIFF_FILE FILES_REPO FILES_COMMIT
//
// Prints one JSON object: for each case and way of drawing, per run, the
// longest main-thread block (the longest "long task", 50 ms and up, that
// Chromium reports during the drawing), the longest gap between two frames,
// and the time from the start to the final document laid out and painted.
//
// "at once" draws the same document as the panel in one task, as a plain
// loop over the answer would; "panel" is the panel's own drawing (in slices).
// It calls only what the page before its restructuring (99048db) had too (the
// repository's path comes from here, not from the page's state), so the suite
// can run it on either build.

import { startBrowser } from '../../tests/support/browser.mjs';

const [runs, diffRepo, diffCommit, diffFile, filesRepo, filesCommit] = process.argv.slice(2);

// Runs in the page: measures one drawing. `name` selects it, `args` feed it.
async function measureInPage([name, args]) {
  const m = await import('./main.js');
  const view = await import('./views/detail.js');
  const { el, clear } = await import('./dom.js');
  const $ = (id) => document.getElementById(id);
  const frame = () => new Promise((r) => requestAnimationFrame(r));

  const synthDiff = () => ({
    path: 'synthetic.txt',
    old_path: null,
    binary: false,
    truncated: true,
    hunks: Array.from({ length: 300 }, (_, h) => ({
      header: `@@ -${h * 2010 + 1},2006 +${h * 2010 + 1},2006 @@ block ${h}`,
      lines: Array.from({ length: 2000 }, (_, i) => ({
        origin: i < 3 ? ' ' : i < 1003 ? '-' : '+',
        content: `block ${h} line ${i} — some ordinary source text, long enough to look like code();`,
      })),
    })),
  });
  const synthFiles = () => ({
    id: 'f'.repeat(40), author: 'A', email: 'a@example.com', time: 1700000000, committer: 'A',
    committer_email: 'a@example.com', commit_time: 1700000000, summary: 'many files', body: '',
    parents: ['e'.repeat(40)], truncated: true,
    files: Array.from({ length: 4000 }, (_, i) => ({
      path: `src/module${i % 40}/file${i}.js`, old_path: null, status: 'modified', additions: i % 17, deletions: i % 5, binary: false,
    })),
  });

  // The same documents, built in one go.
  const diffAtOnce = (diff) => {
    const pane = $('cd-diff');
    clear(pane);
    pane.hidden = false;
    for (const hunk of diff.hunks) {
      pane.append(el('div', { class: 'cd-hunk-header', text: hunk.header }));
      const body = el('div', { class: 'cd-hunk-body' });
      for (const line of hunk.lines) {
        body.append(el('div', { class: `cd-diff-line ${view.diffLineClass(line.origin)}` }, [
          el('span', { class: 'cd-diff-origin', text: line.origin === ' ' ? '\u00a0' : line.origin }),
          el('span', { class: 'cd-diff-content', text: line.content }),
        ]));
      }
      pane.append(body);
    }
    if (diff.truncated) pane.append(el('p', { class: 'hint', text: 'Diff truncated (very large file).' }));
  };
  const filesAtOnce = (detail) => {
    $('cd-placeholder').hidden = true;
    $('cd-body').hidden = false;
    const list = $('cd-files');
    clear(list);
    for (const f of detail.files) list.append(view.fileRow(f, null));
    if (detail.truncated) list.append(el('p', { class: 'hint', text: 'File list truncated (very large commit).' }));
  };
  const until = async (cond) => {
    while (!cond()) await new Promise((r) => setTimeout(r, 5));
  };
  const diffDone = () => $('cd-diff').lastElementChild?.textContent === 'Diff truncated (very large file).';
  const filesDone = () => $('cd-files').lastElementChild?.textContent === 'File list truncated (very large commit).';

  // Each drawing: prepare (untimed), then draw (timed) until its final document.
  const cases = {
    'synthetic diff|at once': [() => synthDiff(), (d) => diffAtOnce(d)],
    'synthetic diff|panel': [() => synthDiff(), (d) => view.renderFileDiff(d, () => true)],
    'synthetic file list|at once': [() => synthFiles(), (d) => filesAtOnce(d)],
    'synthetic file list|panel': [() => synthFiles(), (d) => view.renderCommitDetail(d, null)],
    'core diff|at once': [() => null, async () => diffAtOnce(await window.__VOSTREL__.invoke('diff_file', { path: args.diffRepo, commit: args.diffCommit, filePath: args.diffFile }))],
    'core diff|panel': [() => null, async () => { m.loadFileDiff(args.diffCommit, args.diffFile); await until(diffDone); }],
    'core file list|at once': [() => null, async () => filesAtOnce(await window.__VOSTREL__.invoke('commit_detail', { path: args.filesRepo, id: args.filesCommit }))],
    'core file list|panel': [() => null, async () => { m.loadCommitDetail(args.filesCommit); await until(filesDone); }],
  };
  const [prepare, draw] = cases[name];
  const input = prepare();

  const longTasks = [];
  const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries()));
  observer.observe({ type: 'longtask' });
  let lastFrame = null;
  let maxGap = 0;
  let ticking = true;
  const tick = (t) => {
    if (lastFrame !== null) maxGap = Math.max(maxGap, t - lastFrame);
    lastFrame = t;
    if (ticking) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  await frame();

  const started = performance.now();
  await draw(input);
  // The final document laid out and painted.
  await frame();
  await frame();
  const total = performance.now() - started;
  ticking = false;
  await new Promise((r) => setTimeout(r, 200));
  longTasks.push(...observer.takeRecords());
  observer.disconnect();
  const blocks = longTasks.filter((e) => e.startTime + e.duration >= started).map((e) => e.duration);
  return { longestBlockMs: Math.max(0, ...blocks), longestFrameGapMs: maxGap, totalMs: total, nodes: document.getElementsByTagName('*').length };
}

const browser = await startBrowser();
const results = {};
try {
  const names = [
    'synthetic diff|at once', 'synthetic diff|panel',
    'synthetic file list|at once', 'synthetic file list|panel',
    'core diff|at once', 'core diff|panel',
    'core file list|at once', 'core file list|panel',
  ];
  for (let run = 0; run < Number(runs); run++) {
    for (const name of names) {
      // A fresh page per drawing, so no run inherits another's document.
      const page = await browser.newPage();
      const isFiles = name.includes('file list');
      const repo = name.startsWith('core file list') ? filesRepo : diffRepo;
      await page.fill('#repo-path', repo);
      await page.click('#open-btn');
      await page.waitForFunction(() => window.__invokeLog.some((e) => e.event === 'end' && e.cmd === 'repo_status'));
      // A diff is drawn under a shown commit, as in use.
      if (!isFiles) await page.evaluate(async (id) => (await import('./main.js')).loadCommitDetail(id), diffCommit);
      const r = await page.evaluate(measureInPage, [name, { diffRepo, diffCommit, diffFile, filesRepo, filesCommit }]);
      (results[name] ??= []).push(r);
      process.stderr.write(`[panels_page] run ${run + 1} ${name}: block ${r.longestBlockMs.toFixed(0)} ms, total ${r.totalMs.toFixed(0)} ms\n`);
      await page.close();
    }
  }
} finally {
  await browser.close();
}
process.stdout.write(`${JSON.stringify(results)}\n`);
