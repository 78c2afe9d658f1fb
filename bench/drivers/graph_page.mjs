// Driven by bench/suites/graph_page.py: times the graph page in headless Chromium.
//   node bench/drivers/graph_page.mjs OPEN_REPO_20000.json OPEN_REPO_2000.json RUNS
// Prints one JSON object of results (times in ms: { n, median, p95, samples }).
// It calls only what the page before its restructuring (99048db) had too, with
// arguments both read alike (setGraphData's third argument was a reset flag
// there, which `{ reset: true }` sets), so the suite can run it on either build.

import { readFileSync } from 'node:fs';

import { startBrowser } from '../../tests/support/browser.mjs';

const [answer20000, answer2000, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg ?? 30);
const text20000 = readFileSync(answer20000, 'utf8');
const text2000 = readFileSync(answer2000, 'utf8');

const browser = await startBrowser();
try {
  const page = await browser.newPage();
  // Progress goes to stderr; stdout carries only the result.
  page.on('console', (m) => process.stderr.write(`[graph_page] ${m.text()}\n`));
  const result = await page.evaluate(
    async ({ text20000, text2000, RUNS }) => {
      const graph = await import('./graph.js');
      const view = await import('./views/graph.js');
      const main = await import('./main.js');

      const stats = (samples) => {
        const s = [...samples].sort((a, b) => a - b);
        const at = (q) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
        return { n: s.length, median: at(0.5), p95: at(0.95), samples };
      };
      const time = (fn, runs, warmup = 3) => {
        for (let i = 0; i < warmup; i++) fn();
        const samples = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          fn();
          samples.push(performance.now() - t0);
        }
        return stats(samples);
      };
      // Headless Chromium now and then stops delivering animation frames on a
      // busy machine; a timer stands in then, so a run never hangs.
      let stalledFrames = 0;
      const frame = () =>
        new Promise((r) => {
          const timer = setTimeout(() => {
            stalledFrames++;
            r();
          }, 250);
          requestAnimationFrame(() => {
            clearTimeout(timer);
            r();
          });
        });

      const info20000 = JSON.parse(text20000);
      const info2000 = JSON.parse(text2000);
      const out = { browser: navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? navigator.userAgent };
      out.commits20000 = info20000.commits.length;
      out.merges = info20000.commits.filter((c) => c.parents.length > 1).length;
      out.lanes20000 = graph.buildCommitGraph(info20000.commits).laneCount;

      console.log('layout');
      out.layout2000 = time(() => graph.buildCommitGraph(info2000.commits), RUNS * 5);
      out.layout20000 = time(() => graph.buildCommitGraph(info20000.commits), RUNS);

      console.log('first rows');
      // The first-rows time: the answer's text to rows in the document, as the
      // open flow does it after open_repo resolves.
      const firstRows = [];
      const firstFrame = [];
      for (let i = 0; i < RUNS + 3; i++) {
        main.renderRepo({ ...info2000, commits: [] });
        document.getElementById('graph-viewport').scrollTop = 0;
        await frame();
        const t0 = performance.now();
        main.renderRepo(JSON.parse(text2000));
        const rows = document.querySelectorAll('#graph-rows > .graph-row').length;
        const t1 = performance.now();
        await frame();
        const t2 = performance.now();
        if (rows === 0) throw new Error('no rows drawn');
        if (i >= 3) {
          firstRows.push(t1 - t0);
          firstFrame.push(t2 - t0);
        }
      }
      out.firstRows = stats(firstRows);
      out.firstFrame = stats(firstFrame);

      console.log('setGraphData');
      out.setData2000 = time(() => view.setGraphData(info2000, null), RUNS);
      out.setData20000 = time(() => view.setGraphData(info20000, null), RUNS);

      console.log('scroll');
      // A long scripted scroll over the 20,000-row graph. What is timed is the
      // view's own scroll handler (renderGraphWindow), as it runs in use: a
      // capturing listener marks the start, a listener added after the view's
      // marks the end; each step waits for the frame, so layout and paint of
      // the previous step are not counted in it.
      view.setGraphData(info20000, null, { reset: true });
      const viewport = document.getElementById('graph-viewport');
      out.viewportHeight = viewport.clientHeight;
      out.visibleRows = Math.ceil(viewport.clientHeight / 28);
      out.scrollStep = 283;
      const samples = [];
      let started = 0;
      viewport.addEventListener('scroll', () => (started = performance.now()), { capture: true });
      viewport.addEventListener('scroll', () => samples.push(performance.now() - started));
      let maxRows = 0;
      let maxSvg = 0;
      let maxPaths = 0;
      const rails = document.getElementById('graph-rails');
      for (let top = 0; top < viewport.scrollHeight - viewport.clientHeight; top += out.scrollStep) {
        viewport.scrollTop = top;
        await frame();
        await frame();
        maxRows = Math.max(maxRows, document.querySelectorAll('#graph-rows > .graph-row').length);
        maxSvg = Math.max(maxSvg, rails.childElementCount);
        maxPaths = Math.max(maxPaths, rails.querySelectorAll('path').length);
      }
      out.scroll = stats(samples.slice(10));
      Object.assign(out, { maxRows, maxSvg, maxPaths, stalledFrames });
      return out;
    },
    { text20000, text2000, RUNS },
  );
  if (page.pageErrors.length) throw new Error(page.pageErrors.join('\n'));
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
