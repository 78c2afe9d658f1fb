// Driven by bench/suites/search_page.py: how soon the search bar shows its
// first match after the last keystroke, in headless Chromium against the real
// core (vostrel-testserver).
//   node bench/drivers/search_page.mjs REPO ROUNDS KEY_DELAY_MS CASES_JSON
// CASES_JSON: [{"name", "mode", "query"}]. The repository is opened through
// the header controls; then, for each case, one search typed and dropped (the
// first after the open, reported apart), then ROUNDS searches typed key by
// key, KEY_DELAY_MS apart, each timed from the input event of its last
// keystroke. Prints one JSON object (times in ms).

import { startBrowser } from '../../tests/support/browser.mjs';
import { openAndSettle, waitInPage } from '../../tests/support/page.mjs';

const [repo, roundsArg, delayArg, casesArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 12);
const KEY_DELAY = Number(delayArg ?? 100);
const CASES = JSON.parse(casesArg);

// Installed in the page before each search: the time of the last input
// event on the field, and when the first match showed (the count line says
// a match, in the task that marks its row), and when a row was marked.
function arm() {
  const box = document.getElementById('search-query');
  const count = document.getElementById('search-count');
  const rows = document.getElementById('graph-rows');
  const t = { lastInput: 0, shown: 0, rowMarked: 0, painted: 0, countText: '', keys: 0 };
  window.__search = t;
  // Capturing on the window: before the page's own listener runs. Each
  // keystroke stops the search of the query before it, so what showed for
  // that one does not count.
  const onInput = (e) => {
    if (e.target !== box) return;
    t.lastInput = performance.now();
    t.shown = t.rowMarked = t.painted = 0;
    t.keys++;
  };
  window.addEventListener('input', onInput, { capture: true });
  const found = /^(?:[\d,]+ of )?[1-9][\d,]* match/;
  const look = () => {
    const now = performance.now();
    if (t.lastInput === 0) return;
    if (t.shown === 0 && found.test(count.textContent ?? '')) {
      t.shown = now;
      t.countText = count.textContent ?? '';
      // The frame that shows it: its callbacks, then the first task after
      // it is painted.
      const keys = t.keys;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          if (t.keys === keys) t.painted = performance.now();
        };
        channel.port2.postMessage(0);
      });
    }
    if (t.rowMarked === 0 && rows.querySelector('.graph-row.match')) t.rowMarked = now;
  };
  const observer = new MutationObserver(look);
  observer.observe(count, { childList: true, characterData: true, subtree: true });
  observer.observe(rows, { attributes: true, attributeFilter: ['class'], childList: true, subtree: true });
  t.disarm = () => {
    observer.disconnect();
    window.removeEventListener('input', onInput, { capture: true });
  };
  performance.clearResourceTimings();
}

// The search's calls after the last keystroke (Resource Timing of the invoke
// fetches): when the first started (the debounce's end) and answered.
function readTimes() {
  const t = window.__search;
  t.disarm();
  const calls = performance
    .getEntriesByType('resource')
    .filter((e) => e.name.endsWith('/invoke') && e.startTime >= t.lastInput);
  const first = calls[0];
  return {
    total: t.shown - t.lastInput,
    painted: t.painted - t.lastInput,
    rowMarked: t.rowMarked === 0 ? null : t.rowMarked - t.lastInput,
    debounce: first ? first.startTime - t.lastInput : null,
    call: first ? first.responseEnd - first.startTime : null,
    afterAnswer: first ? t.shown - first.responseEnd : null,
    calls: calls.length,
    compressed: calls.some((e) => e.encodedBodySize !== e.decodedBodySize),
    countText: t.countText,
  };
}

const idle = () => window.__invokeLog.filter((e) => e.event === 'start').length === window.__invokeLog.filter((e) => e.event === 'end').length;

// Empties the field (the search stops) and waits for the core to be idle.
async function clearQuery(page) {
  await page.fill('#search-query', '');
  await waitInPage(page, idle);
  await page.waitForTimeout(150);
  await waitInPage(page, idle);
}

async function timedSearch(page, query) {
  await page.evaluate(arm);
  await page.focus('#search-query');
  await page.keyboard.type(query, { delay: KEY_DELAY });
  const keys = query.length;
  await page.waitForFunction((n) => window.__search.keys === n && window.__search.shown > 0 && window.__search.painted > 0, keys, {
    timeout: 60_000,
    polling: 20,
  });
  return page.evaluate(readTimes);
}

const browser = await startBrowser();
try {
  const page = await browser.newPage();
  page.on('console', (m) => process.stderr.write(`[search_page] ${m.text()}\n`));
  const cdp = await page.context().newCDPSession(page);
  // The window hands answers over without HTTP; the test server would
  // brotli-compress them for Chromium.
  await cdp.send('Network.enable');
  await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
  const out = {
    browser: await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? navigator.userAgent),
    cases: [],
  };
  await openAndSettle(page, repo);
  await waitInPage(page, idle);
  await page.click('#search-btn');
  for (const { name, mode, query } of CASES) {
    await page.selectOption('#search-mode', mode);
    await clearQuery(page);
    const first = await timedSearch(page, query);
    await clearQuery(page);
    const rounds = [];
    for (let r = 0; r < ROUNDS; r++) {
      rounds.push(await timedSearch(page, query));
      await clearQuery(page);
    }
    if (rounds.some((x) => x.compressed) || first.compressed) throw new Error('an answer came compressed');
    out.cases.push({ name, mode, query, first, rounds });
    process.stderr.write(`[search_page] ${name}: ${rounds.map((x) => x.total.toFixed(0)).join(' ')}\n`);
  }
  if (page.pageErrors.length) throw new Error(page.pageErrors.join('\n'));
  console.log(JSON.stringify(out));
} finally {
  await browser.close();
}
