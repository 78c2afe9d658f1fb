// Driven by bench/suites/worktree_page.py: a hunk staged from a working-tree
// file's diff in headless Chromium, against the real core (vostrel-testserver).
//   node bench/drivers/hunk_page.mjs REPO FILE ROUNDS
// FILE has an unstaged change of two hunks. The page opens REPO and shows
// FILE's unstaged change (not timed); each round then times, from the click
// on the first hunk's "Stage hunk" to the frame painted after the card lists
// the file as staged and the diff is drawn again with the hunk left, and
// unstages it again the same way ("Unstage hunk" on the staged side).
// Prints one JSON object: {stage: [ms...], unstage: [ms...]}.

import { startBrowser } from '../../tests/support/browser.mjs';
import { openAndSettle } from '../../tests/support/page.mjs';

const [repo, file, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 10);

// In the page: clicks the first hunk's `action` button and answers the time
// to the frame painted after `done()` holds.
async function timeHunk({ action, group, file: path }) {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  const hunks = () => document.querySelectorAll('#cd-diff .cd-hunk-action').length;
  const before = hunks();
  const start = performance.now();
  document.querySelector(`#cd-diff .cd-hunk-action[data-action="${action}"]`).click();
  await new Promise((resolve) => {
    const look = () => {
      const listed = document.querySelector(`#wt-${group} .wt-row[data-path="${CSS.escape(path)}"]`);
      if (listed && hunks() > 0 && hunks() !== before) resolve();
      else setTimeout(look, 1);
    };
    look();
  });
  return (await painted()) - start;
}

const browser = await startBrowser();
const out = { stage: [], unstage: [] };
try {
  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
  await openAndSettle(page, repo);
  const showSide = async (group) => {
    await page.click(`#wt-${group} .wt-row[data-path="${file}"] .wt-path`);
    await page.waitForSelector('#cd-diff .cd-hunk-action');
  };
  for (let round = 0; round < ROUNDS; round++) {
    await showSide('unstaged');
    out.stage.push(await page.evaluate(timeHunk, { action: 'stage', group: 'staged', file }));
    await showSide('staged');
    out.unstage.push(await page.evaluate(timeHunk, { action: 'unstage', group: 'unstaged', file }));
  }
  await page.close();
} finally {
  await browser.close();
}
console.log(JSON.stringify(out));
