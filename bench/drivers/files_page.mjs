// Driven by bench/suites/files_page.py: the files view's first lines in
// headless Chromium, against the real core (vostrel-testserver).
//   node bench/drivers/files_page.mjs REPO FILE ROUNDS
// Each round opens the repository afresh through the header controls, selects
// HEAD, shows the files view, lets go the blame the core kept and then times, from the call that opens the
// view (as a click on its tab makes it) to the frame painted after:
//   - blame: the file's lines in the document (drawn while its blame is worked
//     out), its first run with a commit, and every run drawn;
//   - history: its first 50 entries (or all, when fewer) in the document, and
//     the whole history found.
// Prints one JSON object: {blameText, blameFirst, blameAll, historyFirst, historyAll,
// runs, entries} (lists of ms, one a round).

import { startBrowser } from '../../tests/support/browser.mjs';
import { openAndSettle } from '../../tests/support/page.mjs';

const [repo, file, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 7);

// In the page: opens `view` of `file` and answers when `first` and when
// `all` held, each after the next painted frame.
async function timeView({ file, view, firstSelector, firstCount, textSelector }) {
  const main = await import('./main.js');
  const session = await import('./session.js');
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  const enough = () => document.querySelectorAll(firstSelector).length >= firstCount ||
    (view === 'history' && session.current().fileHistory?.done === true);
  const start = performance.now();
  const done = main.exploreFile(file, view);
  let text = null;
  if (textSelector) {
    await new Promise((resolve) => {
      const look = () => (document.querySelector(textSelector) ? resolve() : setTimeout(look, 1));
      look();
    });
    text = (await painted()) - start;
  }
  let first = null;
  await new Promise((resolve) => {
    const look = () => {
      if (enough()) resolve();
      else setTimeout(look, 1);
    };
    look();
  });
  first = (await painted()) - start;
  await done;
  if (view === 'history') {
    await new Promise((resolve) => {
      const look = () => (session.current().fileHistory?.done ? resolve() : setTimeout(look, 5));
      look();
    });
  }
  const all = (await painted()) - start;
  return { text, first, all, count: document.querySelectorAll(firstSelector).length };
}

const browser = await startBrowser();
const out = { blameText: [], blameFirst: [], blameAll: [], historyFirst: [], historyAll: [], runs: 0, entries: 0 };
try {
  for (let round = 0; round < ROUNDS; round++) {
    const page = await browser.newPage();
    // Answers as the window gets them: the test server would compress them.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
    await openAndSettle(page, repo);
    await page.evaluate(async () => {
      const main = await import('./main.js');
      const session = await import('./session.js');
      await main.goToCommit(session.current().commits[0].id);
      await main.showPanelMode('files');
    });
    // The core keeps a blame between its calls (and its ranges once done): a
    // blame asked for that names no file lets it go, so each round's blame is
    // walked afresh.
    await page.evaluate((path) => window.__VOSTREL__.invoke('blame_chunk', { path, commit: '0'.repeat(40), filePath: '', skip: 0 }).catch(() => {}), repo);
    const blame = await page.evaluate(timeView, {
      file, view: 'blame', firstSelector: '#fx-pane .fx-run-id', firstCount: 1, textSelector: '#fx-pane .fx-text',
    });
    const history = await page.evaluate(timeView, { file, view: 'history', firstSelector: '#fx-pane .fx-hist-row', firstCount: 50 });
    out.blameText.push(blame.text);
    out.blameFirst.push(blame.first);
    out.blameAll.push(blame.all);
    out.historyFirst.push(history.first);
    out.historyAll.push(history.all);
    out.runs = blame.count;
    out.entries = await page.evaluate(async () => (await import('./session.js')).current().fileHistory.entries.length);
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify(out));
