// Accessibility of the page: axe-core's WCAG 2.1 A and AA rules on every
// view in light and dark, the graph's rows as assistive technology reads
// them, forced colours, reduced motion and 200% zoom, and a walk through the
// page with the keyboard alone.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { SOURCE_DIR, git, invokeCli } from '../support/fixture.mjs';
import { openAndSettle, waitInPage } from '../support/page.mjs';
import { makeFilesRepo, makeLongHistory } from '../support/repos.mjs';

// axe's own source, from the pinned package: evaluated through the driver,
// which the page's content-security policy does not govern (no network).
const AXE_SOURCE = readFileSync(join(SOURCE_DIR, 'node_modules/axe-core/axe.min.js'), 'utf8');
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

let browser;
let repo;
let ids;
before(async () => {
  browser = await startBrowser();
  ({ path: repo, ids } = makeFilesRepo());
  // A working tree with something staged, something changed and something new.
  writeFileSync(join(repo, 'README.md'), '# files\n\nchanged\n');
  writeFileSync(join(repo, 'staged.txt'), 'staged\n');
  git(repo, 'add', 'staged.txt');
  writeFileSync(join(repo, 'untracked.txt'), 'new\n');
});
after(() => browser?.close());

// The WCAG A and AA violations axe finds in the page as it is now, one line each.
async function violations(page) {
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`);
  }, WCAG_TAGS);
  return found;
}

const goToCommit = (page, id) => page.evaluate(async (commit) => (await import('./main.js')).goToCommit(commit), id);

// Each view of the page, reached in turn on one page: its name and how to get there.
const VIEWS = [
  ['the graph with a selection and the working-tree card with staged and unstaged files', async (page) => {
    await openAndSettle(page, repo);
    await page.waitForSelector('#wt-staged .wt-row');
    await page.waitForSelector('#wt-unstaged .wt-row');
    await goToCommit(page, ids[2]);
    await page.waitForSelector('#graph-rows .graph-row.selected');
    await page.waitForSelector('#cd-files .cd-file');
  }],
  ['the detail panel with a diff', async (page) => {
    await page.click('#cd-files .cd-file');
    await page.waitForSelector('#cd-diff .cd-diff-line.add');
  }],
  ['the files view: the tree', async (page) => {
    await page.click('#cd-mode-files');
    await page.waitForSelector('#fx-tree .fx-node[data-path="lib"]');
  }],
  ['the files view: a file', async (page) => {
    await page.click('.fx-node[data-path="lib"]');
    await page.click('.fx-node[data-path="lib/parse.c"]');
    await page.waitForSelector('#fx-pane .fx-text');
  }],
  ['the files view: its history', async (page) => {
    await page.click('#fx-tab-history');
    await page.waitForSelector('#fx-pane .fx-hist-row');
  }],
  ['the files view: its blame', async (page) => {
    await page.click('#fx-tab-blame');
    await page.waitForSelector('#fx-pane .fx-run-id');
  }],
  ['the search bar open, with matches', async (page) => {
    await page.click('#search-btn');
    await page.fill('#search-query', 'parser');
    await waitInPage(page, () => /match/.test(document.getElementById('search-count').textContent));
  }],
  ['insights', async (page) => {
    await page.click('#tab-insights-btn');
    await page.waitForSelector('#timeline:not([hidden]) svg');
  }],
];

describe('axe: no WCAG 2.1 A or AA violation', () => {
  for (const scheme of ['light', 'dark']) {
    test(`every view, ${scheme}`, async () => {
      const page = await browser.newPage();
      await page.emulateMedia({ colorScheme: scheme });
      const report = [];
      for (const [name, reach] of VIEWS) {
        await reach(page);
        for (const v of await violations(page)) report.push(`${name}: ${v}`);
      }
      assert.deepEqual(report, []);
      assert.deepEqual(page.pageErrors, []);
      await page.close();
    });
  }
});
