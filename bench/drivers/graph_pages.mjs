// Driven by bench/suites/graph_pages.py: the graph paging through a long
// history in headless Chromium, against the real core (vostrel-testserver).
//   node bench/drivers/graph_pages.mjs REPO SCROLL_STEPS
// One run: the repository opened through the header controls, then every
// older page appended by the page's own loadOlder (each timed, with a
// scroll measurement at 100,000 and at every row loaded), the page's heap at
// 2,000, 100,000 and every row loaded, then a fresh open paged through to the
// end without pauses (the whole-history time), and optionally a profile.
// Prints one JSON object (times in ms).

import { startBrowser } from '../../tests/support/browser.mjs';
import { openAndSettle, waitInPage } from '../../tests/support/page.mjs';

const [repo, stepsArg, profileArg] = process.argv.slice(2);
const SCROLL_STEPS = Number(stepsArg ?? 600);
// Pages profiled right after a fresh open and from 200,000 loaded on (0: none).
const PROFILED = Number(profileArg ?? 0);

// Installed in the page once: helpers the measurements below share.
function installHelpers() {
  // Headless Chromium now and then stops delivering animation frames on a
  // busy machine; a timer stands in then, so a run never hangs.
  window.__bench = { stalledFrames: 0 };
  const b = window.__bench;
  b.frame = () =>
    new Promise((resolve) => {
      const timer = setTimeout(() => {
        b.stalledFrames++;
        resolve(performance.now());
      }, 250);
      // The callback's own time: the frame's timestamp may lie before the
      // script that kept the frame waiting had ended.
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve(performance.now());
      });
    });
  // The next frame and, once it is laid out and painted, the first task
  // after it: answers [the frame's callbacks' start, that task's time].
  b.painted = () =>
    b.frame().then(
      (start) =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve([start, performance.now()]);
          channel.port2.postMessage(0);
        }),
    );
  // Resource timings of the invoke fetches; the default buffer of 250
  // would fill during a paging run.
  performance.setResourceTimingBufferSize(100000);
}

// One older page through the page's own loadOlder, split at the moment its
// answer reached the page (the fetch's responseEnd).
async function timedPage() {
  const b = window.__bench;
  const main = await import('./main.js');
  const session = await import('./session.js');
  const loaded = session.current().commits.length;
  performance.clearResourceTimings();
  const t0 = performance.now();
  const grew = await main.loadOlder();
  const inDocument = performance.now();
  const [frameStart, paintedAt] = await b.painted();
  const fetches = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke'));
  if (!grew || fetches.length !== 1) throw new Error(`page at ${loaded}: grew ${grew}, ${fetches.length} calls`);
  if (fetches[0].encodedBodySize !== fetches[0].decodedBodySize) throw new Error('the answer came compressed');
  const answer = fetches[0].responseEnd;
  return {
    loaded,
    // The call made to the answer in the page: the core's work plus the
    // HTTP round trip on loopback.
    core: answer - t0,
    // Answer to the appended rows in the document: the bridge's parse,
    // the layout continued, the window redrawn, the stat strip.
    script: inDocument - answer,
    // The next frame's style, layout and paint.
    render: paintedAt - frameStart,
    // Answer to that frame painted, waiting for the frame included.
    wall: paintedAt - answer,
  };
}

// Scroll steps through the graph in `segments` stretches, each of `steps`
// steps of `stepPx` pixels, kept away from the last screens (which would ask
// for older pages). Timed as graph_page does: the view's scroll handler,
// from a capturing listener to one added after the view's.
async function scrollSteps({ steps, stepPx, segments }) {
  const b = window.__bench;
  const view = await import('./views/graph.js');
  const viewport = document.getElementById('graph-viewport');
  const total = view.rowCount() * 28;
  const samples = [];
  let started = 0;
  let on = false;
  const mark = () => (started = performance.now());
  const take = () => on && samples.push(performance.now() - started);
  viewport.addEventListener('scroll', mark, { capture: true });
  viewport.addEventListener('scroll', take);
  const span = total - 4 * viewport.clientHeight - steps * stepPx;
  let maxRows = 0;
  for (let s = 0; s < segments; s++) {
    const from = Math.floor((span * s) / Math.max(1, segments - 1));
    viewport.scrollTop = from;
    await b.frame();
    await b.frame();
    on = true;
    for (let i = 1; i <= steps; i++) {
      viewport.scrollTop = from + i * stepPx;
      await b.frame();
      await b.frame();
      maxRows = Math.max(maxRows, document.getElementById('graph-rows').childElementCount);
    }
    on = false;
  }
  viewport.removeEventListener('scroll', mark, { capture: true });
  viewport.removeEventListener('scroll', take);
  viewport.scrollTop = 0;
  await b.frame();
  await b.frame();
  return { samples, rows: view.rowCount(), maxRows, viewportHeight: viewport.clientHeight, stepPx };
}

// Where the page's time goes over `count` runs of `action`: the sampling
// profiler's self time by function, and the time inside each function (a
// function counted once per sample however deep it recurs), in ms per run.
async function profiled(cdp, count, action) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  const runs = [];
  for (let i = 0; i < count; i++) runs.push(await action());
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Profiler.disable');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n) => {
    const f = n.callFrame;
    const file = f.url ? f.url.replace(/^.*\/[0-9a-f]{32}\//, '') : '';
    return file ? `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}` : f.functionName;
  };
  const self = new Map();
  const inside = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    let node = byId.get(profile.samples[i]);
    self.set(name(node), (self.get(name(node)) ?? 0) + dt);
    const seen = new Set();
    for (; node; node = byId.get(parent.get(node.id))) {
      const key = name(node);
      if (seen.has(key)) continue;
      seen.add(key);
      inside.set(key, (inside.get(key) ?? 0) + dt);
    }
  }
  const perRun = (m) =>
    [...m].filter(([k]) => k !== '(idle)' && k !== '(root)').sort((a, b) => b[1] - a[1]).slice(0, 40).map(([k, v]) => [k, v / count]);
  return { count, runs, self: perRun(self), inside: perRun(inside) };
}

// Opens `path` through the header controls from inside the page (Playwright's
// click waits for animation frames, which a busy machine's headless Chromium
// sometimes stops delivering) and waits for the open to settle: its
// repo_status answered and no call of the page pending (what the open asks
// after it). Answers the time from the click.
async function openInPage(path) {
  const settled = () => window.__invokeLog.filter((e) => e.event === 'end' && e.cmd === 'repo_status').length;
  const before = settled();
  const t0 = performance.now();
  /** @type {HTMLInputElement} */ (document.getElementById('repo-path')).value = path;
  document.getElementById('open-btn').click();
  const pending = () => window.__invokeLog.filter((e) => e.event === 'start').length > window.__invokeLog.filter((e) => e.event === 'end').length;
  while (settled() === before || pending()) await new Promise((r) => setTimeout(r, 2));
  return { ms: performance.now() - t0 };
}

const metrics = async (cdp) =>
  Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));

// The page's JavaScript heap after a full collection, and its DOM size.
async function heap(cdp, page) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const m = await metrics(cdp);
  const state = await page.evaluate(async () => {
    const session = await import('./session.js');
    const view = await import('./views/graph.js');
    return { commits: session.current().commits.length, rows: view.rowCount(), truncated: session.current().truncated };
  });
  return { ...state, jsHeapUsed: m.JSHeapUsedSize, jsHeapTotal: m.JSHeapTotalSize, nodes: m.Nodes };
}

const browser = await startBrowser();
try {
  const page = await browser.newPage();
  page.on('console', (m) => process.stderr.write(`[graph_pages] ${m.text()}\n`));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // The window hands answers over without HTTP; through the test server
  // Chromium would ask for brotli, which the server's library spends about
  // a second on for each page's 500 kB.
  await cdp.send('Network.enable');
  await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
  await page.evaluate(installHelpers);
  const out = {
    browser: await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? navigator.userAgent),
  };

  const opened = Date.now();
  await openAndSettle(page, repo);
  await waitInPage(page, () => window.__invokeLog.filter((e) => e.event === 'start').length === window.__invokeLog.filter((e) => e.event === 'end').length);
  out.firstOpenMs = Date.now() - opened;
  out.heap2k = await heap(cdp, page);
  if (out.heap2k.rows !== 2000 || !out.heap2k.truncated) throw new Error(`open drew ${out.heap2k.rows} rows`);

  out.pages = [];
  const scrollArgs = { steps: Math.ceil(SCROLL_STEPS / 5), stepPx: 283, segments: 5 };
  for (;;) {
    const { commits, truncated } = await page.evaluate(async () => {
      const s = (await import('./session.js')).current();
      return { commits: s.commits.length, truncated: s.truncated };
    });
    if (commits === 100_000) {
      process.stderr.write('[graph_pages] scroll at 100,000 rows\n');
      out.scroll100k = await page.evaluate(scrollSteps, scrollArgs);
      out.heap100k = await heap(cdp, page);
    }
    if (!truncated) break;
    const before = await metrics(cdp);
    const timed = await page.evaluate(timedPage);
    const after = await metrics(cdp);
    // Main-thread time Chromium counted over the page (its call included):
    // style and layout, and script (the page's and the bridge's).
    timed.styleLayout = (after.RecalcStyleDuration - before.RecalcStyleDuration + after.LayoutDuration - before.LayoutDuration) * 1000;
    timed.scriptTotal = (after.ScriptDuration - before.ScriptDuration) * 1000;
    out.pages.push(timed);
    if (out.pages.length % 25 === 0) process.stderr.write(`[graph_pages] ${out.pages.length} pages\n`);
  }
  out.heapAll = await heap(cdp, page);
  process.stderr.write('[graph_pages] scroll at every row\n');
  out.scrollAll = await page.evaluate(scrollSteps, scrollArgs);

  // The whole history once more from a fresh open, paged through without
  // pauses: click to the open settled (graph, references, status), then
  // every older page, then the frame that shows the last one.
  process.stderr.write('[graph_pages] whole history\n');
  const again = await page.evaluate(openInPage, repo);
  out.whole = await page.evaluate(async () => {
    const b = window.__bench;
    const main = await import('./main.js');
    const session = await import('./session.js');
    const t1 = performance.now();
    let pages = 0;
    while (await main.loadOlder()) pages++;
    const [, t2] = await b.painted();
    return { pagesMs: t2 - t1, pages, commits: session.current().commits.length };
  });
  Object.assign(out.whole, { openMs: again.ms, totalMs: again.ms + out.whole.pagesMs });
  if (PROFILED > 0) {
    process.stderr.write('[graph_pages] profile\n');
    await page.evaluate(openInPage, repo);
    const pages = () => profiled(cdp, PROFILED, () => page.evaluate(timedPage));
    out.profile = { first: await pages() };
    await page.evaluate(async () => {
      const main = await import('./main.js');
      const session = await import('./session.js');
      while (session.current().commits.length < 200_000) await main.loadOlder();
    });
    out.profile.late = await pages();
    // Scroll steps with every row loaded, as timed above.
    while (await page.evaluate(async () => (await import('./main.js')).loadOlder()));
    out.profile.scroll = await profiled(cdp, 1, () => page.evaluate(scrollSteps, { steps: 20, stepPx: 283, segments: 5 }));
    out.profile.scroll.steps = out.profile.scroll.runs[0].samples.length;
  }
  out.stalledFrames = await page.evaluate(() => window.__bench.stalledFrames);
  if (page.pageErrors.length) throw new Error(page.pageErrors.join('\n'));
  console.log(JSON.stringify(out));
} finally {
  await browser.close();
}
